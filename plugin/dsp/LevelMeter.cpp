#include "dsp/LevelMeter.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantor
{
namespace
{
struct ChannelBlock
{
    float peak = 0.0f;
    float meanSquare = 0.0f;
};

ChannelBlock scanChannel (const float* samples, int32_t numSamples) noexcept
{
    ChannelBlock result;
    double sum = 0.0;
    for (int32_t i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        const float a = std::fabs (x);
        if (a > result.peak)
            result.peak = a;
        sum += static_cast<double> (x) * static_cast<double> (x);
    }
    result.meanSquare = static_cast<float> (sum / static_cast<double> (numSamples));
    return result;
}

// Both channels of a stereo block at once, in the two low lanes of SSE registers. Each lane
// keeps its sum in sample order and takes the peak as the scalar scan does (MAXPS returns its
// first operand only when that is greater), so the readings are bit-identical; the two
// channels' serial double additions then overlap instead of running one after the other.
void scanPair (const float* left, const float* right, int32_t numSamples, ChannelBlock& l, ChannelBlock& r) noexcept
{
#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 peak = _mm_setzero_ps();
    __m128d sum = _mm_setzero_pd();
    for (int32_t i = 0; i < numSamples; ++i)
    {
        const __m128 x = _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i));
        peak = _mm_max_ps (_mm_and_ps (x, magnitude), peak);
        const __m128d wide = _mm_cvtps_pd (x);
        sum = _mm_add_pd (sum, _mm_mul_pd (wide, wide));
    }
    alignas (16) float peaks[4];
    alignas (16) double sums[2];
    _mm_store_ps (peaks, peak);
    _mm_store_pd (sums, sum);
    const auto n = static_cast<double> (numSamples);
    l = { peaks[0], static_cast<float> (sums[0] / n) };
    r = { peaks[1], static_cast<float> (sums[1] / n) };
#else
    l = scanChannel (left, numSamples);
    r = scanChannel (right, numSamples);
#endif
}
} // namespace

void LevelMeter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    ballisticsLength = 0;
    reset();
}

void LevelMeter::reset() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        peakHold[ch] = 0.0f;
        meanSquare[ch] = 0.0f;
    }
}

void LevelMeter::measure (ConstAudioView view, std::atomic<float>* peakOut, std::atomic<float>* rmsOut) noexcept
{
    const int32_t n = view.numSamples;
    const int32_t c = view.numChannels;
    if (n != ballisticsLength)
    {
        const double dt = static_cast<double> (n) / sampleRate;
        peakFall = static_cast<float> (std::pow (10.0, -24.0 * dt / 20.0));
        rmsCoef = static_cast<float> (std::exp (-dt / 0.3));
        ballisticsLength = n;
    }
    const float fall = peakFall;
    const float k = rmsCoef;

    ChannelBlock blocks[2];
    if (n >= 1 && c >= 2)
        scanPair (view.channels[0], view.channels[1], n, blocks[0], blocks[1]);
    else if (n >= 1 && c == 1)
        blocks[0] = scanChannel (view.channels[0], n);

    const auto measureChannel = [&] (int ch) noexcept
    {
        const ChannelBlock block = blocks[ch];
        blockPeak[ch] = block.peak;
        peakHold[ch] = block.peak >= peakHold[ch] ? block.peak : peakHold[ch] * fall;
        meanSquare[ch] = (meanSquare[ch] - block.meanSquare) * k + block.meanSquare;
        // A reading that has left the float range would otherwise stay there for good.
        if (! std::isfinite (meanSquare[ch]) || ! std::isfinite (peakHold[ch]))
        {
            meanSquare[ch] = 0.0f;
            peakHold[ch] = 0.0f;
        }
    };
    const auto publish = [&] (int ch) noexcept
    {
        peakOut[ch].store (peakHold[ch], std::memory_order_relaxed);
        rmsOut[ch].store (std::sqrt (std::max (meanSquare[ch], 0.0f)), std::memory_order_relaxed);
    };

    measureChannel (0);
    publish (0);

    if (c == 1)
    {
        // A mono view shows the same signal on both sides; blockPeak[1] is not touched.
        peakHold[1] = peakHold[0];
        meanSquare[1] = meanSquare[0];
        publish (1);
    }
    else
    {
        measureChannel (1);
        publish (1);
    }
}

float LevelMeter::largestBlockPeak (int32_t numChannels) const noexcept
{
    float p = 0.0f;
    const int32_t c = std::min (numChannels, int32_t { 2 });
    for (int32_t ch = 0; ch < c; ++ch)
        p = std::max (p, blockPeak[ch]);
    return p;
}

void ActivityDetector::prepare (double sampleRate) noexcept
{
    activityHoldSamples = static_cast<int32_t> (0.25 * sampleRate);
    activityThreshold = static_cast<float> (std::pow (10.0, -70.0 / 20.0));
    activityCounter = 0;
}

bool ActivityDetector::update (float blockPeak, int32_t numSamples) noexcept
{
    if (blockPeak > activityThreshold)
        activityCounter = activityHoldSamples;
    else
        activityCounter = std::max (int32_t { 0 }, activityCounter - numSamples);
    return activityCounter > 0;
}
} // namespace vantor
