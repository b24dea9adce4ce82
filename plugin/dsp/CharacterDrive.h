#pragma once

#include "dsp/LinearRamp.h"

#include <algorithm>
#include <cstdint>

namespace vantor
{
// The character setting as a drive from 0 to 2 that moves over 50 ms and is advanced once per
// block, never per sample.
//
// Audio thread only: prepare() runs inside the host's prepare call, the rest on the audio thread.
class CharacterDrive
{
public:
    static constexpr double kRampMs = 50.0;
    static constexpr float kMaxDrive = 2.0f;

    // Below 0 gives 0, above 2 gives 2.
    static float clampDrive (float drive) noexcept
    {
        return drive < 0.0f ? 0.0f : (drive > kMaxDrive ? kMaxDrive : drive);
    }

    // Sets the ramp length for the rate and stands the ramp at drive with nothing pending.
    void prepare (double sampleRate, float drive) noexcept
    {
        ramp.length = rampLength (kRampMs, sampleRate);
        ramp.snap (drive);
    }

    // Starts a full-length ramp from the value reached when the (clamped) drive moved.
    void setTarget (float drive) noexcept { ramp.retarget (drive); }

    void snap (float drive) noexcept { ramp.snap (drive); }

    // Advances by one block and returns the block's drive.
    float advanceBlock (int32_t numSamples) noexcept
    {
        ramp.advanceBlock (numSamples);
        return ramp.current;
    }

    float getDrive() const noexcept { return ramp.current; }
    const LinearRamp& getRamp() const noexcept { return ramp; }

private:
    LinearRamp ramp;
};

} // namespace vantor
