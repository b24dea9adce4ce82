#pragma once

#include <atomic>
#include <cstdint>

namespace vantor
{
// Ballistics of a gain-reduction reading in positive dB: rises at once, falls 40 dB per second
// of audio (scaled by each block's length), never below the current reduction.
//
// Audio thread only (prepare in the prepare call); the reading leaves through the atomic handed
// to update().
struct GrMeter
{
    double sampleRate = 48000.0;
    float held = 0.0f; // the displayed reduction, dB

    void prepare (double newSampleRate) noexcept;
    void reset() noexcept { held = 0.0f; }

    // Relaxed store of the new reading into out.
    void update (float grDb, int32_t numSamples, std::atomic<float>& out) noexcept;
};
} // namespace vantor
