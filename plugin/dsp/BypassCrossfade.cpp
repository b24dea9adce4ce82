#include "dsp/BypassCrossfade.h"

#include <algorithm>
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
            // Not mixed at all: a poisoned chain's NaN times a zero gain is still NaN, and a
            // bypass must always give the dry signal.
            for (int32_t k = 0; k < channels; ++k)
                view.channels[k][i] = dryScratch[k][at];
            continue;
        }
        // Gains that sum to one: the two paths carry the same music, so equal-power gains would
        // add them up to 3 dB above either halfway through the fade. The mix lies between the
        // two; held there, its rounding cannot take it an ulp past the louder.
        const float wet = 1.0f - bypassFade;
        for (int32_t k = 0; k < channels; ++k)
        {
            const float processed = view.channels[k][i];
            const float dry = dryScratch[k][at];
            const float mix = processed * wet + dry * bypassFade;
            view.channels[k][i] = std::min (std::max (mix, std::min (processed, dry)), std::max (processed, dry));
        }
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
