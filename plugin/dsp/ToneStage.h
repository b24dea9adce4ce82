#pragma once

#include "dsp/AudioView.h"
#include "dsp/Biquad.h"
#include "dsp/LinearRamp.h"
#include "dsp/ToneBands.h"

namespace vantor
{
// One band of the tone control: a shelf or peaking biquad whose gain in dB ramps linearly in
// dB over 30 ms, with the coefficients redesigned every 32 samples while it ramps.
// Audio thread while processing (setTargetDb, process); prepare and reset in the prepare call.
struct ToneStage
{
    static constexpr int32_t kCoefChunk = 32; // samples per coefficient set while ramping

    ToneSpec spec;               // from the band table; never changed
    Biquad filter;               // the band's coefficients and per-channel state
    LinearRamp ramp;             // band gain in dB
    double sampleRate = 48000.0; // rate the coefficients are designed for
    float db = 0.0f;             // the last setting in dB

    explicit ToneStage (const ToneSpec& bandSpec) noexcept;

    // Sets the ramp length, snaps to the stored setting, designs it and clears the state.
    void prepare (double newSampleRate) noexcept;

    // Starts a ramp only when dB differs from the current target.
    void setTargetDb (float dB) noexcept;

    // Snaps to the stored setting, designs it and clears the state.
    void reset() noexcept;

    // In place on the view's channels (at most two).
    void process (AudioView view) noexcept;

    // Designs the coefficients for gain dB; the state is untouched. A type other than 0, 1
    // or 2 leaves the coefficients as they are.
    void updateCoefs (float dB) noexcept;

    // The three bands of the tone control in one pass when none of them ramps (the result is
    // that of running them one after the other); otherwise each band on its own.
    static void processBands (ToneStage& low, ToneStage& mid, ToneStage& high, AudioView view) noexcept;

    // Clears the filter state once it is no longer finite, so the next block starts clean.
    void recoverState() noexcept;
};
} // namespace vantor
