#include "dsp/BandAnalyzer.h"

#include <cmath>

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

void BandAnalyzer::analyse (ConstAudioView view, std::atomic<float>* bandsOut) noexcept
{
    const int32_t n = view.numSamples;
    const int32_t c = view.numChannels;
    if (n < 1 || c < 1)
        return;

    const float inverseChannels = 1.0f / static_cast<float> (c);
    double sum[3] { 0.0, 0.0, 0.0 };
    // Working copies: the states then stay in registers instead of being reloaded after every
    // store the compiler cannot prove unrelated. Written back after the block.
    Biquad low200 = lowPass200, high200 = highPass200, low4k = lowPass4k, high4k = highPass4k;
    for (int32_t i = 0; i < n; ++i)
    {
        float x = view.channels[0][i];
        for (int32_t ch = 1; ch < c; ++ch)
            x += view.channels[ch][i];
        x *= inverseChannels;

        const float low = low200.processSample (x, 0);
        const float mid = low4k.processSample (high200.processSample (x, 0), 0);
        const float high = high4k.processSample (x, 0);
        sum[0] += static_cast<double> (low) * static_cast<double> (low);
        sum[1] += static_cast<double> (mid) * static_cast<double> (mid);
        sum[2] += static_cast<double> (high) * static_cast<double> (high);
    }

    lowPass200 = low200;
    highPass200 = high200;
    lowPass4k = low4k;
    highPass4k = high4k;

    const double dt = static_cast<double> (n) / sampleRate;
    const double attack = std::exp (-dt / kAttackSeconds);
    const double release = std::exp (-dt / kReleaseSeconds);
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
