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
// Up to four biquad recursions side by side in the lanes of SSE registers. Each lane performs
// exactly the operations of Biquad::processSample in the same order, so its output is
// bit-identical to the one-recursion form, while the recursions' latencies overlap. Lanes
// without a section hold zeros and stay zero.
struct BiquadLanes
{
    __m128 b0, b1, b2, a1, a2, z1, z2;

    BiquadLanes() noexcept : b0 {}, b1 {}, b2 {}, a1 {}, a2 {}, z1 {}, z2 {} {}

    BiquadLanes (Biquad* const* sections, const int32_t* states, std::size_t count) noexcept
    {
        load (sections, states, count);
    }

    // Lane k from sections[k] and its state pair states[k], for k below count (at most 4).
    void load (Biquad* const* sections, const int32_t* states, std::size_t count) noexcept
    {
        alignas (16) float v[7][4] {};
        for (std::size_t k = 0; k < count; ++k)
        {
            const Biquad& q = *sections[k];
            v[0][k] = q.b0;
            v[1][k] = q.b1;
            v[2][k] = q.b2;
            v[3][k] = q.a1;
            v[4][k] = q.a2;
            v[5][k] = q.z1[states[k]];
            v[6][k] = q.z2[states[k]];
        }
        b0 = _mm_load_ps (v[0]);
        b1 = _mm_load_ps (v[1]);
        b2 = _mm_load_ps (v[2]);
        a1 = _mm_load_ps (v[3]);
        a2 = _mm_load_ps (v[4]);
        z1 = _mm_load_ps (v[5]);
        z2 = _mm_load_ps (v[6]);
    }

    // One sample in every lane.
    __m128 step (__m128 x) noexcept
    {
        const __m128 y = _mm_add_ps (_mm_mul_ps (b0, x), z1);
        z1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, y)), z2);
        z2 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, y));
        return y;
    }

    // Writes the lanes' states back where the constructor took them from.
    void storeState (Biquad* const* sections, const int32_t* states, std::size_t count) const noexcept
    {
        alignas (16) float s1[4];
        alignas (16) float s2[4];
        _mm_store_ps (s1, z1);
        _mm_store_ps (s2, z2);
        for (std::size_t k = 0; k < count; ++k)
        {
            sections[k]->z1[states[k]] = s1[k];
            sections[k]->z2[states[k]] = s2[k];
        }
    }
};

// Two signals, each through its own kSections biquads in series, in the two low lanes: signal a
// through `first` with state pair stateA, signal b through `second` with state pair stateB.
template <std::size_t kSections>
void processCascadePair (Biquad* const (&first)[kSections], int32_t stateA, Biquad* const (&second)[kSections],
                         int32_t stateB, float* a, float* b, int32_t numSamples) noexcept
{
    const int32_t states[2] { stateA, stateB };
    Biquad* pairs[kSections][2];
    for (std::size_t s = 0; s < kSections; ++s)
    {
        pairs[s][0] = first[s];
        pairs[s][1] = second[s];
    }
    BiquadLanes lanes[kSections];
    for (std::size_t s = 0; s < kSections; ++s)
        lanes[s].load (pairs[s], states, 2);

    for (int32_t i = 0; i < numSamples; ++i)
    {
        __m128 x = _mm_unpacklo_ps (_mm_load_ss (a + i), _mm_load_ss (b + i));
        for (std::size_t s = 0; s < kSections; ++s)
            x = lanes[s].step (x);
        _mm_store_ss (a + i, x);
        _mm_store_ss (b + i, _mm_shuffle_ps (x, x, _MM_SHUFFLE (1, 1, 1, 1)));
    }
    for (std::size_t s = 0; s < kSections; ++s)
        lanes[s].storeState (pairs[s], states, 2);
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
