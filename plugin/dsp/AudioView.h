#pragma once

#include <cstdint>

namespace vantor
{
// Non-owning view of one block; stages process it in place through the channel pointers.
struct AudioView
{
    float** channels = nullptr;
    int32_t numChannels = 0;
    int32_t numSamples = 0;
};
} // namespace vantor
