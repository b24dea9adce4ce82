#pragma once

#include "dsp/AudioView.h"
#include "dsp/Calibration.h"
#include "dsp/CharacterDrive.h"
#include "dsp/GlueCompressor.h"
#include "dsp/PostTone.h"
#include "dsp/Saturator.h"

#include <cstdint>

namespace vantor
{
// Harmonic density, glue compression and a tonal tilt from one drive control: the drive ramp,
// the saturator at four times the rate, the glue compressor, then the post tone and makeup.
// Whatever the setting the audio leaves exactly Saturator::kDelaySamples later; off or at drive
// 0 it leaves unchanged.
//
// Audio thread only: prepare() and reset() run inside the host's prepare call, setParams() and
// process() on the audio thread; getGrTotal() is read by the chain on that same thread.
struct CharacterStage
{
    const tune::Calibration* calibration = &tune::kFactoryCalibration;
    GlueCompressor glue;
    CharacterDrive drive;
    Saturator saturator;
    PostTone postTone;
    float characterDrive = 1.0f; // the setting clamped to 0 ... 2
    float appliedDrive = -1.0f;  // drive of the last curve interpolation; -1 forces the first
    bool characterOn = true;

    // In member order, the post tone last; ends by interpolating the curves at the setting.
    void prepare (double sampleRate, int32_t maxBlock);

    // The drive setting (character percent x 0.01) and the switch; the drive ramp restarts only
    // when the clamped setting moved.
    void setParams (float driveSetting, bool on) noexcept;

    // Clears every state and snaps the drive; the makeup may start a glide to the setting.
    void reset() noexcept;

    // One block in place on one or two channels.
    void process (AudioView view) noexcept;

    // Blended gain reduction of the block's last sample, positive dB; 0 while inactive.
    float getGrTotal() const noexcept { return glue.getGrTotal(); }

    static constexpr int32_t getLatency() noexcept { return Saturator::kDelaySamples; }

private:
    // The curves that follow the drive's movement: the saturator's input gain, then the post
    // tone's tone amount, makeup target and filters. The compressor evaluates its own every block.
    void applyCurves (float driveValue) noexcept;
};
} // namespace vantor
