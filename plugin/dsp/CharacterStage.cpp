/*
 * Runs each block through saturator, compressor and post tone under one ramped drive: setParams()
 * moves only the ramp's target, and process() advances it once and shares that value.
 */
#include "dsp/CharacterStage.h"

#include "dsp/FloatsDiffer.h"

namespace vantor
{
void CharacterStage::prepare (double sampleRate, int32_t maxBlock)
{
    glue.prepare (sampleRate, calibration);
    drive.prepare (sampleRate, characterDrive);
    saturator.prepare (sampleRate, maxBlock, calibration);
    postTone.prepare (sampleRate, calibration);
    applyCurves (characterDrive);
}

void CharacterStage::setParams (float driveSetting, bool on) noexcept
{
    characterDrive = CharacterDrive::clampDrive (driveSetting);
    drive.setTarget (characterDrive);
    characterOn = on;
    // The compressor needs its own copy of the switch, because process() hands it the drive but no
    // active flag.
    glue.setCharacterOn (on);
}

void CharacterStage::reset() noexcept
{
    glue.reset();
    drive.snap (characterDrive);
    saturator.reset();
    postTone.reset();
    applyCurves (characterDrive);
}

void CharacterStage::applyCurves (float driveValue) noexcept
{
    saturator.applyCurves (driveValue);
    postTone.applyCurves (driveValue);
}

void CharacterStage::process (AudioView view) noexcept
{
    // Leaves before the ramp advances, so an empty block uses up none of it.
    if (view.numSamples < 1 || view.numChannels < 1)
        return;

    // The block's drive is the ramp's value at the block's end; the curves follow only when it
    // moved since they were last interpolated.
    const float blockDrive = drive.advanceBlock (view.numSamples);
    if (floatsDiffer (blockDrive, appliedDrive))
    {
        applyCurves (blockDrive);
        appliedDrive = blockDrive;
    }
    // The switch acts at once, a setting of 0 only when the ramp arrives: 50 ms at 48 kHz is 2400
    // samples, so the fifth 512-sample block is the first inactive one.
    const bool active = blockDrive > 0.0f && characterOn;

    saturator.process (view, active);
    glue.process (view, blockDrive);
    postTone.process (view, active);
}
} // namespace vantor
