#pragma once

#include <cstdint>

namespace vantor::learn
{
// What the history analysis hands the learn rules. Levels in dB re full scale, gain reductions in
// dB; the defaults are what too little material yields.
struct Analysis
{
    float peakP95 = -100.0f;     // 95th percentile of frame peak levels
    float peakMax = -100.0f;     // highest frame peak level
    float loudness = -100.0f;    // K-weighted loudness of the gated frames
    float loudnessP90 = -100.0f; // 90th percentile of per-frame loudness
    float rmsP50 = -100.0f;      // median frame RMS level
    float outPeakMax = -100.0f;  // highest output peak reading
    float outRmsP50 = -100.0f;   // median output RMS reading
    float outCrestP50 = 12.0f;   // median output peak minus output RMS
    float crestP50 = 12.0f;      // median frame peak minus RMS
    float loudnessRange = 0.0f;  // 90th minus 10th percentile of per-frame loudness
    float onsetRate = 0.0f;      // transients per second of gated material
    float highDev = 0.0f;        // bands 4 + 5 against the pink reference
    float lowDev = 0.0f;         // bands 0 + 1 against the pink reference
    float midDev = 0.0f;         // band 2 against the pink reference
    float harshness = 0.0f;      // a band-4 lift that band 5 does not follow
    float spread = 0.0f;         // spread of the high-band balance between seconds of material
    float limGrP90 = 0.0f;       // 90th percentile of limiter reduction
    float chrGrP50 = 0.0f;       // median character reduction
    float seconds = 0.0f;        // kept time when analysed
    int32_t frameCount = 0;      // frames that passed the gate
    float confidence = 0.0f;     // 0 ... 1
};
} // namespace vantor::learn
