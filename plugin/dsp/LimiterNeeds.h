#pragma once

#include <cstddef>

namespace vantor
{
// How the limiter turns a sample's detected peak into the gain it needs: the crest over the
// smoothed power raises the threshold above the ceiling by up to raisePerShare dB.
struct NeedShape
{
    float crestLowDb = 0.0f;
    float crestSpan = 1.0f;     // crest dB from no raise to the full raise
    float raisePerShare = 0.0f; // dB of threshold raise at a full crest share
    float ceiling = 1.0f;
    bool punching = false;
    bool on = false;
};

// Each of count peaks becomes the gain it needs (1 where none), in place, given the smoothed
// power at that sample. Runs in the widest vector lanes the processor offers, chosen once at
// start-up; every lane performs the same scalar operations, so the results do not depend on it.
void limiterNeeds (const NeedShape& shape, float* peaks, const float* powers, std::size_t count) noexcept;

// The same in the baseline instruction set only, whatever the processor offers.
void limiterNeedsBaseline (const NeedShape& shape, float* peaks, const float* powers, std::size_t count) noexcept;
} // namespace vantor
