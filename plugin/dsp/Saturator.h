#pragma once

#include "dsp/AudioView.h"
#include "dsp/Biquad.h"
#include "dsp/Calibration.h"
#include "dsp/Oversampler4x.h"

#include <cstdint>
#include <vector>

namespace vantor
{
// Parallel odd-harmonic adder: mid and side are low-passed, low-shelved, shaped by a soft cubic
// at four times the rate and added to the dry channels, which a ring delays by the oversampled
// path's round trip so both meet sample-aligned. Filters, oversamplers and rings run in every
// block whether the shaped signal is added or not, so the stage's delay never changes and
// switching it on resumes with a continuous history.
//
// Audio thread only: prepare() and reset() run inside the host's prepare call, applyCurves()
// and process() on the audio thread; no other thread reads it.
class Saturator
{
public:
    static constexpr int32_t kDelaySamples = Oversampler4x::kRoundTripSamples;

    Saturator();

    // Designs the filters, sizes the oversamplers and rings for blocks of up to maxBlock samples
    // (at least 1), then resets. Allocates.
    void prepare (double newSampleRate, int32_t maxBlock, const tune::Calibration* newCalibration);

    // Clears filter states, oversampler histories and the dry rings; coefficients and
    // saturationGain stay.
    void reset() noexcept;

    // saturationGain from the input curve at drive v.
    void applyCurves (float drive) noexcept;

    // One block in place on one or two channels (more are left untouched); the shaped signal is
    // added only when active. A block longer than the prepared size runs in pieces of that size,
    // so the oversamplers never see more than they were prepared for.
    void process (AudioView view, bool active) noexcept;

    float getSaturationGain() const noexcept { return saturationGain; }
    int32_t getBlockSize() const noexcept { return blockSize; }
    double getSampleRate() const noexcept { return sampleRate; }
    const Biquad& getLowShelf (int32_t k) const noexcept { return lowShelf[k]; }
    const Biquad& getLowPass (int32_t k) const noexcept { return lowPass[k]; }

private:
    void processPiece (float* left, float* right, int32_t n, bool active) noexcept;

    // The oversampled soft cubic on one path's already filtered signal, in place in the path's
    // oversampler input.
    void shapePath (int32_t k, int32_t n) noexcept;

    const tune::Calibration* calibration = nullptr;
    double sampleRate = 48000.0;
    int32_t blockSize = 0;
    Biquad lowShelf[2]; // index 0 mid, 1 side
    Biquad lowPass[2];
    // The mid and side paths are built, filtered and shaped in their oversampler's input.
    Oversampler4x oversampler[2];
    // Per channel (0 left, 1 right): kDelaySamples of dry history followed by room for a piece,
    // so a piece reads its delayed dry samples straight from the line.
    std::vector<float> dryLine[2];
    float saturationGain = 1.0f;
};
} // namespace vantor
