#pragma once

#include <cmath>

namespace vantor
{
// 10^(0.05 x dB) in single precision: every setting in dB that becomes a gain goes through this
// one form, so an unchanged setting always gives the identical float.
inline float dbToGain(float dB) noexcept
{
    return std::pow(10.0f, 0.05f * dB);
}

// 10^(dB / 20) computed in double and rounded once, for gains designed outside the sample loop.
inline float dbToGainPrecise(double dB) noexcept
{
    return static_cast<float>(std::pow(10.0, dB / 20.0));
}

// 20 log10(gain), with -180 dB at or below 1e-9 so silence never reaches the logarithm.
inline float gainToDb(float gain) noexcept
{
    return gain > 1e-9f ? 20.0f * std::log10(gain) : -180.0f;
}
} // namespace vantor
