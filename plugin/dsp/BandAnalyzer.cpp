#include "dsp/BandAnalyzer.h"

#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantor
{
namespace
{
constexpr double kBandQ = 0.707;
constexpr double kLowSplitHz = 200.0;
constexpr double kHighSplitHz = 4000.0;
constexpr double kAttackSeconds = 0.025;
constexpr double kReleaseSeconds = 0.16;
} // namespace

void BandAnalyzer::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    ballisticsLength = 0;
    lowPass200.setLowPass (sampleRate, kLowSplitHz, kBandQ);
    highPass200.setHighPass (sampleRate, kLowSplitHz, kBandQ);
    lowPass4k.setLowPass (sampleRate, kHighSplitHz, kBandQ);
    highPass4k.setHighPass (sampleRate, kHighSplitHz, kBandQ);
    reset();
}

void BandAnalyzer::reset() noexcept
{
    lowPass200.reset();
    highPass200.reset();
    lowPass4k.reset();
    highPass4k.reset();
    for (float& l : level)
        l = 0.0f;
}

namespace
{
// The block's channel average, sample i.
inline float channelAverage (ConstAudioView view, int32_t i, float inverseChannels) noexcept
{
    float x = view.channels[0][i];
    for (int32_t ch = 1; ch < view.numChannels; ++ch)
        x += view.channels[ch][i];
    return x * inverseChannels;
}

inline double square (float v) noexcept { return static_cast<double> (v) * static_cast<double> (v); }
} // namespace

void BandAnalyzer::splitAndSum (ConstAudioView view, double* sum) noexcept
{
    const int32_t n = view.numSamples;
    const float inverseChannels = 1.0f / static_cast<float> (view.numChannels);

    // Sample 0 on its own: the mid band's second filter then runs one sample behind the others.
    const float x0 = channelAverage (view, 0, inverseChannels);
    sum[0] += square (lowPass200.processSample (x0, 0));
    float midInput = highPass200.processSample (x0, 0);
    sum[2] += square (highPass4k.processSample (x0, 0));

#if defined(__SSE2__)
    // The four filters side by side in the lanes of one register: 200 Hz low-pass, 200 Hz
    // high-pass and 4 kHz high-pass on sample i, the 4 kHz low-pass on the 200 Hz high-pass's
    // output of sample i - 1. Each band's sum still runs in sample order, so the levels are
    // bit-identical to filtering sample by sample.
    Biquad* const sections[4] = { &lowPass200, &highPass200, &highPass4k, &lowPass4k };
    constexpr int32_t kStates[4] { 0, 0, 0, 0 };
    BiquadLanes filters (sections, kStates, 4);
    __m128 y = _mm_set1_ps (midInput);
    // Each band's sum goes on from where sample 0 left it, so its additions keep their order.
    __m128d lowMid = _mm_setr_pd (sum[0], sum[1]);
    __m128d highRest = _mm_setr_pd (sum[2], 0.0); // the second lane is not read
    for (int32_t i = 1; i < n; ++i)
    {
        const __m128 x = _mm_set1_ps (channelAverage (view, i, inverseChannels));
        // [x, x, x, lane 1 of the previous output]
        const __m128 in = _mm_shuffle_ps (x, _mm_shuffle_ps (x, y, _MM_SHUFFLE (1, 1, 0, 0)), _MM_SHUFFLE (2, 0, 0, 0));
        y = filters.step (in);
        const __m128 bands = _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 2, 3, 0)); // low, mid, high, -
        const __m128d wide01 = _mm_cvtps_pd (bands);
        const __m128d wide23 = _mm_cvtps_pd (_mm_movehl_ps (bands, bands));
        lowMid = _mm_add_pd (lowMid, _mm_mul_pd (wide01, wide01));
        highRest = _mm_add_pd (highRest, _mm_mul_pd (wide23, wide23));
    }
    filters.storeState (sections, kStates, 4);
    alignas (16) float last[4];
    _mm_store_ps (last, y);
    midInput = last[1];
    alignas (16) double sums01[2];
    alignas (16) double sums23[2];
    _mm_store_pd (sums01, lowMid);
    _mm_store_pd (sums23, highRest);
    sum[0] = sums01[0];
    sum[1] = sums01[1];
    sum[2] = sums23[0];
#else
    for (int32_t i = 1; i < n; ++i)
    {
        const float x = channelAverage (view, i, inverseChannels);
        sum[0] += square (lowPass200.processSample (x, 0));
        sum[1] += square (lowPass4k.processSample (midInput, 0));
        midInput = highPass200.processSample (x, 0);
        sum[2] += square (highPass4k.processSample (x, 0));
    }
#endif
    sum[1] += square (lowPass4k.processSample (midInput, 0));
}

void BandAnalyzer::analyse (ConstAudioView view, std::atomic<float>* bandsOut) noexcept
{
    const int32_t n = view.numSamples;
    const int32_t c = view.numChannels;
    if (n < 1 || c < 1)
        return;

    double sum[3] { 0.0, 0.0, 0.0 };
    splitAndSum (view, sum);

    if (n != ballisticsLength)
    {
        const double dt = static_cast<double> (n) / sampleRate;
        attackCoef = std::exp (-dt / kAttackSeconds);
        releaseCoef = std::exp (-dt / kReleaseSeconds);
        ballisticsLength = n;
    }
    const double attack = attackCoef;
    const double release = releaseCoef;
    for (int b = 0; b < 3; ++b)
    {
        const auto r = static_cast<float> (std::sqrt (sum[b] / static_cast<double> (n)));
        const auto coefficient = static_cast<float> (r > level[b] ? attack : release);
        level[b] = (level[b] - r) * coefficient + r;
        bandsOut[b].store (level[b], std::memory_order_relaxed);
    }

    // A level or filter that has left the float range never recovers by itself.
    if (! (std::isfinite (level[0]) && std::isfinite (level[1]) && std::isfinite (level[2]))
        || ! lowPass200.stateIsFinite() || ! highPass200.stateIsFinite() || ! lowPass4k.stateIsFinite()
        || ! highPass4k.stateIsFinite())
        reset();
}
} // namespace vantor
