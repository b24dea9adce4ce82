#pragma once

#include "dsp/AudioView.h"
#include "dsp/Biquad.h"
#include "dsp/Calibration.h"
#include "dsp/LinearRamp.h"

#include <cstdint>

namespace vantor
{
// The character stage's tilt and level: a peaking lift and a high-shelf cut whose sizes follow
// the tone curve, then a makeup gain that follows the makeup curve and glides over 50 ms to each
// new value. While the stage is inactive nothing is filtered or scaled, but the makeup keeps
// gliding, so switching on applies the gain it has reached.
//
// Audio thread only: prepare() and reset() run inside the host's prepare call, applyCurves()
// and process() on the audio thread; no other thread reads it.
class PostTone
{
public:
    static constexpr double kMakeupRampMs = 50.0;

    // Sets the makeup glide length, designs both filters for the tone at drive 1 with cleared
    // states and snaps the makeup to the gain at drive 1. The caller then applies the curves at
    // the stage's drive.
    void prepare (double newSampleRate, const tune::Calibration* newCalibration) noexcept;

    // Clears both filters and snaps the makeup to the gain of the last applied curves. The caller
    // then applies the curves at the stage's drive, which may start a glide.
    void reset() noexcept;

    // toneAmount and makeupDb at drive v; retargets the makeup when its gain moves and redesigns
    // both filters.
    void applyCurves (float drive) noexcept;

    // One block in place on one or two channels: filters and per-sample makeup when active, else
    // only the makeup glide advances by the block.
    void process (AudioView view, bool active) noexcept;

    float getToneAmount() const noexcept { return toneAmount; }
    float getMakeupDb() const noexcept { return makeupDb; }
    const LinearRamp& getMakeup() const noexcept { return makeup; }
    const Biquad& getPeak() const noexcept { return peak; }
    const Biquad& getShelf() const noexcept { return shelf; }

    // The linear makeup factor for a gain in dB.
    static float makeupGain (float db) noexcept;

private:
    void design (float tone) noexcept;

    const tune::Calibration* calibration = nullptr;
    double sampleRate = 48000.0;
    Biquad peak;
    Biquad shelf;
    LinearRamp makeup;
    float toneAmount = 1.0f;
    float makeupDb = 0.0f;
};
} // namespace vantor
