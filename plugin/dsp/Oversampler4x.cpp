#include "dsp/Oversampler4x.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#include "dsp/WideLanes.h"
#if VANTOR_WIDE_LANES
#include <immintrin.h>
#endif

namespace vantor
{
namespace
{
// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0 (double x) noexcept
{
    const double q = x * x / 4.0;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 49; ++k)
    {
        const double kd = static_cast<double> (k);
        term = term * q / (kd * kd);
        sum += term;
        if (term < sum * 1e-12)
            break;
    }
    return sum;
}

std::size_t toSize (int32_t n) noexcept { return static_cast<std::size_t> (n); }

// The products of one output are summed serially in tap order; what makes this fast is that
// many outputs are summed side by side, in vector lanes, with enough independent sums in flight
// to hide the adder's latency. Each lane performs exactly the scalar operations, so the result
// does not depend on the lane count.
//
// One filter branch: out[i] = sum over t < count of c[t] * x(i, t), with x(i, t) read from
// line[base + i - t * 1] for the up path (lines = 1) or, for the decimator, alternately from
// the even and odd lines.
struct Branch
{
    const float* c;          // coefficients in summing order
    const float* const* src; // per coefficient: pointer such that src[t][i] is its sample for output i
    int32_t count;
};

#if defined(__SSE2__) || defined(_M_X64)
template <std::size_t kVectors>
int32_t sumLanes (const Branch& b, float* out, int32_t i, int32_t n) noexcept
{
    constexpr auto kWidth = static_cast<int32_t> (4 * kVectors);
    for (; i + kWidth <= n; i += kWidth)
    {
        __m128 acc[kVectors];
        for (auto& a : acc)
            a = _mm_setzero_ps();
        for (int32_t t = 0; t < b.count; ++t)
        {
            const __m128 ct = _mm_set1_ps (b.c[t]);
            const float* x = b.src[t] + i;
            for (std::size_t v = 0; v < kVectors; ++v)
                acc[v] = _mm_add_ps (acc[v], _mm_mul_ps (ct, _mm_loadu_ps (x + 4 * v)));
        }
        for (std::size_t v = 0; v < kVectors; ++v)
            _mm_storeu_ps (out + i + 4 * v, acc[v]);
    }
    return i;
}
#endif

#if VANTOR_WIDE_LANES
// The same lanes eight wide, for processors that have AVX. Chosen at run time: the shipped binary
// is built for plain x86-64. Only multiplies and adds, never fused, so the results are the SSE
// kernel's bit for bit.
// acc[v] = the sums of outputs i + 8v ... i + 8v + 7 of one branch.
template <std::size_t kVectors>
VANTOR_TARGET_AVX inline void accumulateAvx (const Branch& b, int32_t i, __m256 (&acc)[kVectors]) noexcept
{
    for (auto& a : acc)
        a = _mm256_setzero_ps();
    for (int32_t t = 0; t < b.count; ++t)
    {
        const __m256 ct = _mm256_set1_ps (b.c[t]);
        const float* x = b.src[t] + i;
        for (std::size_t v = 0; v < kVectors; ++v)
            acc[v] = _mm256_add_ps (acc[v], _mm256_mul_ps (ct, _mm256_loadu_ps (x + 8 * v)));
    }
}

template <std::size_t kVectors>
VANTOR_TARGET_AVX int32_t sumLanesAvx (const Branch& b, float* out, int32_t i, int32_t n) noexcept
{
    constexpr auto kWidth = static_cast<int32_t> (8 * kVectors);
    for (; i + kWidth <= n; i += kWidth)
    {
        __m256 acc[kVectors];
        accumulateAvx (b, i, acc);
        for (std::size_t v = 0; v < kVectors; ++v)
            _mm256_storeu_ps (out + i + 8 * v, acc[v]);
    }
    return i;
}

// out[0 ... 15] = 2 e[0], 2 o[0], 2 e[1], 2 o[1], ...
VANTOR_TARGET_AVX inline void storeInterleavedDoubled (__m256 e, __m256 o, float* out) noexcept
{
    const __m256 e2 = _mm256_add_ps (e, e);
    const __m256 o2 = _mm256_add_ps (o, o);
    const __m256 low = _mm256_unpacklo_ps (e2, o2);  // pairs 0, 1 | 4, 5
    const __m256 high = _mm256_unpackhi_ps (e2, o2); // pairs 2, 3 | 6, 7
    _mm256_storeu_ps (out, _mm256_permute2f128_ps (low, high, 0x20));
    _mm256_storeu_ps (out + 8, _mm256_permute2f128_ps (low, high, 0x31));
}

// The 16 samples a then b, split: even[0 ... 7] = a[0], a[2], ..., b[6]; odd[0 ... 7] the others.
VANTOR_TARGET_AVX inline void storeSplit (__m256 a, __m256 b, float* even, float* odd) noexcept
{
    const __m256 first = _mm256_permute2f128_ps (a, b, 0x20);  // samples 0-3 | 8-11
    const __m256 second = _mm256_permute2f128_ps (a, b, 0x31); // samples 4-7 | 12-15
    _mm256_storeu_ps (even, _mm256_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0)));
    _mm256_storeu_ps (odd, _mm256_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1)));
}

// Narrower passes for what is left, so that a short block still keeps several sums in flight.
VANTOR_TARGET_AVX int32_t sumLanesAvxAll (const Branch& b, float* out, int32_t n) noexcept
{
    int32_t i = sumLanesAvx<8> (b, out, 0, n);
    i = sumLanesAvx<4> (b, out, i, n);
    i = sumLanesAvx<2> (b, out, i, n);
    return sumLanesAvx<1> (b, out, i, n);
}

// out[2j] = 2 even[j], out[2j + 1] = 2 odd[j] for j < n rounded down to eight; returns that count.
VANTOR_TARGET_AVX int32_t interleaveDoubledAvx (const float* even, const float* odd, float* out, int32_t n) noexcept
{
    int32_t j = 0;
    for (; j + 8 <= n; j += 8)
        storeInterleavedDoubled (_mm256_loadu_ps (even + j), _mm256_loadu_ps (odd + j), out + 2 * j);
    return j;
}

// even[j] = in[2j], odd[j] = in[2j + 1] for j < n rounded down to eight; returns that count.
VANTOR_TARGET_AVX int32_t deinterleaveAvx (const float* in, float* even, float* odd, int32_t n) noexcept
{
    int32_t j = 0;
    for (; j + 8 <= n; j += 8)
        storeSplit (_mm256_loadu_ps (in + 2 * j), _mm256_loadu_ps (in + 2 * j + 8), even + j, odd + j);
    return j;
}

// The kernels below sum exactly as sumLanesAvx does and store the sums in the layout the next
// step reads, so that no pass over a buffer of sums lies between two filters.

// The interpolator's two branches for outputs j ... j + 8 kVectors - 1 at a time, stored as
// interleaveDoubled stores them. The first branch fills the accumulators; the other, which has
// the centre tap alone in these designs, is summed one vector at a time as it is stored.
template <std::size_t kVectors, bool kWideIsEven>
VANTOR_TARGET_AVX int32_t upLanesAvx (const Branch& wide, const Branch& narrow, float* out, int32_t j,
                                      int32_t n) noexcept
{
    constexpr auto kWidth = static_cast<int32_t> (8 * kVectors);
    for (; j + kWidth <= n; j += kWidth)
    {
        __m256 w[kVectors];
        accumulateAvx (wide, j, w);
#pragma GCC unroll 8
        for (std::size_t v = 0; v < kVectors; ++v)
        {
            const auto at = j + static_cast<int32_t> (8 * v);
            __m256 other = _mm256_setzero_ps();
            for (int32_t t = 0; t < narrow.count; ++t)
                other = _mm256_add_ps (
                    other, _mm256_mul_ps (_mm256_set1_ps (narrow.c[t]), _mm256_loadu_ps (narrow.src[t] + at)));
            if constexpr (kWideIsEven)
                storeInterleavedDoubled (w[v], other, out + 2 * at);
            else
                storeInterleavedDoubled (other, w[v], out + 2 * at);
        }
    }
    return j;
}

template <bool kWideIsEven>
VANTOR_TARGET_AVX int32_t upLanesAvxAll (const Branch& wide, const Branch& narrow, float* out, int32_t n) noexcept
{
    int32_t j = upLanesAvx<8, kWideIsEven> (wide, narrow, out, 0, n);
    j = upLanesAvx<4, kWideIsEven> (wide, narrow, out, j, n);
    return upLanesAvx<1, kWideIsEven> (wide, narrow, out, j, n);
}

// Decimator outputs i ... i + 8 kVectors - 1 at a time (i even), output 2m stored at even[m] and
// 2m + 1 at odd[m], as deinterleave splits them.
template <std::size_t kVectors>
VANTOR_TARGET_AVX int32_t downLanesSplitAvx (const Branch& b, float* even, float* odd, int32_t i, int32_t n) noexcept
{
    static_assert (kVectors % 2 == 0);
    constexpr auto kWidth = static_cast<int32_t> (8 * kVectors);
    for (; i + kWidth <= n; i += kWidth)
    {
        __m256 acc[kVectors];
        accumulateAvx (b, i, acc);
        for (std::size_t v = 0; v < kVectors; v += 2)
        {
            const auto m = (i + static_cast<int32_t> (8 * v)) / 2;
            storeSplit (acc[v], acc[v + 1], even + m, odd + m);
        }
    }
    return i;
}

VANTOR_TARGET_AVX int32_t downLanesSplitAvxAll (const Branch& b, float* even, float* odd, int32_t n) noexcept
{
    int32_t i = downLanesSplitAvx<8> (b, even, odd, 0, n);
    i = downLanesSplitAvx<4> (b, even, odd, i, n);
    return downLanesSplitAvx<2> (b, even, odd, i, n);
}
#endif

void interleaveDoubled (const float* even, const float* odd, float* out, int32_t n, [[maybe_unused]] bool wide) noexcept
{
    int32_t j = 0;
#if VANTOR_WIDE_LANES
    if (wide)
        j = interleaveDoubledAvx (even, odd, out, n);
#endif
    for (; j < n; ++j)
    {
        out[2 * j] = even[j] + even[j]; // x2 restores unit gain after zero-stuffing
        out[2 * j + 1] = odd[j] + odd[j];
    }
}

void deinterleave (const float* in, float* even, float* odd, int32_t n, [[maybe_unused]] bool wide) noexcept
{
    int32_t j = 0;
#if VANTOR_WIDE_LANES
    if (wide)
        j = deinterleaveAvx (in, even, odd, n);
#endif
    for (; j < n; ++j)
    {
        even[j] = in[2 * j];
        odd[j] = in[2 * j + 1];
    }
}

void branchSums (const Branch& b, float* out, int32_t n, [[maybe_unused]] bool wide) noexcept
{
    int32_t i = 0;
#if VANTOR_WIDE_LANES
    if (wide)
        i = sumLanesAvxAll (b, out, n);
#endif
#if defined(__SSE2__) || defined(_M_X64)
    i = sumLanes<8> (b, out, i, n);
    i = sumLanes<4> (b, out, i, n);
    i = sumLanes<2> (b, out, i, n);
    i = sumLanes<1> (b, out, i, n);
#endif
    for (; i < n; ++i)
    {
        float y = 0.0f;
        for (int32_t t = 0; t < b.count; ++t)
            y += b.c[t] * b.src[t][i];
        out[i] = y;
    }
}

// What the wide lanes left of the interpolator's outputs from start on (everything on the
// baseline), through buffers of sums. Kept out of line so that the common call, which the wide
// lanes finish, sets up no room for the buffers.
[[gnu::noinline]] void upRemainder (const Branch& even, const Branch& odd, float* out, int32_t start, int32_t n,
                                    bool wide) noexcept
{
    constexpr int32_t kChunk = 128;
    float evenSums[kChunk];
    float oddSums[kChunk];
    for (; start < n; start += kChunk)
    {
        const int32_t chunk = std::min (n - start, kChunk);
        const float* evenFrom[2 * Halfband2x::kMaxHalf + 1];
        const float* oddFrom[2 * Halfband2x::kMaxHalf + 1];
        for (int32_t t = 0; t < even.count; ++t)
            evenFrom[t] = even.src[t] + start;
        for (int32_t t = 0; t < odd.count; ++t)
            oddFrom[t] = odd.src[t] + start;
        branchSums ({ even.c, evenFrom, even.count }, evenSums, chunk, wide);
        branchSums ({ odd.c, oddFrom, odd.count }, oddSums, chunk, wide);
        interleaveDoubled (evenSums, oddSums, out + 2 * start, chunk, wide);
    }
}

// What the wide lanes left of the decimator's outputs from i on (i even; everything on the
// baseline), through a buffer of sums, split as deinterleave splits them: sum 0 of each chunk
// lands on the even line.
[[gnu::noinline]] void downRemainder (const Branch& b, float* even, float* odd, int32_t i, int32_t n,
                                      bool wide) noexcept
{
    constexpr int32_t kChunk = 128;
    float sums[kChunk];
    for (; i < n; i += kChunk)
    {
        const int32_t chunk = std::min (n - i, kChunk);
        const float* from[2 * Halfband2x::kMaxHalf + 1];
        for (int32_t t = 0; t < b.count; ++t)
            from[t] = b.src[t] + i;
        branchSums ({ b.c, from, b.count }, sums, chunk, wide);
        for (int32_t j = 0; j < chunk; ++j)
            ((j & 1) == 0 ? even : odd)[(i + j) / 2] = sums[j];
    }
}

// Every line ends in this many spare samples, so that the history can be moved as one fixed-size
// copy, which compiles to a few vector moves instead of a library call.
constexpr int32_t kTailCopy = Halfband2x::kMaxHalf + 1;

// Keeps the last `half` samples of a line of half + n samples as the next call's history; the
// samples copied beyond them are overwritten or never read before the next call's inputs land.
void keepTail (float* line, int32_t n) noexcept
{
    float tail[kTailCopy];
    std::memcpy (tail, line + n, sizeof tail);
    std::memcpy (line, tail, sizeof tail);
}
} // namespace

void Halfband2x::prepare (int32_t numTaps, double beta, int32_t maxInput)
{
    numTaps = std::clamp (numTaps, int32_t { 1 }, 2 * kMaxHalf + 1) | 1;
    taps = numTaps;
    half = (numTaps - 1) / 2;
    const auto size = toSize (numTaps);
    h.assign (size, 0.0f);

    const int32_t centre = half;
    const double m = static_cast<double> (centre);
    const double i0Beta = besselI0 (beta);
    double sum = 0.0;
    for (std::size_t i = 0; i < size; ++i)
    {
        const int32_t d = static_cast<int32_t> (i) - centre;
        const double dd = static_cast<double> (d);
        const double ideal = d == 0 ? 0.5 : std::sin (dd * std::numbers::pi / 2.0) / (dd * std::numbers::pi);
        const double r = dd / m;
        const double window = std::fabs (r) > 1.0 ? 0.0 : besselI0 (beta * std::sqrt (1.0 - r * r)) / i0Beta;
        h[i] = static_cast<float> (ideal * window);
        sum += static_cast<double> (h[i]);
    }
    // Unit gain at DC for the decimator. The taps at even distance from the centre stay as the
    // rounding-level values the design gives, and every output still multiplies them.
    for (auto& tap : h)
        tap = static_cast<float> (static_cast<double> (tap) / sum);

    // The taps at even distance from the centre are summed nowhere (see the header); tap k of the
    // interpolator meets input i - k / 2 for output 2i + k % 2.
    upEven = {};
    upOdd = {};
    down = {};
    for (int32_t k = 0; k < numTaps; ++k)
    {
        const int32_t d = k - centre;
        if (d != 0 && (d & 1) == 0)
            continue;
        TapList& up = (k & 1) == 0 ? upEven : upOdd;
        up.c[up.count] = h[toSize (k)];
        up.from[up.count++] = half - (k >> 1);
        // The decimator's output j is the filtered value at input 2j: tap k meets in[2j - k], an
        // even input for even k and an odd one for odd k.
        down.c[down.count] = h[toSize (k)];
        down.odd[down.count] = k & 1;
        down.from[down.count++] = (k & 1) == 0 ? half - k / 2 : half - (k + 1) / 2;
    }

    const auto room = toSize (std::max (maxInput, int32_t { 1 }));
    const auto spare = toSize (kTailCopy);
    upLine.assign (toSize (half) + room + spare, 0.0f);
    downEven.assign (toSize (half) + room / 2 + 1 + spare, 0.0f);
    downOdd.assign (toSize (half) + room / 2 + 1 + spare, 0.0f);
    for (auto* line : { &upLine, &downEven, &downOdd })
        line->shrink_to_fit();
    sources = {};
    tapSources();
}

void Halfband2x::reset() noexcept
{
    std::fill (upLine.begin(), upLine.end(), 0.0f);
    std::fill (downEven.begin(), downEven.end(), 0.0f);
    std::fill (downOdd.begin(), downOdd.end(), 0.0f);
}

void Halfband2x::upsample (const float* in, float* out, int32_t n) noexcept
{
    if (n < 1)
        return;
    std::copy (in, in + n, upInput());
    upsampleFromLine (out, n);
}

void Halfband2x::upsampleFromLine (float* out, int32_t n) noexcept
{
    if (n < 1)
        return;

    // In the stuffed stream s (s[2i] = in[i], s[2i + 1] = 0) the even output 2i sees inputs
    // only at even taps and the odd output 2i + 1 only at odd taps: tap k = 2t + phase meets
    // in[i - t].
    const Sources& at = tapSources();
    const float* const* evenAt = at.upEven;
    const float* const* oddAt = at.upOdd;
    const Branch even { upEven.c, evenAt, upEven.count };
    const Branch odd { upOdd.c, oddAt, upOdd.count };

    const bool wide = wideLanes();
    int32_t start = 0;
#if VANTOR_WIDE_LANES
    if (wide)
        start = upEven.count >= upOdd.count ? upLanesAvxAll<true> (even, odd, out, n)
                                            : upLanesAvxAll<false> (odd, even, out, n);
#endif
    if (start < n)
        upRemainder (even, odd, out, start, n, wide);

    keepTail (upLine.data(), n);
}

void Halfband2x::downsample (const float* in, float* out, int32_t n) noexcept
{
    if (n < 1)
        return;
    deinterleaveInput (in, n);
    downsampleFromLines (out, n);
}

void Halfband2x::deinterleaveInput (const float* in, int32_t n) noexcept
{
    deinterleave (in, downEven.data() + half, downOdd.data() + half, n, wideLanes());
}

void Halfband2x::downsampleFromLines (float* out, int32_t n) noexcept
{
    if (n < 1)
        return;
    branchSums ({ down.c, tapSources().down, down.count }, out, n, wideLanes());
    keepTail (downEven.data(), n);
    keepTail (downOdd.data(), n);
}

void Halfband2x::downsampleFromLines (Halfband2x& next, int32_t n) noexcept
{
    if (n < 1)
        return;
    const float* const* src = tapSources().down;
    const Branch b { down.c, src, down.count };
    float* even = next.downEven.data() + next.half;
    float* odd = next.downOdd.data() + next.half;
    const bool wide = wideLanes();
    int32_t i = 0;
#if VANTOR_WIDE_LANES
    if (wide)
        i = downLanesSplitAvxAll (b, even, odd, n);
#endif
    if (i < n)
        downRemainder (b, even, odd, i, n, wide);
    keepTail (downEven.data(), n);
    keepTail (downOdd.data(), n);
}

const Halfband2x::Sources& Halfband2x::tapSources() noexcept
{
    float* const up = upLine.data();
    float* const even = downEven.data();
    float* const odd = downOdd.data();
    if (sources.lines[0] == up && sources.lines[1] == even && sources.lines[2] == odd) [[likely]]
        return sources;
    sources.lines[0] = up;
    sources.lines[1] = even;
    sources.lines[2] = odd;
    for (int32_t t = 0; t < upEven.count; ++t)
        sources.upEven[t] = up + upEven.from[t];
    for (int32_t t = 0; t < upOdd.count; ++t)
        sources.upOdd[t] = up + upOdd.from[t];
    for (int32_t t = 0; t < down.count; ++t)
        sources.down[t] = (down.odd[t] != 0 ? odd : even) + down.from[t];
    return sources;
}

void Oversampler4x::prepare (int32_t maxBlock)
{
    const auto block = static_cast<std::size_t> (maxBlock > 0 ? maxBlock : 0);
    stage1.prepare (31, 8.0, 2 * static_cast<int32_t> (block));
    stage2.prepare (17, 8.0, 4 * static_cast<int32_t> (block));
    buf4x.assign (4 * block, 0.0f);
    buf4x.shrink_to_fit();
}

void Oversampler4x::reset() noexcept
{
    stage1.reset();
    stage2.reset();
}

void Oversampler4x::upsample (const float* in, int32_t n) noexcept
{
    if (n < 1)
        return;
    std::copy (in, in + n, input());
    upsampleInput (n);
}

void Oversampler4x::upsampleInput (int32_t n) noexcept
{
    if (n < 1)
        return;
    // The first stage's output lands where the second stage reads its inputs.
    stage1.upsampleFromLine (stage2.upInput(), n);
    stage2.upsampleFromLine (buf4x.data(), 2 * n);
}

void Oversampler4x::downsample (float* out, int32_t n) noexcept
{
    if (n < 1)
        return;
    // The second stage's output lands, split into even and odd samples, where the first stage
    // reads its inputs.
    stage2.deinterleaveInput (buf4x.data(), 2 * n);
    stage2.downsampleFromLines (stage1, 2 * n);
    stage1.downsampleFromLines (out, n);
}
} // namespace vantor
