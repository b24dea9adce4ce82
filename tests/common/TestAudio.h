#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <random>

namespace vantor::test
{
// Uniform white noise, the same for the same seed on every run.
inline juce::AudioBuffer<float> noise (int channels, int samples, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, dist (rng));
    return buffer;
}
} // namespace vantor::test
