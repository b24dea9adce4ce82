#include "dsp/LimiterNeeds.h"

#include "dsp/Decibels.h"
#include "dsp/WideLanes.h"

#include <algorithm>
#include <cmath>

namespace vantor
{
namespace
{
// One body for every instruction set: inlined into each entry point, it is vectorised there
// with that entry point's lanes.
[[gnu::always_inline]] inline void needsBody (const NeedShape& shape, float* __restrict peaks,
                                              const float* __restrict powers, std::size_t count) noexcept
{
    const float crestLowDb = shape.crestLowDb;
    const float crestSpan = shape.crestSpan;
    const float raisePerShare = shape.raisePerShare;
    const float ceiling = shape.ceiling;
    const bool punching = shape.punching;
    const bool on = shape.on;
    for (std::size_t i = 0; i < count; ++i)
    {
        const float p = peaks[i];
        const float rms = std::max (std::sqrt (2.0f * powers[i]), 1e-6f);
        // Below 1e-9 the crest reads -180 dB, which the clamp turns into no punch either way.
        const float crestDb = fastGainToDb (std::max (p / rms, 1e-9f));
        const float crestShare = std::clamp ((crestDb - crestLowDb) / crestSpan, 0.0f, 1.0f);
        const float u = punching && p > 1e-6f ? crestShare : 0.0f;
        // Exactly the ceiling while there is no punch: the approximation is exact at 0 dB.
        const float thr = ceiling * fastDbToGain (raisePerShare * u);
        const float ratio = thr / p;
        peaks[i] = on && thr < p ? ratio : 1.0f;
    }
}

#if VANTOR_WIDE_LANES
// AVX2 has the integer operations the logarithm's bit work needs in eight lanes.
VANTOR_TARGET_AVX2 void needsAvx2 (const NeedShape& shape, float* peaks, const float* powers,
                                   std::size_t count) noexcept
{
    needsBody (shape, peaks, powers, count);
}
#endif
} // namespace

void limiterNeedsBaseline (const NeedShape& shape, float* peaks, const float* powers, std::size_t count) noexcept
{
    needsBody (shape, peaks, powers, count);
}

void limiterNeeds (const NeedShape& shape, float* peaks, const float* powers, std::size_t count) noexcept
{
#if VANTOR_WIDE_LANES
    if (kHaveAvx2)
    {
        needsAvx2 (shape, peaks, powers, count);
        return;
    }
#endif
    limiterNeedsBaseline (shape, peaks, powers, count);
}
} // namespace vantor
