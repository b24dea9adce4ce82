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
// with that entry point's lanes. It runs as four short passes rather than one long loop: a long
// iteration (three logarithms, each waiting on a division, then the knee, then the exponential's
// chain) outgrows the processor's window, so consecutive iterations barely overlapped, while
// short ones overlap many deep. Every element still meets the same operations in the same order,
// so the split changes no result.
[[gnu::always_inline]] inline void gainsBody (const GlueCurve& k, float* __restrict a, const float* __restrict b,
                                              const float* __restrict c, float* __restrict gains, int32_t n) noexcept
{
    constexpr int32_t kPass = 64;
    float grB[kPass];
    float grC[kPass];
    for (int32_t start = 0; start < n; start += kPass)
    {
        const int32_t m = n - start < kPass ? n - start : kPass;
        float* __restrict pa = a + start;
        const float* __restrict pb = b + start;
        const float* __restrict pc = c + start;
        float* __restrict pg = gains + start;
        for (int32_t i = 0; i < m; ++i)
            pa[i] = kneeGainReduction (pa[i], k.thresholdDb, k.slope, k.kneeDb);
        for (int32_t i = 0; i < m; ++i)
            grB[i] = kneeGainReduction (pb[i], k.thresholdDb, k.slope, k.kneeDb);
        for (int32_t i = 0; i < m; ++i)
            grC[i] = kneeGainReduction (pc[i], k.thresholdDb, k.slope, k.kneeDb);
        for (int32_t i = 0; i < m; ++i)
        {
            pa[i] = (k.weightA * pa[i] + k.weightC * grC[i] + k.weightB * grB[i]) * k.amount;
            pg[i] = fastDbToGain (-pa[i]);
        }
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
