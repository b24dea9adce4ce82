#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantor::learn
{
// Analysis bands of the channel average, band 0 the lowest.
inline constexpr std::size_t kNumBands = 6;

// One 50 ms stretch of collected input, condensed on the audio thread and copied by value
// through the frame queue into the message thread's history.
struct AnalysisFrame
{
    float peak = 0.0f;                       // largest |sample| of both input channels, linear
    float rms = 0.0f;                        // RMS of both input channels together, linear
    float kRms = 0.0f;                       // the same after K-weighting, linear
    std::array<float, kNumBands> bandRms {}; // RMS of each band of the channel average, linear
    float limGr = 0.0f;                      // limiter reduction averaged over the blocks that began in the frame, dB
    float chrGr = 0.0f;                      // character reduction averaged likewise, dB
    float outPeak = 0.0f;                    // largest output peak reading of those blocks, linear
    float outRms = 0.0f;                     // power average of their output RMS readings, linear
    uint16_t transients = 0;                 // onsets detected in the frame
};

// The chain's readings as a block finds them: what the chain left at the end of the previous block.
struct MeterSnapshot
{
    float limGr = 0.0f;   // limiter gain reduction, dB
    float chrGr = 0.0f;   // character gain reduction, dB
    float outPeak = 0.0f; // the larger of the two output peaks, linear
    float outRms = 0.0f;  // the larger of the two output RMS values, linear
};

// Running sums of the frame being built. Audio thread only (and preparation, with no block running).
// Squares are taken in double so that a whole frame of small samples keeps its precision.
struct FrameAccumulator
{
    double sumSquares = 0.0;  // sum of L^2 + R^2
    double sumKSquares = 0.0; // sum of kL^2 + kR^2
    std::array<double, kNumBands> sumBandSquares {};
    double sumLimGr = 0.0;         // reading x block length
    double sumChrGr = 0.0;         // reading x block length
    double sumOutRmsSquares = 0.0; // reading^2 x block length
    int32_t samples = 0;           // samples in the current frame
    int32_t meterSamples = 0;      // total length of the blocks that began during the current frame
    float peak = 0.0f;
    float outPeak = 0.0f;
    uint16_t transients = 0;

    void clear() noexcept { *this = FrameAccumulator {}; }
};
} // namespace vantor::learn
