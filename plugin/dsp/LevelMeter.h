#pragma once

#include "dsp/AudioView.h"

#include <atomic>
#include <cstdint>

namespace vantor
{
// Held peak (falls 24 dB per second of audio) and RMS (one-pole mean square, 0.3 s time
// constant) for two channels. The ballistics are applied once per block and scaled by the
// block's duration, so the readings do not depend on how the host splits the audio.
//
// Audio thread only (prepare/reset in the prepare call); results leave through the atomics
// handed to measure().
struct LevelMeter
{
    double sampleRate = 48000.0;
    float peakHold[2] { 0.0f, 0.0f };   // held peak per channel
    float meanSquare[2] { 0.0f, 0.0f }; // smoothed mean square per channel
    float blockPeak[2] { 0.0f, 0.0f };  // largest |sample| of the last measured block per channel
    // The ballistics of the last block length: hosts repeat one length, so the power and the
    // exponential are computed again only when it changes (0: none yet).
    int32_t ballisticsLength = 0;
    float peakFall = 1.0f;
    float rmsCoef = 1.0f;

    void prepare (double newSampleRate) noexcept;

    // blockPeak survives: the next measure rewrites it.
    void reset() noexcept;

    // Measures the first two channels of the block (a mono view feeds both readings) and stores
    // peakOut[0..1] and rmsOut[0..1] with relaxed stores.
    void measure (ConstAudioView view, std::atomic<float>* peakOut, std::atomic<float>* rmsOut) noexcept;

    // Largest of 0 and the last block's peaks over the view's first numChannels channels (at
    // most two); a mono view leaves blockPeak[1] stale, so it must not be looked at.
    float largestBlockPeak (int32_t numChannels) const noexcept;
};

// The activity flag: true while the input rose above -70 dBFS within the last 0.25 s of audio.
// The hold counts samples, not blocks, so it lasts the same time whatever the block size; a
// block that is never processed does not count it down.
//
// Audio thread only (prepare/reset in the prepare call).
struct ActivityDetector
{
    int32_t activityHoldSamples = 0; // integer part of 0.25 x sample rate
    int32_t activityCounter = 0;     // samples left before the flag drops
    float activityThreshold = 0.0f;  // 10^(-70/20) once prepared

    void prepare (double sampleRate) noexcept;
    void reset() noexcept { activityCounter = 0; }

    // One processed block of numSamples whose input peaked at blockPeak; returns the new flag.
    bool update (float blockPeak, int32_t numSamples) noexcept;
};
} // namespace vantor
