/*
 * Turns filter settings into five float coefficients and runs the resulting recursion over a
 * buffer. Each design takes its cosine and alpha from designTerms, forms six coefficients in
 * double and passes them to store, which leaves the filter's state alone. process then carries one
 * channel's state from call to call, so cutting a signal into blocks does not change its output.
 */
#include "dsp/Biquad.h"

#include <cmath>
#include <numbers>

namespace vantor
{
namespace
{
struct Terms
{
    double cw;
    double alpha;
};

// The rate and q must be nonzero, as both divide. At 48000 Hz a request for 30000 Hz is designed
// at 21600 Hz.
Terms designTerms (double sampleRate, double freqHz, double q) noexcept
{
    // At w0 = pi the Cookbook poles sit on the unit circle (and beyond it the design aliases),
    // so a frequency the rate cannot carry is designed just below it.
    const double f = freqHz >= 0.5 * sampleRate ? 0.45 * sampleRate : freqHz;
    const double w0 = 2.0 * std::numbers::pi * f / sampleRate;
    return { std::cos (w0), std::sin (w0) / (2.0 * q) };
}

// Dividing by a0 here, still in double, spares the recursion a division per sample and rounds each
// coefficient once.
void store (Biquad& bq, double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    bq.b0 = static_cast<float> (b0 / a0);
    bq.b1 = static_cast<float> (b1 / a0);
    bq.b2 = static_cast<float> (b2 / a0);
    bq.a1 = static_cast<float> (a1 / a0);
    bq.a2 = static_cast<float> (a2 / a0);
}
} // namespace

void Biquad::setLowShelf (double sampleRate, double freqHz, double q, double gainDb) noexcept
{
    const auto [cw, alpha] = designTerms (sampleRate, freqHz, q);
    // A is the square root of the linear gain, hence 40 instead of 20: 6 dB gives about 1.41, and
    // the shelf reaches A squared, about 2.0.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double k = 2.0 * std::sqrt (A) * alpha;
    store (*this, A * ((A + 1.0) - (A - 1.0) * cw + k), 2.0 * A * ((A - 1.0) - (A + 1.0) * cw),
           A * ((A + 1.0) - (A - 1.0) * cw - k), (A + 1.0) + (A - 1.0) * cw + k, -2.0 * ((A - 1.0) + (A + 1.0) * cw),
           (A + 1.0) + (A - 1.0) * cw - k);
}

void Biquad::setPeaking (double sampleRate, double freqHz, double q, double gainDb) noexcept
{
    const auto [cw, alpha] = designTerms (sampleRate, freqHz, q);
    const double A = std::pow (10.0, gainDb / 40.0);
    // At 0 dB A is 1, so numerator and denominator match and the section passes its input
    // unchanged once its state is zero.
    store (*this, 1.0 + alpha * A, -2.0 * cw, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cw, 1.0 - alpha / A);
}

void Biquad::setHighShelf (double sampleRate, double freqHz, double q, double gainDb) noexcept
{
    const auto [cw, alpha] = designTerms (sampleRate, freqHz, q);
    const double A = std::pow (10.0, gainDb / 40.0);
    const double k = 2.0 * std::sqrt (A) * alpha;
    store (*this, A * ((A + 1.0) + (A - 1.0) * cw + k), -2.0 * A * ((A - 1.0) + (A + 1.0) * cw),
           A * ((A + 1.0) + (A - 1.0) * cw - k), (A + 1.0) - (A - 1.0) * cw + k, 2.0 * ((A - 1.0) - (A + 1.0) * cw),
           (A + 1.0) - (A - 1.0) * cw - k);
}

void Biquad::setLowPass (double sampleRate, double freqHz, double q) noexcept
{
    const auto [cw, alpha] = designTerms (sampleRate, freqHz, q);
    // Both coefficient sums equal 2 - 2cw, so a constant input settles at unity gain.
    store (*this, (1.0 - cw) / 2.0, 1.0 - cw, (1.0 - cw) / 2.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
}

void Biquad::setHighPass (double sampleRate, double freqHz, double q) noexcept
{
    const auto [cw, alpha] = designTerms (sampleRate, freqHz, q);
    // The numerator sums to zero, which removes a constant offset.
    store (*this, (1.0 + cw) / 2.0, -(1.0 + cw), (1.0 + cw) / 2.0, 1.0 + alpha, -2.0 * cw, 1.0 - alpha);
}

void Biquad::process (float* samples, int32_t numSamples, int32_t channel) noexcept
{
    // Local copies let the compiler keep the recursion in registers.
    const float c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
    float s1 = z1[channel];
    float s2 = z2[channel];
    for (int32_t i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        const float y = c0 * x + s1;
        // Needs the previous sample's s2, so it must run before s2 is overwritten.
        s1 = c1 * x - d1 * y + s2;
        s2 = c2 * x - d2 * y;
        samples[i] = y;
    }
    z1[channel] = s1;
    z2[channel] = s2;
}
} // namespace vantor
