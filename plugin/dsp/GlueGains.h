#pragma once

#include <cstdint>

namespace vantor
{
// The glue compressor's static curve for one block: a soft knee of width kneeDb centred on the
// threshold, the three envelopes' reductions blended by their weights and scaled by the amount.
struct GlueCurve
{
    float thresholdDb = 0.0f;
    float slope = 0.0f; // 1 - 1 / ratio
    float kneeDb = 1.0f;
    float weightA = 0.0f;
    float weightB = 0.0f;
    float weightC = 0.0f;
    float amount = 0.0f;
};

// For each of n samples, the blended reduction of the envelope powers a, b and c (positive dB,
// written over a) and its gain factor. Runs in the widest vector lanes the processor offers,
// chosen once at start-up; every lane performs the same scalar operations, so the results do not
// depend on the choice.
void glueGains (const GlueCurve& curve, float* a, const float* b, const float* c, float* gains, int32_t n) noexcept;

// The same in the baseline instruction set only, whatever the processor offers.
void glueGainsBaseline (const GlueCurve& curve, float* a, const float* b, const float* c, float* gains,
                        int32_t n) noexcept;
} // namespace vantor
