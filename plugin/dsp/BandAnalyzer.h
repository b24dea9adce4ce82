#pragma once

#include "dsp/AudioView.h"
#include "dsp/Biquad.h"

#include <atomic>
#include <cstdint>

namespace vantor
{
// Smoothed RMS of three bands of the channel average: below 200 Hz, 200 Hz to 4 kHz, above
// 4 kHz. Attack 25 ms and release 160 ms, applied once per block and scaled by its duration.
//
// Audio thread only (prepare/reset in the prepare call); the levels leave through the atomics
// handed to analyse(). Runs on one mono signal, so only the first state pair of each filter is
// used.
struct BandAnalyzer
{
    double sampleRate = 48000.0;
    Biquad lowPass200;
    Biquad highPass200;
    Biquad lowPass4k;
    Biquad highPass4k;
    float level[3] { 0.0f, 0.0f, 0.0f }; // low, mid, high
    // The ballistics of the last block length: hosts repeat one length, so the exponentials are
    // computed again only when it changes (0: none yet).
    int32_t ballisticsLength = 0;
    double attackCoef = 0.0;
    double releaseCoef = 0.0;

    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;

    // Relaxed stores of the three levels into bandsOut[0..2]; a block with no samples or no
    // channels changes nothing.
    void analyse (ConstAudioView view, std::atomic<float>* bandsOut) noexcept;

    // Runs the four splits over a block of at least one sample on at least one channel and adds
    // each band's squares to sum[0..2] (low, mid, high).
    void splitAndSum (ConstAudioView view, double* sum) noexcept;
};
} // namespace vantor
