#include "dsp/GlueGains.h"

#include "dsp/Decibels.h"
#include "dsp/WideLanes.h"

namespace vantor
{
namespace
{
// Soft knee of width kneeDb centred on the threshold; continuous at both ends. Written with
// selects rather than branches so that a block of envelopes shares the vector lanes.
inline float kneeGainReduction (float envelope, float thresholdDb, float slope, float kneeDb) noexcept
{
    const float over = fastPowerToDb (envelope + 1e-12f) - thresholdDb;
    const float halfKnee = 0.5f * kneeDb;
    const float inKnee = over + halfKnee;
    const float knee = slope * inKnee * inKnee / (2.0f * kneeDb);
    const float linear = slope * over;
    const float above = over >= halfKnee ? linear : knee;
    return over <= -halfKnee ? 0.0f : above;
}

// One body for every instruction set: inlined into each entry point, it is vectorised there
// with that entry point's lanes.
[[gnu::always_inline]] inline void gainsBody (const GlueCurve& k, float* __restrict a, const float* __restrict b,
                                              const float* __restrict c, float* __restrict gains, int32_t n) noexcept
{
    for (int32_t i = 0; i < n; ++i)
    {
        const float grA = kneeGainReduction (a[i], k.thresholdDb, k.slope, k.kneeDb);
        const float grB = kneeGainReduction (b[i], k.thresholdDb, k.slope, k.kneeDb);
        const float grC = kneeGainReduction (c[i], k.thresholdDb, k.slope, k.kneeDb);
        a[i] = (k.weightA * grA + k.weightC * grC + k.weightB * grB) * k.amount;
        gains[i] = fastDbToGain (-a[i]);
    }
}

#if VANTOR_WIDE_LANES
// AVX2 doubles the lanes and has the integer operations the logarithm's bit work needs. No FMA:
// the sums must round as the baseline's do.
VANTOR_TARGET_AVX2 void gainsAvx2 (const GlueCurve& k, float* a, const float* b, const float* c, float* gains,
                                   int32_t n) noexcept
{
    gainsBody (k, a, b, c, gains, n);
}
#endif
} // namespace

void glueGainsBaseline (const GlueCurve& curve, float* a, const float* b, const float* c, float* gains,
                        int32_t n) noexcept
{
    gainsBody (curve, a, b, c, gains, n);
}

void glueGains (const GlueCurve& curve, float* a, const float* b, const float* c, float* gains, int32_t n) noexcept
{
#if VANTOR_WIDE_LANES
    if (kHaveAvx2)
    {
        gainsAvx2 (curve, a, b, c, gains, n);
        return;
    }
#endif
    glueGainsBaseline (curve, a, b, c, gains, n);
}
} // namespace vantor
