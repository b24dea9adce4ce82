#pragma once

#include "dsp/AudioView.h"
#include "dsp/Calibration.h"
#include "dsp/GlueCompressor.h"
#include "dsp/LinearRamp.h"
#include "dsp/PostTone.h"
#include "dsp/Saturator.h"

#include <algorithm>
#include <cstdint>

namespace vantor
{
// Moves a linear ramp on by a whole block of n samples at once: the value of the block is the
// ramp's value at the block's end, and the ramp's last step lands on its target exactly.
inline void advanceRampByBlock(LinearRamp& ramp, int32_t n) noexcept
{
    if (ramp.remaining > 0)
    {
        const int32_t k = std::min(ramp.remaining, n);
        const bool endsHere = ramp.remaining <= n;
        ramp.current += static_cast<float>(k) * ramp.step;
        ramp.remaining -= k;
        if (endsHere)
            ramp.current = ramp.target;
    }
    else
    {
        ramp.current = ramp.target;
    }
}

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
    static float clampDrive(float drive) noexcept
    {
        return drive < 0.0f ? 0.0f : (drive > kMaxDrive ? kMaxDrive : drive);
    }

    // Sets the ramp length for the rate and stands the ramp at drive with nothing pending.
    void prepare(double sampleRate, const tune::Calibration* newCalibration, float drive) noexcept
    {
        calibration = newCalibration;
        ramp.length = rampLength(kRampMs, sampleRate);
        ramp.snap(drive);
    }

    // Starts a full-length ramp from the value reached when the (clamped) drive moved.
    void setTarget(float drive) noexcept { ramp.retarget(drive); }

    void snap(float drive) noexcept { ramp.snap(drive); }

    // Advances by one block and returns the block's drive.
    float advanceBlock(int32_t numSamples) noexcept
    {
        advanceRampByBlock(ramp, numSamples);
        return ramp.current;
    }

    float getDrive() const noexcept { return ramp.current; }
    const LinearRamp& getRamp() const noexcept { return ramp; }
    const tune::Calibration* getCalibration() const noexcept { return calibration; }

private:
    const tune::Calibration* calibration = nullptr;
    LinearRamp ramp;
};

// Re-evaluates the curves that follow the drive's movement: the saturator's input gain, then the
// post tone's tone amount, makeup target and filters. The glue compressor evaluates its own
// curves every block.
inline void applyCharacterCurves(float drive, Saturator& saturator, PostTone& postTone) noexcept
{
    saturator.applyCurves(drive);
    postTone.applyCurves(drive);
}

// One block of the character stage in place: the drive advances by the block (the curves are
// re-evaluated when it moved since they last were, appliedDrive records where), the saturator
// runs at four times the rate, then the glue compressor, then the post tone and makeup. Off or
// at drive 0 the block leaves exactly Saturator::kDelaySamples later, unchanged.
inline void processCharacterStage(AudioView view, bool characterOn, CharacterDrive& drive, float& appliedDrive,
                                  Saturator& saturator, GlueCompressor& compressor, PostTone& postTone) noexcept
{
    if (view.numSamples < 1 || view.numChannels < 1)
        return;

    const float blockDrive = drive.advanceBlock(view.numSamples);
    if (floatsDiffer(blockDrive, appliedDrive))
    {
        applyCharacterCurves(blockDrive, saturator, postTone);
        appliedDrive = blockDrive;
    }
    const bool active = blockDrive > 0.0f && characterOn;

    saturator.process(view, active);
    compressor.process(view, blockDrive);
    postTone.process(view, active);
}
} // namespace vantor
