#pragma once

#include <cmath>
#include <cstdint>

namespace vantor
{
// A count of samples as max(1, lround(samples)), halves rounding away from zero.
inline int32_t lengthInSamples (double samples) noexcept
{
    const long rounded = std::lround (samples);
    return rounded > 1 ? static_cast<int32_t> (rounded) : 1;
}

// Ramp or window length in samples: max(1, lround(ms x rate x 0.001)). The integer product
// ms x rate is exact, so only the last step rounds.
inline int32_t rampLength (double milliseconds, double sampleRate) noexcept
{
    return lengthInSamples (milliseconds * sampleRate * 0.001);
}

// One-pole smoothing coefficient exp(-1 / (ms x 0.001 x rate)) in double, stored as float; 0
// (no smoothing) for a time of 0 or less.
inline float smoothingCoef (double milliseconds, double sampleRate) noexcept
{
    return milliseconds > 0.0 ? static_cast<float> (std::exp (-1.0 / (milliseconds * 0.001 * sampleRate))) : 0.0f;
}
} // namespace vantor
