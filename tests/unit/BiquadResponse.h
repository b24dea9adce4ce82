/*
 * Evaluates a biquad's transfer function on the unit circle, giving tests an exact gain without
 * running any audio.
 */
#pragma once

#include "dsp/Biquad.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace vantor::test
{
// Magnitude response in dB of a section's stored (float) coefficients at freqHz.
inline double responseDb (const Biquad& section, double sampleRate, double freqHz)
{
    // This is z to the power -1, hence the negative angle, and its square is the two-sample delay.
    const std::complex<double> z = std::polar (1.0, -2.0 * std::numbers::pi * freqHz / sampleRate);
    const std::complex<double> numerator = static_cast<double> (section.b0) + static_cast<double> (section.b1) * z
                                           + static_cast<double> (section.b2) * z * z;
    const std::complex<double> denominator =
        1.0 + static_cast<double> (section.a1) * z + static_cast<double> (section.a2) * z * z;
    return 20.0 * std::log10 (std::abs (numerator / denominator));
}
} // namespace vantor::test
