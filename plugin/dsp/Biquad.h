#pragma once

#include <cmath>
#include <cstdint>

namespace vantor
{
// Second-order section in transposed direct form II with state for two channels. The designs
// are the Audio EQ Cookbook forms (shelves with the Q form of alpha), computed in double and
// stored as float. A design frequency at or above half the sample rate is designed at
// 0.45 x the sample rate instead: the Cookbook poles reach the unit circle there.
//
// Owned by one stage and touched only by that stage's thread (audio thread while processing,
// the prepare call otherwise). Default-constructed it is the identity.
struct Biquad
{
    float b0 = 1.0f; // coefficients already divided by a0
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float z1[2] {0.0f, 0.0f}; // first state, per channel
    float z2[2] {0.0f, 0.0f}; // second state, per channel

    // Designs replace the coefficients only; the state is left as it is.
    void setLowShelf(double sampleRate, double freqHz, double q, double gainDb) noexcept;
    void setPeaking(double sampleRate, double freqHz, double q, double gainDb) noexcept;
    void setHighShelf(double sampleRate, double freqHz, double q, double gainDb) noexcept;
    void setLowPass(double sampleRate, double freqHz, double q) noexcept;
    void setHighPass(double sampleRate, double freqHz, double q) noexcept;

    // Zeroes both channels' state; the coefficients stay.
    void reset() noexcept
    {
        z1[0] = z1[1] = 0.0f;
        z2[0] = z2[1] = 0.0f;
    }

    // False once either channel's state has left the float range or become NaN.
    bool stateIsFinite() const noexcept
    {
        return std::isfinite(z1[0]) && std::isfinite(z1[1]) && std::isfinite(z2[0]) && std::isfinite(z2[1]);
    }

    // One sample on channel 0 or 1.
    float processSample(float x, int32_t channel) noexcept
    {
        const float y = b0 * x + z1[channel];
        z1[channel] = b1 * x - a1 * y + z2[channel];
        z2[channel] = b2 * x - a2 * y;
        return y;
    }

    // numSamples samples in place on channel 0 or 1.
    void process(float* samples, int32_t numSamples, int32_t channel) noexcept;
};
} // namespace vantor
