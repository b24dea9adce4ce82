#pragma once

#include "dsp/AudioView.h"
#include "dsp/FloatsDiffer.h"
#include "dsp/Smoothing.h"

#include <cstdint>

namespace vantor
{
// Per-sample linear ramp towards a target over a fixed number of samples. A plain value
// record owned by one stage; whoever owns the stage owns the ramp (audio thread while
// processing, the prepare call otherwise).
struct LinearRamp
{
    float current = 0.0f;  // value applied now
    float target = 0.0f;   // value the ramp moves to
    float step = 0.0f;     // added per sample while ramping
    int32_t remaining = 0; // samples left; 0 when settled
    int32_t length = 1;    // at least 1; set by the owner's prepare

    // A changed target restarts a full-length ramp from wherever current stands; an unchanged
    // one leaves a running ramp alone (NaN always counts as changed).
    void retarget (float v) noexcept
    {
        if (floatsDiffer (v, target))
        {
            target = v;
            remaining = length;
            step = (v - current) / static_cast<float> (length);
        }
    }

    // One sample. The last step lands on target exactly, whatever the accumulated rounding.
    void advance() noexcept
    {
        if (remaining > 0)
        {
            current += step;
            --remaining;
            if (remaining == 0)
                current = target;
        }
        else
        {
            current = target;
        }
    }

    // A whole block of n samples at once: the block's value is the ramp's value at its end, and
    // the ramp's last step lands on its target exactly.
    void advanceBlock (int32_t n) noexcept
    {
        if (remaining > 0)
        {
            const bool endsHere = remaining <= n;
            const int32_t k = endsHere ? remaining : n;
            current += static_cast<float> (k) * step;
            remaining -= k;
            if (endsHere)
                current = target;
        }
        else
        {
            current = target;
        }
    }

    void snap (float v) noexcept
    {
        current = v;
        target = v;
        step = 0.0f;
        remaining = 0;
    }

    bool isRamping() const noexcept { return remaining > 0; }
};
// Multiplies the first `channels` channels of the view by the ramp, advancing it before each
// sample so that sample `length` of a ramp carries the target.
inline void applyRampedGain (LinearRamp& ramp, AudioView view, int32_t channels) noexcept
{
    for (int32_t i = 0; i < view.numSamples; ++i)
    {
        ramp.advance();
        const float g = ramp.current;
        for (int32_t ch = 0; ch < channels; ++ch)
            view.channels[ch][i] *= g;
    }
}
} // namespace vantor
