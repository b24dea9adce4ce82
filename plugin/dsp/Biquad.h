#pragma once

#include <cmath>
#include <cstddef>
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
    float z1[2] { 0.0f, 0.0f }; // first state, per channel
    float z2[2] { 0.0f, 0.0f }; // second state, per channel

    // Designs replace the coefficients only; the state is left as it is.
    void setLowShelf (double sampleRate, double freqHz, double q, double gainDb) noexcept;
    void setPeaking (double sampleRate, double freqHz, double q, double gainDb) noexcept;
    void setHighShelf (double sampleRate, double freqHz, double q, double gainDb) noexcept;
    void setLowPass (double sampleRate, double freqHz, double q) noexcept;
    void setHighPass (double sampleRate, double freqHz, double q) noexcept;

    // Zeroes both channels' state; the coefficients stay.
    void reset() noexcept
    {
        z1[0] = z1[1] = 0.0f;
        z2[0] = z2[1] = 0.0f;
    }

    // False once either channel's state has left the float range or become NaN.
    bool stateIsFinite() const noexcept
    {
        return std::isfinite (z1[0]) && std::isfinite (z1[1]) && std::isfinite (z2[0]) && std::isfinite (z2[1]);
    }

    // One sample on channel 0 or 1.
    float processSample (float x, int32_t channel) noexcept
    {
        const float y = b0 * x + z1[channel];
        z1[channel] = b1 * x - a1 * y + z2[channel];
        z2[channel] = b2 * x - a2 * y;
        return y;
    }

    // numSamples samples in place on channel 0 or 1.
    void process (float* samples, int32_t numSamples, int32_t channel) noexcept;
};

// kSections biquads in series on each of kChannels signals, in one pass over the samples: every
// section's recursion on every signal runs interleaved with the others instead of one after the
// other, while each performs exactly the operations of Biquad::processSample in the same order.
// channels[c] is filtered in place with state pair c of each section.
template <std::size_t kSections, std::size_t kChannels>
void processCascade (Biquad* const (&sections)[kSections], float* const* channels, int32_t numSamples) noexcept
{
    float b0[kSections], b1[kSections], b2[kSections], a1[kSections], a2[kSections];
    float z1[kSections][kChannels], z2[kSections][kChannels];
    for (std::size_t s = 0; s < kSections; ++s)
    {
        const Biquad& q = *sections[s];
        b0[s] = q.b0;
        b1[s] = q.b1;
        b2[s] = q.b2;
        a1[s] = q.a1;
        a2[s] = q.a2;
        for (std::size_t c = 0; c < kChannels; ++c)
        {
            z1[s][c] = q.z1[c];
            z2[s][c] = q.z2[c];
        }
    }
    for (int32_t i = 0; i < numSamples; ++i)
        for (std::size_t c = 0; c < kChannels; ++c)
        {
            float x = channels[c][i];
            for (std::size_t s = 0; s < kSections; ++s)
            {
                const float y = b0[s] * x + z1[s][c];
                z1[s][c] = b1[s] * x - a1[s] * y + z2[s][c];
                z2[s][c] = b2[s] * x - a2[s] * y;
                x = y;
            }
            channels[c][i] = x;
        }
    for (std::size_t s = 0; s < kSections; ++s)
        for (std::size_t c = 0; c < kChannels; ++c)
        {
            sections[s]->z1[c] = z1[s][c];
            sections[s]->z2[c] = z2[s][c];
        }
}

// The same for one or two channels chosen at run time.
template <std::size_t kSections>
void processCascade (Biquad* const (&sections)[kSections], float* const* channels, int32_t numChannels,
                     int32_t numSamples) noexcept
{
    if (numChannels >= 2)
        processCascade<kSections, 2> (sections, channels, numSamples);
    else if (numChannels == 1)
        processCascade<kSections, 1> (sections, channels, numSamples);
}
} // namespace vantor
