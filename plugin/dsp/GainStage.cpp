#include "dsp/GainStage.h"

#include "dsp/Decibels.h"
#include "dsp/FloatsDiffer.h"

#include <cmath>

namespace vantor
{
void GainStage::prepare (double sampleRate) noexcept
{
    gain.length = rampLength (20.0, sampleRate);
    gain.snap (dbToGain (db));
}

void GainStage::setTargetDb (float dB) noexcept
{
    db = dB;
    // The chain sets the same value block after block: the factor is converted (a library
    // power) only when the setting moves. NaN compares unequal and is converted every time.
    if (floatsDiffer (dB, convertedDb))
    {
        convertedDb = dB;
        convertedFactor = dbToGain (dB);
    }
    gain.retarget (convertedFactor);
}

void GainStage::reset() noexcept { gain.snap (dbToGain (db)); }

void GainStage::process (AudioView view) noexcept
{
    const int32_t n = view.numSamples;
    const int32_t c = view.numChannels;
    if (n < 1)
        return;

    if (! gain.isRamping())
    {
        // Exactly unity is the common case and must stay bit-transparent.
        const float g = gain.current;
        if (c < 1 || ! floatsDiffer (g, 1.0f))
            return;
        for (int32_t ch = 0; ch < c; ++ch)
        {
            float* x = view.channels[ch];
            for (int32_t i = 0; i < n; ++i)
                x[i] *= g;
        }
        return;
    }

    applyRampedGain (gain, view, c);
}
} // namespace vantor
