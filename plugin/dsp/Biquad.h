#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Two signals, each through its own kSections biquads in series, side by side in the two low
// lanes of SSE registers: signal a through `first` with state pair stateA, signal b through
// `second` with state pair stateB. A lane performs exactly the scalar operations of
// Biquad::processSample, so each output is bit-identical to the one-signal form; the recursion's
// latency is then paid once for both signals. The two high lanes stay zero.
template <std::size_t kSections>
void processCascadePair (Biquad* const (&first)[kSections], int32_t stateA, Biquad* const (&second)[kSections],
                         int32_t stateB, float* a, float* b, int32_t numSamples) noexcept
{
    const auto pair = [] (float x, float y) noexcept { return _mm_setr_ps (x, y, 0.0f, 0.0f); };
    __m128 b0[kSections], b1[kSections], b2[kSections], a1[kSections], a2[kSections], z1[kSections], z2[kSections];
    for (std::size_t s = 0; s < kSections; ++s)
    {
        const Biquad& p = *first[s];
        const Biquad& q = *second[s];
        b0[s] = pair (p.b0, q.b0);
        b1[s] = pair (p.b1, q.b1);
        b2[s] = pair (p.b2, q.b2);
        a1[s] = pair (p.a1, q.a1);
        a2[s] = pair (p.a2, q.a2);
        z1[s] = pair (p.z1[stateA], q.z1[stateB]);
        z2[s] = pair (p.z2[stateA], q.z2[stateB]);
    }
    for (int32_t i = 0; i < numSamples; ++i)
    {
        __m128 x = _mm_unpacklo_ps (_mm_load_ss (a + i), _mm_load_ss (b + i));
        for (std::size_t s = 0; s < kSections; ++s)
        {
            const __m128 y = _mm_add_ps (_mm_mul_ps (b0[s], x), z1[s]);
            z1[s] = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1[s], x), _mm_mul_ps (a1[s], y)), z2[s]);
            z2[s] = _mm_sub_ps (_mm_mul_ps (b2[s], x), _mm_mul_ps (a2[s], y));
            x = y;
        }
        _mm_store_ss (a + i, x);
        _mm_store_ss (b + i, _mm_shuffle_ps (x, x, _MM_SHUFFLE (1, 1, 1, 1)));
    }
    for (std::size_t s = 0; s < kSections; ++s)
    {
        alignas (16) float lanes1[4];
        alignas (16) float lanes2[4];
        _mm_store_ps (lanes1, z1[s]);
        _mm_store_ps (lanes2, z2[s]);
        first[s]->z1[stateA] = lanes1[0];
        first[s]->z2[stateA] = lanes2[0];
        second[s]->z1[stateB] = lanes1[1];
        second[s]->z2[stateB] = lanes2[1];
    }
}
#else
template <std::size_t kSections>
void processCascadePair (Biquad* const (&first)[kSections], int32_t stateA, Biquad* const (&second)[kSections],
                         int32_t stateB, float* a, float* b, int32_t numSamples) noexcept
{
    for (int32_t i = 0; i < numSamples; ++i)
        for (std::size_t s = 0; s < kSections; ++s)
        {
            a[i] = first[s]->processSample (a[i], stateA);
            b[i] = second[s]->processSample (b[i], stateB);
        }
}
#endif

// kSections biquads in series on each of kChannels signals, in one pass over the samples: every
// section's recursion on every signal runs interleaved with the others instead of one after the
// other, while each performs exactly the operations of Biquad::processSample in the same order.
// channels[c] is filtered in place with state pair c of each section.
template <std::size_t kSections, std::size_t kChannels>
void processCascade (Biquad* const (&sections)[kSections], float* const* channels, int32_t numSamples) noexcept
{
    if constexpr (kChannels == 2)
    {
        processCascadePair (sections, 0, sections, 1, channels[0], channels[1], numSamples);
        return;
    }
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
