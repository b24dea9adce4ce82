#pragma once

#include "dsp/AudioView.h"
#include "dsp/DelayLine.h"
#include "dsp/FastMath.h"
#include "dsp/LimiterSettings.h"
#include "dsp/LinearRamp.h"
#include "dsp/Oversampler4x.h"

#include <cstdint>
#include <vector>

namespace vantor
{
// Drive, true-peak lookahead limiting and a four-times oversampled clip at the ceiling, for one
// or two channels processed in place. The audio leaves getLatency() samples late whether the
// limiter is on or off, so the plug-in's reported latency never depends on the switch.
//
// Audio thread only: prepare() and reset() run inside the host's prepare call, setParams() and
// process() on the audio thread; nothing here is read by another thread (the chain publishes
// getBlockGrDb() through its own atomics).
class LookaheadLimiter
{
public:
    LookaheadLimiter();
    ~LookaheadLimiter();

    // Sizes every buffer for blocks of up to maxBlock samples (at least 1), then resets.
    void prepare (double newSampleRate, int32_t maxBlock);

    // Clears delay, detector, averages and oversampler histories; the drive stands at its
    // target with no ramp.
    void reset() noexcept;

    // Stores the switch and the drive; restarts the 20 ms drive ramp only when its target moves.
    void setParams (bool on, float driveDb) noexcept;

    // One block in place; channels beyond the second are left untouched. A block longer than
    // the prepared maximum is run in pieces of at most that size.
    void process (AudioView view) noexcept;

    int32_t getLookahead() const noexcept { return lookaheadSamples; }
    int32_t getSmoothSamples() const noexcept { return smoothSamples; }
    // Lookahead plus the true-peak pass's round trip.
    int32_t getLatency() const noexcept { return latency; }
    // Gain reduction of the last processed block, positive dB; 0 while the limiter is off.
    float getBlockGrDb() const noexcept { return blockGrDb; }
    float getLimitDriveDb() const noexcept { return limitDriveDb; }

private:
    static constexpr int32_t kMaxChannels = 2;

    float driveTarget() const noexcept;
    void processPiece (float* const* channels, int32_t numChannels, int32_t n, float& blockMinimum) noexcept;

    tune::LimiterSettings settings;
    double sampleRate = 48000.0;
    int32_t lookaheadSamples = 1; // N
    int32_t smoothSamples = 1;    // M
    int32_t truePeakLatency = 0;
    int32_t latency = 1;
    int32_t preparedBlock = 0; // 0 until prepared: process() does nothing before that

    DelayLine delay[kMaxChannels];
    Oversampler4x detectOversampler[kMaxChannels];
    Oversampler4x audioOversampler[kMaxChannels];

    // The sliding minimum over the last N needs, with no data-dependent branch: time is cut into
    // spans of N samples from the reset, and the window's minimum is that of the current span's
    // needs so far and of the previous span's needs from the same position on.
    std::vector<float> spanNeeds;    // the current span's needs, N slots
    std::vector<float> spanSuffixes; // the previous span's minima from each slot to its end, and +inf
    float spanPrefix = 0.0f;         // the minimum of the current span's needs so far
    int32_t spanPosition = 0;

    std::vector<float> average1;
    std::vector<float> average2;
    std::vector<float> peaks;      // the piece's detected peaks, then the gain each needs
    std::vector<float> powerTrace; // the smoothed power at each sample of the piece
    std::vector<float> work[kMaxChannels];
    float sum1 = 1.0f;
    float sum2 = 1.0f;
    int32_t index1 = 0;
    int32_t index2 = 0;

    LinearRamp drive;
    float limitDriveDb = 0.0f;
    float ceilingGain = 1.0f;
    float gain = 1.0f;
    float blockGrDb = 0.0f;
    float averageGrDb = 0.0f;
    float power = 0.0f;
    float fastCoef = 0.0f;
    float slowCoef = 0.0f;
    float averageCoef = 0.0f;
    float powerCoef = 0.0f;
    ScaledLog2 averageLog2;          // (averageCoef - 1) 20 log10(2) log2(gain), added to the average
    float silentAverageShare = 0.0f; // the same share for a gain at or below 1e-9
    bool limiterOn = true;
};
} // namespace vantor
