#include "dsp/ToneStage.h"

#include <algorithm>

namespace vantor
{
ToneStage::ToneStage (const ToneSpec& bandSpec) noexcept : spec (bandSpec) {}

void ToneStage::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    ramp.length = rampLength (30.0, newSampleRate);
    ramp.snap (db);
    updateCoefs (db);
    filter.reset();
}

void ToneStage::setTargetDb (float dB) noexcept
{
    db = dB;
    ramp.retarget (dB);
}

void ToneStage::reset() noexcept
{
    ramp.snap (db);
    updateCoefs (db);
    filter.reset();
}

void ToneStage::updateCoefs (float dB) noexcept
{
    switch (spec.type)
    {
        case 0:
            filter.setLowShelf (sampleRate, spec.freqHz, spec.q, static_cast<double> (dB));
            break;
        case 1:
            filter.setPeaking (sampleRate, spec.freqHz, spec.q, static_cast<double> (dB));
            break;
        case 2:
            filter.setHighShelf (sampleRate, spec.freqHz, spec.q, static_cast<double> (dB));
            break;
        default:
            break;
    }
}

void ToneStage::process (AudioView view) noexcept
{
    const int32_t n = view.numSamples;
    const int32_t c = std::min (view.numChannels, int32_t { 2 });
    if (n < 1)
        return;

    Biquad* const sections[1] = { &filter };
    if (! ramp.isRamping())
    {
        processCascade (sections, view.channels, c, n);
        recoverState();
        return;
    }

    // Chunks are aligned to the block's first sample; each uses the coefficients of the ramp
    // value at its end. Once a block starts ramping every chunk redesigns, even after the ramp
    // has landed; the next block takes the settled path.
    for (int32_t p = 0; p < n; p += kCoefChunk)
    {
        const int32_t chunk = std::min (n - p, kCoefChunk);
        ramp.advanceBlock (chunk);
        updateCoefs (ramp.current);
        float* const at[2] = { view.channels[0] + p, c >= 2 ? view.channels[1] + p : nullptr };
        processCascade (sections, at, c, chunk);
    }
    recoverState();
}

void ToneStage::processBands (ToneStage& low, ToneStage& mid, ToneStage& high, AudioView view) noexcept
{
    if (low.ramp.isRamping() || mid.ramp.isRamping() || high.ramp.isRamping() || view.numSamples < 1)
    {
        low.process (view);
        mid.process (view);
        high.process (view);
        return;
    }
    Biquad* const sections[3] = { &low.filter, &mid.filter, &high.filter };
    processCascade (sections, view.channels, std::min (view.numChannels, int32_t { 2 }), view.numSamples);
    low.recoverState();
    mid.recoverState();
    high.recoverState();
}

void ToneStage::recoverState() noexcept
{
    // A recursion that has left the float range never comes back by itself.
    if (! filter.stateIsFinite())
        filter.reset();
}
} // namespace vantor
