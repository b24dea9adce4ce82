#pragma once

#include <bit>
#include <cstdint>

namespace vantor
{
// Branch-free logarithm and power approximations for the per-sample gain computers: plain
// arithmetic the compiler can put in vector lanes, in place of library calls that cost tens of
// nanoseconds each. Relative error below 2e-7 over the ranges the chain uses.

// log2(x) for a positive, finite, normal x; accurate to about 1e-7 absolute.
inline float fastLog2 (float x) noexcept
{
    // x = m 2^e with m in [sqrt(1/2), sqrt(2)), then ln m = 2 atanh((m - 1) / (m + 1)) by its
    // odd series, whose fourth term already lies below float resolution.
    const auto bits = std::bit_cast<int32_t> (x);
    const int32_t shifted = bits - 0x3f3504f3; // the bits of sqrt(1/2)
    const int32_t e = shifted >> 23;
    const float m = std::bit_cast<float> (bits - (e << 23));
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float series = t * (2.0f + t2 * (2.0f / 3.0f + t2 * (2.0f / 5.0f + t2 * (2.0f / 7.0f))));
    return static_cast<float> (e) + series * 1.44269504f; // 1 / ln 2
}

// 2^x for x in [-126, 127]; exactly 1 at x = 0. Relative error about 2e-7.
inline float fastExp2 (float x) noexcept
{
    const float clamped = x < -126.0f ? -126.0f : (x > 127.0f ? 127.0f : x);
    // Nearest integer by the float rounding trick; f in [-0.5, 0.5].
    const float rounded = (clamped + 12582912.0f) - 12582912.0f; // 1.5 x 2^23
    const float f = clamped - rounded;
    const auto i = static_cast<int32_t> (rounded);
    // e^(f ln 2) by its Taylor series to the seventh power.
    const float z = f * 0.693147181f;
    const float p =
        1.0f
        + z
              * (1.0f
                 + z
                       * (0.5f
                          + z
                                * (1.0f / 6.0f
                                   + z
                                         * (1.0f / 24.0f
                                            + z * (1.0f / 120.0f + z * (1.0f / 720.0f + z * (1.0f / 5040.0f)))))));
    return p * std::bit_cast<float> ((i + 127) << 23);
}

} // namespace vantor
