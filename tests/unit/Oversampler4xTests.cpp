/*
 * Checks the four-times oversampler by driving it block by block: prepare sizes it, upsample
 * leaves 4n samples at the front of buf4x, the caller may change them there, and downsample turns
 * them back into n. Both stages carry filter history from one block to the next, so blocks must
 * follow in signal order and a fresh start needs reset or prepare. The helpers run whole signals
 * through that cycle. The tests then compare coefficients, delay, gain and buffer bounds with
 * known figures, and compare runs with each other or with a plain ring convolution, bit for bit
 * where the arithmetic must be identical and within a tolerance elsewhere.
 */
#include "TestSignal.h"
#include "dsp/Oversampler4x.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace
{
using vantor::Halfband2x;
using vantor::Oversampler4x;
using vantor::test::noise;
using vantor::test::sameBits;

// The owner's pattern: up, work on the 4n samples, down. The work is a hard clip, as the
// limiter does, so the test covers a path that changes the oversampled samples.
void roundTrip (Oversampler4x& os, const float* in, float* out, int32_t n, float clip)
{
    os.upsample (in, n);
    // Only the first 4n samples belong to this block; what lies beyond them in buf4x is left over
    // from earlier, longer blocks.
    for (std::size_t i = 0; i < 4 * static_cast<std::size_t> (n); ++i)
        os.buf4x[i] = std::clamp (os.buf4x[i], -clip, clip);
    os.downsample (out, n);
}

// Runs the whole signal through in blocks of the given sizes (cycled).
std::vector<float> runSplit (const std::vector<float>& input, const std::vector<int32_t>& sizes, int32_t maxBlock,
                             float clip)
{
    // Each call starts from a new oversampler with empty histories, so two calls with the same
    // input can differ only through the splits or the prepared size.
    Oversampler4x os;
    os.prepare (maxBlock);
    std::vector<float> out (input.size(), 0.0f);
    const auto total = static_cast<int32_t> (input.size());
    std::size_t k = 0;
    for (int32_t p = 0; p < total;)
    {
        // The sizes repeat from the start when they run out, and the last block is cut to what
        // remains: 2048 samples in blocks of 333 make six full blocks and one of 50. The list must
        // not be empty, its entries must be at least 1 for the loop to advance, and none may
        // exceed maxBlock.
        const int32_t n = std::min (sizes[k++ % sizes.size()], total - p);
        roundTrip (os, input.data() + p, out.data() + p, n, clip);
        p += n;
    }
    return out;
}

// One expected coefficient, addressed by its distance from the centre tap, so that a single row
// covers both mirrored taps.
struct TapRow
{
    int32_t distance;
    float value;
};

void expectDesign (const Halfband2x& stage, int32_t taps, float centre, const std::vector<TapRow>& odd)
{
    // These two checks are fatal because the lookups below index h from the tap count. In a helper
    // such as this a fatal failure returns from the helper only; the calling test goes on.
    ASSERT_EQ (stage.taps, taps);
    ASSERT_EQ (stage.h.size(), static_cast<std::size_t> (taps));
    const int32_t m = (taps - 1) / 2;
    // Indexes from the centre: with 31 taps m is 15, so distance -15 reads h[0] and distance 15
    // reads h[30].
    const auto at = [&] (int32_t d) { return stage.h[static_cast<std::size_t> (m + d)]; };

    EXPECT_NEAR (at (0), centre, 1e-6f);
    for (const auto& row : odd)
    {
        // The expected values are written to six decimals, which puts them up to 5e-7 from the
        // exact tap; the tolerance of 1e-6 leaves room for that.
        EXPECT_NEAR (at (row.distance), row.value, 1e-6f) << taps << " taps, distance " << row.distance;
        // Mirrored taps must be equal to the bit, since an approximate match would not prove the
        // design symmetric.
        EXPECT_EQ (at (-row.distance), at (row.distance)) << taps << " taps, distance " << row.distance;
    }
    // Even distances are rounding-level, not exact zeros, and symmetric too.
    bool anyNonZero = false;
    // For 17 taps m is 8, so this loop also covers the two outermost taps; for 31 taps it ends at
    // distance 14, because the outermost taps lie at the odd distance 15.
    for (int32_t d = 2; d <= m; d += 2)
    {
        EXPECT_LT (std::fabs (at (d)), 1e-12f) << taps << " taps, distance " << d;
        EXPECT_EQ (at (-d), at (d));
        anyNonZero = anyNonZero || std::fpclassify (at (d)) != FP_ZERO;
    }
    EXPECT_TRUE (anyNonZero);

    double sum = 0.0;
    for (const float tap : stage.h)
        sum += static_cast<double> (tap);
    // A unit sum is unit gain at zero frequency, which the constant-signal test relies on.
    EXPECT_NEAR (sum, 1.0, 1e-6) << taps << " taps";
}

// Only odd distances are listed, because a half-band filter has its weight there and in the centre
// tap; expectDesign tests the even distances separately against the rounding level.
TEST (Oversampler4x, StagesAreThe31And17TapKaiserHalfBandDesigns)
{
    Oversampler4x os;
    os.prepare (64);
    expectDesign (os.stage1, 31, 0.499983f,
                  { { 1, 0.313046f },
                    { 3, -0.091225f },
                    { 5, 0.041537f },
                    { 7, -0.019228f },
                    { 9, 0.008020f },
                    { 11, -0.002734f },
                    { 13, 0.000642f },
                    { 15, -0.000050f } });
    expectDesign (os.stage2, 17, 0.499936f,
                  { { 1, 0.300135f }, { 3, -0.061547f }, { 5, 0.012522f }, { 7, -0.001077f } });
}

// The delay follows from the filter centres, 15 and 8. On the way up the peak lands at 15 * 2 + 8
// = 38 samples of the 4x stream, the way down adds another 38, and 76 / 4 gives 19 input samples.
TEST (Oversampler4x, ImpulseRoundTripIsASymmetricUnitSumPulseCentredOn19Samples)
{
    EXPECT_EQ (Oversampler4x::kRoundTripSamples, 19);
    Oversampler4x os;
    os.prepare (64);
    std::vector<float> in (64, 0.0f), out (64, 0.0f);
    in[0] = 1.0f;
    os.upsample (in.data(), 64);
    os.downsample (out.data(), 64);

    const auto peak = std::max_element (out.begin(), out.end()) - out.begin();
    EXPECT_EQ (peak, 19);
    EXPECT_NEAR (out[19], 0.933f, 0.001f);
    // At k = 19 the pair is out[0] and out[38], the two ends of the response, so the whole pulse
    // is covered.
    for (std::size_t k = 1; k <= 19; ++k)
        EXPECT_NEAR (out[19 - k], out[19 + k], 1e-7f) << k;
    // The response spans twice the delay, samples 0 to 38. From 39 on the impulse has left every
    // history, and the output must be exactly zero rather than merely small.
    for (std::size_t i = 39; i < 64; ++i)
        EXPECT_EQ (out[i], 0.0f) << i;

    double sum = 0.0;
    for (const float v : out)
        sum += static_cast<double> (v);
    EXPECT_NEAR (sum, 1.0, 1e-6);
}

// Tests the way up alone. The first stage's centre tap, 15, counts double in the 4x stream and the
// second stage's 8 is added, which makes 38; the last sample the impulse can reach is 76, well
// inside the 128 written.
TEST (Oversampler4x, UpPathPeaksAtSample38OfTheFourTimesStream)
{
    Oversampler4x os;
    os.prepare (32);
    std::vector<float> in (32, 0.0f);
    in[0] = 1.0f;
    os.upsample (in.data(), 32);
    const auto peak = std::max_element (os.buf4x.begin(), os.buf4x.begin() + 128) - os.buf4x.begin();
    EXPECT_EQ (peak, 38);
    for (std::size_t k = 1; k <= 38; ++k)
        EXPECT_NEAR (os.buf4x[38 - k], os.buf4x[38 + k], 1e-7f) << k;
}

TEST (Oversampler4x, SineRoundTripIsTheInputDelayedBy19Samples)
{
    const double fs = 48000.0, f = 1000.0;
    const std::size_t n = 4096;
    std::vector<float> in (n);
    for (std::size_t i = 0; i < n; ++i)
        in[i] = static_cast<float> (0.8 * std::sin (2.0 * std::numbers::pi * f * static_cast<double> (i) / fs));
    // A clip of 10 is far above the sine's peak of 0.8, so roundTrip's clamp changes nothing and
    // the filters alone are measured.
    const auto out = runSplit (in, { 512 }, 512, 10.0f);
    // Starts past the first 38 outputs, where the filters still overlap the zeros that preceded
    // the signal.
    for (std::size_t i = 64; i < n; ++i)
        ASSERT_NEAR (out[i], in[i - 19], 1e-4f) << i;
}

TEST (Oversampler4x, ConstantComesBackAsTheSameConstantOnceTheHistoriesHaveFilled)
{
    for (const float c : { 1.0f, -0.25f, 0.3f, 1e-3f })
    {
        std::vector<float> in (1000, c);
        const auto out = runSplit (in, { 100 }, 100, 10.0f);
        // The tolerance scales with the constant, two float epsilons of its size: about 7.2e-8 for
        // 0.3 and 2.4e-10 for 1e-3. A fixed tolerance would hardly test the small values.
        for (std::size_t i = 39; i < out.size(); ++i)
            ASSERT_NEAR (out[i], c, std::fabs (c) * 2.0f * std::numeric_limits<float>::epsilon()) << c << " at " << i;
    }
}

// The clip sits at 1.0, below the 1.2 given to noise, so the comparison includes altered samples.
// The prepared size differs as well, 6000 against 512, so the result may depend on neither the
// splits nor the size passed to prepare.
TEST (Oversampler4x, RandomBlockSplitsGiveTheSameOutputAsOneBlock)
{
    const auto input = noise (6000, 1.2f, 5);
    const auto whole = runSplit (input, { 6000 }, 6000, 1.0f);
    for (const uint32_t seed : { 1u, 2u, 3u })
    {
        std::mt19937 rng (seed);
        std::uniform_int_distribution<int32_t> dist (1, 512);
        std::vector<int32_t> sizes (50);
        for (auto& s : sizes)
            s = dist (rng);
        EXPECT_TRUE (sameBits (runSplit (input, sizes, 512, 1.0f), whole)) << seed;
    }
}

TEST (Oversampler4x, BlockOfNWritesExactly4NOversampledAndNOutputSamples)
{
    const float sentinel = 12345.0f;
    Oversampler4x os;
    os.prepare (64);
    const auto in = noise (40, 0.5f, 3);
    // Prepared for 64, buf4x holds 256 samples, while a block of 40 may touch only the first 160.
    // The sentinel is far outside anything noise of 0.5 can produce, so wherever it survives
    // nothing was written.
    std::fill (os.buf4x.begin(), os.buf4x.end(), sentinel);
    os.upsample (in.data(), 40);
    for (std::size_t i = 0; i < 160; ++i)
        ASSERT_NE (os.buf4x[i], sentinel) << i;
    for (std::size_t i = 160; i < os.buf4x.size(); ++i)
        ASSERT_EQ (os.buf4x[i], sentinel) << i;

    std::vector<float> out (64, sentinel);
    // Removes the sentinel from the rest of buf4x, so that a 12345 found in out afterwards can
    // only be the value out was filled with.
    std::fill (os.buf4x.begin() + 160, os.buf4x.end(), 0.0f);
    os.downsample (out.data(), 40);
    for (std::size_t i = 0; i < 40; ++i)
        ASSERT_NE (out[i], sentinel) << i;
    for (std::size_t i = 40; i < 64; ++i)
        ASSERT_EQ (out[i], sentinel) << i;
}

TEST (Oversampler4x, CallsWithZeroSamplesChangeNothing)
{
    Oversampler4x os;
    os.prepare (64);
    const auto in = noise (64, 0.5f, 8);
    std::vector<float> out (64);
    // Fills the histories with real signal first; on an oversampler still full of zeros, a call
    // that wrongly cleared or shifted the lines would go unnoticed.
    roundTrip (os, in.data(), out.data(), 37, 10.0f);

    // The copy serves as a snapshot. It has lines of its own, so the calls below cannot change it
    // along with os.
    const Oversampler4x before = os;
    std::vector<float> untouched (8, 7.0f);
    os.upsample (in.data(), 0);
    os.downsample (untouched.data(), 0);
    // These three lines are what a stage carries from block to block, one for the way up and two
    // for the way down; a shift in any of them would show up in the next block.
    for (const auto* stage : { &os.stage1, &os.stage2 })
    {
        const auto& was = stage == &os.stage1 ? before.stage1 : before.stage2;
        EXPECT_TRUE (sameBits (stage->upLine, was.upLine));
        EXPECT_TRUE (sameBits (stage->downEven, was.downEven));
        EXPECT_TRUE (sameBits (stage->downOdd, was.downOdd));
    }
    EXPECT_TRUE (sameBits (os.buf4x, before.buf4x));
    EXPECT_TRUE (sameBits (untouched, std::vector<float> (8, 7.0f)));
}

// Starts with a different signal from the one compared later, so history left over from it would
// make the used oversampler's output differ from the fresh one's. The loop covers both ways of
// starting over.
TEST (Oversampler4x, ResetOrAnotherPrepareThenTheSameInputMatchesAFreshOversampler)
{
    const auto first = noise (300, 1.0f, 1);
    const auto second = noise (300, 1.0f, 2);

    for (const bool viaPrepare : { false, true })
    {
        SCOPED_TRACE (viaPrepare ? "prepare" : "reset");
        Oversampler4x used;
        used.prepare (128);
        std::vector<float> scratch (300);
        for (int32_t p = 0; p < 300; p += 100)
            roundTrip (used, first.data() + p, scratch.data() + p, 100, 0.7f);
        if (viaPrepare)
            used.prepare (128);
        else
            used.reset();
        // Looks at the histories directly as well. The classification accepts zero of either sign
        // but no subnormal remainder.
        for (const auto* stage : { &used.stage1, &used.stage2 })
            for (const auto* line : { &stage->upLine, &stage->downEven, &stage->downOdd })
                EXPECT_TRUE (
                    std::all_of (line->begin(), line->end(), [] (float v) { return std::fpclassify (v) == FP_ZERO; }));

        Oversampler4x fresh;
        fresh.prepare (128);
        std::vector<float> a (300), b (300);
        for (int32_t p = 0; p < 300; p += 100)
        {
            roundTrip (used, second.data() + p, a.data() + p, 100, 0.7f);
            roundTrip (fresh, second.data() + p, b.data() + p, 100, 0.7f);
        }
        EXPECT_TRUE (sameBits (a, b));
    }
}

// A copy owns its own lines: it must continue from the history it copied, never read or write
// the original's, and the original must go on as if the copy did not exist.
TEST (Oversampler4x, ACopyContinuesFromItsOwnHistoryAndLeavesTheOriginalAlone)
{
    const auto input = noise (400, 0.8f, 5);
    Oversampler4x original;
    original.prepare (100);
    std::vector<float> head (100);
    roundTrip (original, input.data(), head.data(), 100, 0.6f);

    // Kept on the heap so that the copy can be destroyed halfway through the test, before the
    // original continues.
    auto copy = std::make_unique<Oversampler4x> (original);
    std::vector<float> fromCopy (300), fromOriginal (300);
    for (int32_t p = 0; p < 300; p += 100)
        roundTrip (*copy, input.data() + 100 + p, fromCopy.data() + p, 100, 0.6f);
    // This is the pointer's reset, which destroys the copy; it does not call the oversampler's own
    // reset.
    copy.reset(); // the original must not have kept anything of the copy
    for (int32_t p = 0; p < 300; p += 100)
        roundTrip (original, input.data() + 100 + p, fromOriginal.data() + p, 100, 0.6f);

    Oversampler4x straight;
    straight.prepare (100);
    std::vector<float> expected (400);
    for (int32_t p = 0; p < 400; p += 100)
        roundTrip (straight, input.data() + p, expected.data() + p, 100, 0.6f);
    // The straight run handles all 400 samples in the same blocks of 100. Its first 100 match the
    // head played before the copy was made, so the part to compare begins at 100.
    const std::vector<float> tail (expected.begin() + 100, expected.end());
    EXPECT_TRUE (sameBits (fromCopy, tail));
    EXPECT_TRUE (sameBits (fromOriginal, tail));
}

// An owner that builds each block in input() and takes the downsampled result back into it
// must get exactly what upsample and downsample through its own buffers give.
TEST (Oversampler4x, SignalBuiltInTheInputAndResultWrittenBackThereMatchUpsampleBitForBit)
{
    const auto input = noise (500, 0.8f, 9);
    Oversampler4x viaCopy;
    Oversampler4x inPlace;
    viaCopy.prepare (64);
    inPlace.prepare (64);
    std::vector<float> expected (500), got (500), up4x, inPlace4x;
    constexpr int32_t kSizes[] { 1, 17, 64, 32, 5, 63, 2, 40 };
    // The eight sizes add up to 224, so two rounds cover 448 samples, blocks of 1 and 17 follow,
    // and the last is cut from 64 to 34. The mix puts very short blocks beside full ones.
    for (int32_t p = 0, k = 0, n = 0; p < 500; p += n, ++k)
    {
        n = std::min (kSizes[k % 8], 500 - p);
        viaCopy.upsample (input.data() + p, n);
        up4x.assign (viaCopy.buf4x.begin(), viaCopy.buf4x.begin() + 4 * n);
        viaCopy.downsample (expected.data() + p, n);

        std::copy (input.data() + p, input.data() + p + n, inPlace.input());
        inPlace.upsampleInput (n);
        inPlace4x.assign (inPlace.buf4x.begin(), inPlace.buf4x.begin() + 4 * n);
        // Source and result share the object here: the n output samples land where the block was
        // built. They have to be copied out before the next pass overwrites them with new input.
        inPlace.downsample (inPlace.input(), n);
        std::copy (inPlace.input(), inPlace.input() + n, got.data() + p);
        ASSERT_TRUE (sameBits (inPlace4x, up4x)) << p;
    }
    EXPECT_TRUE (sameBits (got, expected));
}

TEST (Oversampler4x, PrepareResizesTheBuffersForTheBlockAndKeepsTheCoefficients)
{
    Oversampler4x os;
    EXPECT_TRUE (os.buf4x.empty());
    EXPECT_TRUE (os.stage1.h.empty());
    EXPECT_EQ (os.stage1.taps, 0);

    struct Row
    {
        int32_t maxBlock;
        std::size_t size4x;
    };
    os.prepare (512);
    // These are copies, not references, so they keep the first design's values while prepare runs
    // again below.
    const auto h1 = os.stage1.h;
    const auto h2 = os.stage2.h;
    // The sizes shrink and grow in turn, down to a single sample, so a buffer that only ever grew
    // would fail. Each expected length is four times the block.
    for (const Row& r : { Row { 512, 2048 }, Row { 64, 256 }, Row { 4096, 16384 }, Row { 1, 4 } })
    {
        os.prepare (r.maxBlock);
        EXPECT_EQ (os.buf4x.size(), r.size4x) << r.maxBlock;
        EXPECT_EQ (os.stage1.half, 15);
        EXPECT_EQ (os.stage2.half, 8);
        EXPECT_TRUE (sameBits (os.stage1.h, h1)) << r.maxBlock;
        EXPECT_TRUE (sameBits (os.stage2.h, h2)) << r.maxBlock;
    }
}

// The filter as first written: a ring of the last N samples of the zero-stuffed (or full) stream
// and one serial multiply-add per tap, newest sample first.
struct ReferenceHalfband
{
    std::vector<float> h;
    // Both rings are as long as the filter and start at zero, which matches an oversampler that
    // has just been prepared. The first holds the zero-stuffed stream, the second the full-rate
    // one.
    std::vector<float> upHistory;
    std::vector<float> downHistory;
    int32_t upPos = 0;
    int32_t downPos = 0;

    explicit ReferenceHalfband (const std::vector<float>& taps)
        : h (taps), upHistory (taps.size(), 0.0f), downHistory (taps.size(), 0.0f)
    {
    }

    float convolve (const std::vector<float>& history, int32_t newest) const
    {
        const auto n = static_cast<int32_t> (h.size());
        float y = 0.0f;
        // The remainder of a negative number is negative in C++, hence the added n. With 31 taps,
        // newest = 2 and k = 5, -3 % 31 gives -3, and adding 31 gives slot 28.
        for (int32_t k = 0; k < n; ++k)
            y += h[static_cast<std::size_t> (k)] * history[static_cast<std::size_t> (((newest - k) % n + n) % n)];
        return y;
    }

    int32_t next (int32_t pos) const { return (pos + 1) % static_cast<int32_t> (h.size()); }

    void upsample (const float* in, float* out, int32_t n)
    {
        for (int32_t i = 0; i < n; ++i)
        {
            upHistory[static_cast<std::size_t> (upPos)] = in[i];
            const float y0 = convolve (upHistory, upPos);
            // Every second sample of the stuffed stream is zero, so an output meets only half of
            // the filter's weight, about 0.5. Doubling the sum restores unit gain, and adding a
            // float to itself rounds nothing.
            out[2 * i] = y0 + y0;
            upPos = next (upPos);
            // The stuffed zero must overwrite the oldest slot; skipping it would leave an old
            // sample in the ring and put the others at the wrong taps.
            upHistory[static_cast<std::size_t> (upPos)] = 0.0f;
            const float y1 = convolve (upHistory, upPos);
            out[2 * i + 1] = y1 + y1;
            upPos = next (upPos);
        }
    }

    // n counts output samples, so 2n are read from in.
    void downsample (const float* in, float* out, int32_t n)
    {
        for (int32_t j = 0; j < n; ++j)
        {
            downHistory[static_cast<std::size_t> (downPos)] = in[2 * j];
            out[j] = convolve (downHistory, downPos);
            downPos = next (downPos);
            // The odd sample enters the ring after the output has been formed, so it counts only
            // towards later outputs. Convolving after it instead would shift the result by half an
            // output sample.
            downHistory[static_cast<std::size_t> (downPos)] = in[2 * j + 1];
            downPos = next (downPos);
        }
    }
};

// The largest difference between two runs, less what the skipped taps could account for,
// in units of the last place of the reference sample (one place at 1.0 counts 1).
float placesApart (const float* a, const float* b, std::size_t n, double skippedShare)
{
    float worst = 0.0f;
    for (std::size_t i = 0; i < n; ++i)
    {
        // Takes off what the skipped taps may explain and stops at zero, so that only rounding
        // differences are counted.
        const double beyond = std::max (0.0, std::fabs (static_cast<double> (a[i]) - b[i]) - skippedShare);
        // The floor keeps the division defined when the reference sample is zero. At a reference
        // of 1.0 a place is about 1.19e-7, so a difference of 2.38e-7 counts as 2.
        const double place =
            std::max (static_cast<double> (std::fabs (b[i])), 1e-30) * std::numeric_limits<float>::epsilon();
        worst = std::max (worst, static_cast<float> (beyond / place));
    }
    return worst;
}

// The most that the taps at even distance from the centre can add to an output of a stage.
double skippedWeight (const vantor::Halfband2x& stage)
{
    double sum = 0.0;
    // With 17 taps and half = 8, d runs from -8 to 8 and the sum takes ±2, ±4, ±6 and ±8; the
    // centre, also even, is left out because it carries about half of the weight.
    for (int32_t k = 0; k < stage.taps; ++k)
        if (const int32_t d = k - stage.half; d != 0 && d % 2 == 0)
            sum += std::fabs (static_cast<double> (stage.h[static_cast<std::size_t> (k)]));
    return sum;
}

// Skipping the stuffed zeros and the design's rounding-level taps, and summing neighbouring
// outputs side by side, may move an output by no more than its last bit or two, in any split.
TEST (Oversampler4x, StaysWithinTheLastBitsOfTheFullRingConvolutionWhateverTheBlockSizes)
{
    Oversampler4x os;
    os.prepare (512);
    ReferenceHalfband ref1 (os.stage1.h);
    ReferenceHalfband ref2 (os.stage2.h);

    std::mt19937 rng (12);
    std::uniform_int_distribution<int32_t> sizes (1, 512);
    const auto input = noise (20000, 2.0f, 13);
    std::vector<float> up2 (1024), up4 (2048), down2 (1024), out (512), expected (512);
    // Twice the weight for the interpolator's unit-gain factor; the input peaks at 2, the 2x
    // stream after the first stage at about 2.5.
    const double skippedUp = 2.0 * (skippedWeight (os.stage1) * 2.0 + skippedWeight (os.stage2) * 2.5);
    // Both ways down start from samples clamped to 0.9, so the skipped taps are weighted by that
    // level. No factor of two applies, since decimation does not double its sums.
    const double skippedDown = skippedWeight (os.stage2) * 0.9 + skippedWeight (os.stage1) * 0.9;
    ASSERT_LT (skippedUp, 1e-15); // the design's rounding level, far below any sample's last bit
    float worstUp = 0.0f;
    float worstDown = 0.0f;
    for (std::size_t p = 0; p < input.size();)
    {
        const int32_t n = std::min<int32_t> (sizes (rng), static_cast<int32_t> (input.size() - p));
        const auto count = static_cast<std::size_t> (n);
        os.upsample (input.data() + p, n);
        ref1.upsample (input.data() + p, up2.data(), n);
        // The second stage works on the first one's output and so takes 2n samples and gives 4n.
        // The way down runs the stages in the opposite order.
        ref2.upsample (up2.data(), up4.data(), 2 * n);
        worstUp = std::max (worstUp, placesApart (os.buf4x.data(), up4.data(), 4 * count, skippedUp));

        // Work on the oversampled block, as the owners do, before the way down; both ways down
        // start from the same samples.
        for (std::size_t j = 0; j < 4 * count; ++j)
            up4[j] = os.buf4x[j] = std::clamp (os.buf4x[j], -0.9f, 0.9f);
        os.downsample (out.data(), n);
        ref2.downsample (up4.data(), down2.data(), 2 * n);
        ref1.downsample (down2.data(), expected.data(), n);
        worstDown = std::max (worstDown, placesApart (out.data(), expected.data(), count, skippedDown));
        p += count;
    }
    EXPECT_LE (worstUp, 2.0f);
    EXPECT_LE (worstDown, 2.0f);
    std::printf ("largest difference from the full convolution: %g places up, %g down\n", static_cast<double> (worstUp),
                 static_cast<double> (worstDown));
}

// The wide kernels sum every output exactly as the baseline's do and only store the sums in
// other layouts; random splits put outputs both in their full-width passes and in the tails
// that the baseline kernels finish.
TEST (Oversampler4x, TheBaselineKernelsGiveTheWideKernelsResultsBitForBit)
{
    // The two sizes give long blocks and blocks of at most 37 samples, so the share handled in the
    // tails varies.
    for (const int32_t maxBlock : { 512, 37 })
    {
        Oversampler4x wide;
        Oversampler4x baseline;
        wide.prepare (maxBlock);
        baseline.prepare (maxBlock);
        // The flag belongs to each stage and has to be cleared on both; otherwise one stage would
        // be compared with itself.
        baseline.stage1.allowWideLanes = false;
        baseline.stage2.allowWideLanes = false;

        std::mt19937 rng (static_cast<std::mt19937::result_type> (maxBlock));
        std::uniform_int_distribution<int32_t> sizes (1, maxBlock);
        const auto input = noise (12000, 1.5f, 21);
        std::vector<float> a (static_cast<std::size_t> (maxBlock)), b (a.size());
        for (std::size_t p = 0; p < input.size();)
        {
            const int32_t n = std::min<int32_t> (sizes (rng), static_cast<int32_t> (input.size() - p));
            const auto count = static_cast<std::size_t> (n);
            wide.upsample (input.data() + p, n);
            baseline.upsample (input.data() + p, n);
            ASSERT_TRUE (sameBits (std::vector<float> (wide.buf4x.begin(), wide.buf4x.begin() + 4 * n),
                                   std::vector<float> (baseline.buf4x.begin(), baseline.buf4x.begin() + 4 * n)))
                << maxBlock << " at " << p;
            // Both ways down get the same clamped samples, so a mismatch after this point comes
            // from the downsampling kernels or their histories.
            for (std::size_t j = 0; j < 4 * count; ++j)
                wide.buf4x[j] = baseline.buf4x[j] = std::clamp (wide.buf4x[j], -0.8f, 0.8f);
            wide.downsample (a.data(), n);
            baseline.downsample (b.data(), n);
            ASSERT_TRUE (
                sameBits (std::vector<float> (a.begin(), a.begin() + n), std::vector<float> (b.begin(), b.begin() + n)))
                << maxBlock << " at " << p;
            p += count;
        }
    }
}

TEST (Oversampler4x, SilenceInGivesExactSilenceWithoutSubnormalsAndLoudInputStaysFinite)
{
    std::vector<float> silence (2048, 0.0f);
    // Neither the block of 333 nor the final one of 50 fills the prepared 512.
    const auto quiet = runSplit (silence, { 333 }, 512, 1.0f);
    EXPECT_TRUE (std::all_of (quiet.begin(), quiet.end(), [] (float v) { return std::fpclassify (v) == FP_ZERO; }));

    // A signal followed by silence: once the histories hold only zeros the output is exact zero.
    auto burst = noise (4096, 1.0f, 6);
    std::fill (burst.begin() + 2048, burst.end(), 0.0f);
    const auto tail = runSplit (burst, { 256 }, 256, 10.0f);
    // The last noise sample is 2047 and reaches output 2085 at the latest, 38 samples on. The
    // check begins at 2087, when both stages have nothing but zeros in their histories.
    for (std::size_t i = 2048 + 39; i < tail.size(); ++i)
        ASSERT_EQ (std::fpclassify (tail[i]), FP_ZERO) << i;

    const auto loud = runSplit (noise (4096, 1e6f, 7), { 512 }, 512, 1e9f);
    EXPECT_TRUE (std::all_of (loud.begin(), loud.end(), [] (float v) { return std::isfinite (v); }));
}
} // namespace
