#pragma once

#include <cstdint>

namespace vantor
{
// What the chain and the learn engine are prepared for.
struct ChainSpec
{
    double sampleRate = 48000.0;
    int32_t maxBlock = 512; // largest block that will be processed
    int32_t channels = 2;   // min(input channels, 2)
};

// One block's settings for the chain, in the parameters' own units except `drive`.
struct ChainParams
{
    float inputGainDb = 0.0f;
    float lowDb = 0.0f;
    float midDb = 0.0f;
    float highDb = 0.0f;
    float drive = 1.0f; // character percent x 0.01, so 0 to 2
    bool characterOn = true;
    bool limiterOn = true;
    float limitDriveDb = 5.0f;
    float outputGainDb = 0.0f;
};
} // namespace vantor
