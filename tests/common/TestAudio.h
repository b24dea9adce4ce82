#pragma once

#include "TestSignal.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vantor::test
{
// The noise of noiseChannels in a JUCE buffer: channel after channel from one generator.
inline juce::AudioBuffer<float> noise (int channels, int samples, float amplitude, unsigned seed)
{
    WhiteNoise draw (amplitude, seed);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, draw());
    return buffer;
}
} // namespace vantor::test
