#pragma once

#include "dsp/AudioView.h"

#include <bit>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace vantor::test
{
// One or two channels of audio with views onto any part of it.
struct Signal
{
    std::vector<float> channel[2];
    float* pointers[2] { nullptr, nullptr };
    int32_t numChannels = 0;

    Signal (int32_t channels, std::size_t length) : numChannels (channels)
    {
        for (int32_t c = 0; c < channels; ++c)
            channel[c].assign (length, 0.0f);
    }

    std::size_t length() const { return channel[0].size(); }

    AudioView view (std::size_t start, std::size_t n)
    {
        for (int32_t c = 0; c < numChannels; ++c)
            pointers[c] = channel[c].data() + start;
        return AudioView { pointers, numChannels, static_cast<int32_t> (n) };
    }
};

// Uniform white noise between -amplitude and amplitude, the same draws for the same seed on every
// run. Tests pin their outputs to their inputs, so every form below keeps its order of draws.
class WhiteNoise
{
public:
    WhiteNoise (float amplitude, uint32_t seed) : rng (seed), dist (-amplitude, amplitude) {}

    float operator()() { return dist (rng); }

    void fill (std::vector<float>& x)
    {
        for (auto& v : x)
            v = dist (rng);
    }

private:
    std::mt19937 rng;
    std::uniform_real_distribution<float> dist;
};

inline std::vector<float> noise (std::size_t length, float amplitude, uint32_t seed)
{
    std::vector<float> x (length);
    WhiteNoise (amplitude, seed).fill (x);
    return x;
}

// Channel after channel from one generator: the first channel is the mono noise of the seed.
inline Signal noiseChannels (int32_t channels, std::size_t length, float amplitude, uint32_t seed)
{
    Signal s (channels, length);
    WhiteNoise draw (amplitude, seed);
    for (int32_t c = 0; c < channels; ++c)
        draw.fill (s.channel[c]);
    return s;
}

// Sample after sample, left then right: not the same two channels as noiseChannels of the seed.
inline void interleavedNoise (std::vector<float>& left, std::vector<float>& right, float amplitude, uint32_t seed)
{
    WhiteNoise draw (amplitude, seed);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        left[i] = draw();
        right[i] = draw();
    }
}

// Identical bit patterns: a NaN matches itself, and +0 does not match -0.
inline bool sameBits (float a, float b) { return std::bit_cast<uint32_t> (a) == std::bit_cast<uint32_t> (b); }

// Element by element, so two empty vectors match without reading either one's storage.
template <typename T>
bool sameBits (const std::vector<T>& a, const std::vector<T>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (! sameBits (a[i], b[i]))
            return false;
    return true;
}

// Amplitude of the component at freqHz over samples [start, start + n), by a direct DFT.
inline double toneAmplitude (const std::vector<float>& x, std::size_t start, std::size_t n, double freqHz,
                             double sampleRate)
{
    std::complex<double> sum { 0.0, 0.0 };
    for (std::size_t i = 0; i < n; ++i)
    {
        const double phase = 2.0 * std::numbers::pi * freqHz * static_cast<double> (i) / sampleRate;
        sum += static_cast<double> (x[start + i]) * std::polar (1.0, -phase);
    }
    return 2.0 * std::abs (sum) / static_cast<double> (n);
}
} // namespace vantor::test
