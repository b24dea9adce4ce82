#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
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

// scale x log2(x) added to a partial sum, for a recursion whose next step waits on the result
// and where the scale would otherwise be one more product on that wait. x = (c + r) 2^e, with c
// the start of one of 256 equal slices of the mantissa range [1, 2) and the remainder r exact,
// below 1/256; the quadratic in r carries the scale and the powers of 1 / c in its coefficients:
// partial + scale (e + log2 c) + scale (r / c - r^2 / (2 c^2)) / ln 2, with no division, no
// product by the scale on the way, and the lookups side by side with the exponent's work. The
// truncated cubic term leaves at most 3e-8 of log2(x); each product and sum rounds once at its
// own magnitude. Exactly partial at x = 1.
class ScaledLog2
{
public:
    static constexpr int32_t kBits = 8;
    static constexpr int32_t kSlices = 1 << kBits;

    // Tables for one scale; run outside the audio callback.
    void setScale (float newScale) noexcept
    {
        scale = newScale;
        constexpr double ln2 = 0.69314718055994530942;
        const auto k = static_cast<double> (newScale);
        for (std::size_t j = 0; j < taps.size(); ++j)
        {
            const double c = 1.0 + static_cast<double> (j) / static_cast<double> (kSlices);
            taps[j].atStart = static_cast<float> (k * std::log2 (c));
            taps[j].linear = static_cast<float> (k / (c * ln2));
            taps[j].square = static_cast<float> (-k / (2.0 * c * c * ln2));
        }
    }

    // partial + scale log2(x) for a positive, finite, normal x.
    float addTo (float partial, float x) const noexcept
    {
        const auto bits = std::bit_cast<int32_t> (x);
        const int32_t e = (bits >> 23) - 127;
        const auto& tap = taps[static_cast<std::size_t> ((bits >> (23 - kBits)) & (kSlices - 1))];
        // The mantissa's bits below the slice's, as a float in [0, 1/256): exact.
        const float r = std::bit_cast<float> ((bits & ((1 << (23 - kBits)) - 1)) | 0x3f800000) - 1.0f;
        const float atSlice = scale * static_cast<float> (e) + tap.atStart;
        return (partial + atSlice) + r * (tap.linear + tap.square * r);
    }

private:
    struct Tap
    {
        float atStart = 0.0f; // scale log2(c)
        float linear = 0.0f;  // scale / (c ln 2)
        float square = 0.0f;  // -scale / (2 c^2 ln 2)
        float unused = 0.0f;  // four floats: one tap never straddles a cache line
    };
    float scale = 0.0f;
    std::array<Tap, kSlices> taps {};
};
} // namespace vantor
