#pragma once

#include "dsp/AudioView.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace vantor
{
// Largest input magnitude the chain accepts: +60 dBFS, a thousand times full scale. No real
// signal comes near it, and every filter, envelope and power sum of the chain stays far inside
// the float range at the highest gain settings below it.
inline constexpr float kInputBound = 1000.0f;

// A non-finite sample becomes 0; a finite one beyond the bound is held at the bound, with its sign.
inline float guardSample (float x) noexcept
{
    const float a = std::fabs (x);
    if (a <= kInputBound)
        return x;
    return a <= std::numeric_limits<float>::max() ? std::copysign (kInputBound, x) : 0.0f;
}

// In place over every channel of the block, where audio enters the plug-in: one bad sample from
// upstream must not reach any filter, envelope or delay line.
inline void guardInput (AudioView view) noexcept
{
    for (int32_t c = 0; c < view.numChannels; ++c)
    {
        float* x = view.channels[c];
        for (int32_t i = 0; i < view.numSamples; ++i)
            x[i] = guardSample (x[i]);
    }
}

// A setting that is not a number keeps the last finite one.
inline float finiteOr (float value, float fallback) noexcept { return std::isfinite (value) ? value : fallback; }

inline bool allFinite (const float* values, int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i)
        if (! std::isfinite (values[i]))
            return false;
    return true;
}
} // namespace vantor
