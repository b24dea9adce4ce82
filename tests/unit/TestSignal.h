#pragma once

#include "dsp/AudioView.h"

#include <cstddef>
#include <cstdint>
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
} // namespace vantor::test
