#include "dsp/LevelMeter.h"

#include <algorithm>
#include <cmath>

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

    const auto measureChannel = [&] (int ch) noexcept
    {
        ChannelBlock block;
        if (ch < c && n >= 1)
            block = scanChannel (view.channels[ch], n);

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
