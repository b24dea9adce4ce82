#pragma once

#include "dsp/AudioView.h"
#include "dsp/Biquad.h"
#include "dsp/Calibration.h"

#include <cstdint>

namespace vantor
{
// Slow, wide-knee compression keyed from a band-passed mid/side mix. Three power envelopes of
// different attack share one release; their gain reductions are blended, then scaled by the
// drive's amount. Threshold, ratio and amount follow the block's drive. The detector and
// envelopes run in every block, active or not, so switching the stage on resumes settled.
//
// Audio thread only: prepare() and reset() run inside the host's prepare call, setCharacterOn()
// and process() on the audio thread; getGrTotal() is read by the chain on that same thread.
class GlueCompressor
{
public:
    // Designs the detector and the envelope coefficients, clears every state and interpolates
    // the curves at the last block's drive.
    void prepare (double newSampleRate, const tune::Calibration* newCalibration) noexcept;

    // Clears the detector filters, envelopes and grTotal.
    void reset() noexcept;

    void setCharacterOn (bool on) noexcept { characterOn = on; }

    // One block in place on one or two channels at the block's drive (0 to 2). Active while the
    // drive is above 0 and the switch is on; inactive, the gain is exactly 1.
    void process (AudioView view, float drive) noexcept;

    // Blended gain reduction of the last processed sample, positive dB; 0 while inactive.
    float getGrTotal() const noexcept { return grTotal; }

    float getThresholdDb() const noexcept { return thresholdDb; }
    float getRatio() const noexcept { return ratio; }
    float getAmount() const noexcept { return amount; }
    float getBlockDrive() const noexcept { return blockDrive; }
    bool getCharacterOn() const noexcept { return characterOn; }

private:
    void interpolateCurves (float drive) noexcept;

    const tune::Calibration* calibration = nullptr;
    double sampleRate = 48000.0;
    Biquad highPass;
    Biquad lowPass;
    float attackCoefA = 0.0f;
    float attackCoefB = 0.0f;
    float attackCoefC = 0.0f;
    float releaseCoef = 0.0f;
    float envA = 0.0f; // detector power, linear
    float envB = 0.0f;
    float envC = 0.0f;
    float grTotal = 0.0f;
    float thresholdDb = 0.0f;
    float ratio = 1.0f;
    float slope = 0.0f; // 1 - 1 / ratio
    float amount = 0.0f;
    float blockDrive = 1.0f;
    bool characterOn = true;
};
} // namespace vantor
