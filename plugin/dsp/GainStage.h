#pragma once

#include "dsp/AudioView.h"
#include "dsp/LinearRamp.h"

namespace vantor
{
// A gain in dB applied as a linear factor; a change ramps linearly in the factor over 20 ms.
// Audio thread while processing (setTargetDb, process); prepare and reset in the prepare call.
struct GainStage
{
    LinearRamp gain; // linear factor; holds 0 until the first prepare
    float db = 0.0f; // the last setting in dB
    // The last conversion setTargetDb made: convertedFactor = dbToGain (convertedDb).
    float convertedDb = 0.0f;
    float convertedFactor = 1.0f;

    // Also snaps the ramp to the stored setting.
    void prepare (double sampleRate) noexcept;

    // Starts a ramp only when the factor differs from the current target.
    void setTargetDb (float dB) noexcept;

    // Snaps to the stored setting; the length stays as prepared.
    void reset() noexcept;

    // In place on every channel of the view. Settled at exactly unity it leaves the audio untouched.
    void process (AudioView view) noexcept;
};
} // namespace vantor
