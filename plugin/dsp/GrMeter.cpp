/*
 * Carries one decaying reading from block to block, so each update starts from what the last one
 * stored.
 */
#include "dsp/GrMeter.h"

#include <algorithm>

namespace vantor
{
void GrMeter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    held = 0.0f;
}

void GrMeter::update (float grDb, int32_t numSamples, std::atomic<float>& out) noexcept
{
    if (grDb >= held)
    {
        held = grDb;
    }
    else
    {
        // 480 samples at 48 kHz give 0.4 dB, so 6 dB held falls to 5.6, or stops at a grDb of 5.9.
        const auto fall = static_cast<float> (40.0 * static_cast<double> (numSamples) / sampleRate);
        held = std::max (held - fall, grDb);
    }
    out.store (held, std::memory_order_relaxed);
}
} // namespace vantor
