#pragma once

#include "dsp/FastMath.h"

#include <cmath>

namespace vantor
{
// 10^(0.05 x dB) in single precision: every setting in dB that becomes a gain goes through this
// one form, so an unchanged setting always gives the identical float.
inline float dbToGain (float dB) noexcept { return std::pow (10.0f, 0.05f * dB); }

// 10^(dB / 20) computed in double and rounded once, for gains designed outside the sample loop.
inline float dbToGainPrecise (double dB) noexcept { return static_cast<float> (std::pow (10.0, dB / 20.0)); }

// 20 log10(gain), with -180 dB at or below 1e-9 so silence never reaches the logarithm.
inline float gainToDb (float gain) noexcept { return gain > 1e-9f ? 20.0f * std::log10 (gain) : -180.0f; }
// The same conversions for the per-sample gain computers, through the approximations of
// FastMath.h: 10 log10 of a power, 20 log10 of a gain (both for positive normal values) and
// 10^(dB / 20), which is exactly 1 at 0 dB.
inline float fastPowerToDb (float x) noexcept { return 3.01029996f * fastLog2 (x); }

inline float fastGainToDb (float gain) noexcept { return 6.02059991f * fastLog2 (gain); }

inline float fastDbToGain (float dB) noexcept
{
    return fastExp2 (dB * 0.166096405f); // log2(10) / 20
}
} // namespace vantor
