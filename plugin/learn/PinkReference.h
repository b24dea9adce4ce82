#pragma once

#include "learn/AnalysisFrame.h"

#include <array>
#include <cstdint>

namespace vantor::learn
{
// The built-in pink-noise source that the band balance is measured against. Deterministic, so a
// given sample rate always yields the same reference.
class PinkNoise
{
public:
    // Steps the 32-bit LCG (x 1664525 + 1013904223) and returns its bits 8 ... 23 scaled to [-1, 1).
    float nextWhite() noexcept;

    // One step of the seven-pole pink filter on a white sample, in single precision.
    float filter (float white) noexcept;

    float next() noexcept { return filter (nextWhite()); }

    uint32_t state = 24301; // 0x5EED
    std::array<float, 7> c {};
};

// Band levels of 2.75 s of the pink source (after a 0.25 s settling span) through a freshly
// prepared band bank at this rate, in dB relative to the mean of bands 2 and 3.
// Allocates nothing; runs on the preparing thread.
std::array<float, kNumBands> measurePinkReference (double sampleRate);
} // namespace vantor::learn
