#include "dsp/BypassCrossfade.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vantor
{
void BypassCrossfade::prepare (double sampleRate, int32_t latency, int32_t maxBlock, bool bypassOn)
{
    for (auto& delay : bypassDelay)
        delay.prepare (latency, latency + 1);
    for (auto& scratch : dryScratch)
        scratch.assign (static_cast<std::size_t> (std::max (maxBlock, int32_t { 1 })), 0.0f);

    bypassFadeStep = 1.0f / static_cast<float> (std::max (kFadeMs * 0.001 * sampleRate, 1.0));
    bypassFade = bypassOn ? 1.0f : 0.0f;
    bypassed.store (bypassOn);

    dryLevelMeter.prepare (sampleRate);
    dryBandAnalyzer.prepare (sampleRate);
    dryMeters.reset();
}

void BypassCrossfade::capture (ConstAudioView view)
{
    const auto n = static_cast<std::size_t> (std::max (view.numSamples, int32_t { 0 }));
    if (n > dryScratch[0].size())
        for (auto& scratch : dryScratch)
            scratch.assign (n, 0.0f);

    const int32_t channels = std::min (view.numChannels, int32_t { 2 });
    for (int32_t c = 0; c < channels; ++c)
        bypassDelay[c].process (view.channels[c], dryScratch[c].data(), view.numSamples);
}

void BypassCrossfade::process (AudioView view, bool bypassOn, const MeterBlock& chainMeters) noexcept
{
    if (view.numSamples > 0 && (bypassOn || bypassFade > 0.0f))
        crossfade (view, bypassOn);

    if (bypassFade >= 1.0f)
        fillMeters (view, chainMeters);
    bypassed.store (bypassFade >= 1.0f, std::memory_order_relaxed);
}

void BypassCrossfade::crossfade (AudioView view, bool bypassOn) noexcept
{
    const int32_t channels = std::min (view.numChannels, int32_t { 2 });
    const float step = bypassOn ? bypassFadeStep : -bypassFadeStep;
    for (int32_t i = 0; i < view.numSamples; ++i)
    {
        bypassFade = std::clamp (bypassFade + step, 0.0f, 1.0f);
        const auto at = static_cast<std::size_t> (i);
        if (bypassFade >= 1.0f)
        {
            // cos(pi/2) in single precision is about -4e-8, not 0: the chain's output must not
            // leak into the bypassed signal, so a poisoned chain can always be bypassed.
            for (int32_t k = 0; k < channels; ++k)
                view.channels[k][i] = dryScratch[k][at];
            continue;
        }
        const float theta = bypassFade * 1.5707963f;
        const float s = std::sin (theta);
        const float c = std::cos (theta);
        for (int32_t k = 0; k < channels; ++k)
            view.channels[k][i] = view.channels[k][i] * c + dryScratch[k][at] * s;
    }
}

void BypassCrossfade::fillMeters (ConstAudioView view, const MeterBlock& chainMeters) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        dryMeters.inPeak[ch].store (chainMeters.inPeak[ch].load (relaxed), relaxed);
        dryMeters.inRms[ch].store (chainMeters.inRms[ch].load (relaxed), relaxed);
    }
    dryLevelMeter.measure (view, dryMeters.outPeak, dryMeters.outRms);
    dryBandAnalyzer.analyse (view, dryMeters.bands);
    dryMeters.limGr.store (0.0f, relaxed);
    dryMeters.chrGr.store (0.0f, relaxed);
    for (auto& gr : dryMeters.bandGr)
        gr.store (0.0f, relaxed);
    dryMeters.active.store (chainMeters.active.load (relaxed), relaxed);
}
} // namespace vantor
