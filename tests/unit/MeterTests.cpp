/*
 * Drives the level, gain-reduction, activity and band meters with synthetic blocks and compares
 * their readings with closed-form curves or with plain reference code. A test prepares a detector
 * at a sample rate, feeds it blocks, and reads back either the atomics it published or its own
 * state. Prepare has to come first, because the decay and hold lengths follow from the rate. Many
 * tests repeat over a table of rates and block lengths and compute the expected value from the
 * samples elapsed, so a ballistic that depended on block size would fail. Other tests cover empty
 * blocks, views with no channels, non-finite input, and a reset that races a reader on another
 * thread.
 */
#include "TestSignal.h"
#include "dsp/BandAnalyzer.h"
#include "dsp/GrMeter.h"
#include "dsp/LevelMeter.h"
#include "dsp/MeterBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace
{
using vantor::ActivityDetector;
using vantor::AudioView;
using vantor::BandAnalyzer;
using vantor::Biquad;
using vantor::GrMeter;
using vantor::LevelMeter;
using vantor::MeterBlock;
using vantor::test::sameBits;
using vantor::test::WhiteNoise;

constexpr double kPi = 3.14159265358979323846;

// The meters live inside the audio callback: they must own no heap memory and take no lock.
static_assert (std::is_trivially_copyable_v<LevelMeter>);
static_assert (std::is_trivially_copyable_v<GrMeter>);
static_assert (std::is_trivially_copyable_v<ActivityDetector>);
// Plain copying is also what lets the split test clone a running analyzer, filter memory included,
// and use the clone as its reference.
static_assert (std::is_trivially_copyable_v<BandAnalyzer>);

// One pairing of sample rate in hertz and block length in samples. Some pairs divide evenly, such
// as 44100 and 441, and reach exact times; others, such as 44100 and 512, overshoot them.
struct RateBlock
{
    double rate;
    int32_t block;
};

// The block sizes a host may use, at the rates the plug-in runs at.
const RateBlock kRateBlocks[] = {
    { 44100.0, 32 },  { 44100.0, 441 },  { 44100.0, 512 }, { 44100.0, 2048 }, { 48000.0, 32 },    { 48000.0, 64 },
    { 48000.0, 512 }, { 48000.0, 2048 }, { 96000.0, 64 },  { 96000.0, 441 },  { 192000.0, 2048 }, { 22050.0, 441 },
};

// A block of up to two channels held in vectors, viewed the way the chain hands it over.
struct Block
{
    std::vector<float> left;
    std::vector<float> right;
    // The array handed to the view is this member, so the Block must outlive the view made from
    // it.
    float* pointers[2] { nullptr, nullptr };

    explicit Block (int32_t numSamples, float l = 0.0f, float r = 0.0f)
        : left (static_cast<size_t> (numSamples), l), right (static_cast<size_t> (numSamples), r)
    {
    }

    // Pointers are taken here, not at construction, so a copied Block views its own samples.
    AudioView view (int32_t numChannels)
    {
        // Both pointers are set whatever the channel count, so a test can fill a buffer outside
        // the view and show that the meter leaves it alone.
        pointers[0] = left.data();
        pointers[1] = right.data();
        return AudioView { pointers, numChannels, static_cast<int32_t> (left.size()) };
    }
};

// A square wave whose every sample is +-amplitude, so each block's mean square is exact.
Block squareBlock (int32_t numSamples, float amplitude)
{
    Block b (numSamples);
    for (size_t i = 0; i < b.left.size(); ++i)
    {
        // The sign flips every 8 samples: indices 0 to 7 are positive, 8 to 15 negative. The right
        // channel is the mirror image, so both sides share the same peak and mean square.
        const float v = (i / 8) % 2 == 0 ? amplitude : -amplitude;
        b.left[i] = v;
        b.right[i] = -v;
    }
    return b;
}

// Amplitude convention, 20 dB per factor of ten: -24 dB gives about 0.0631 and -0.24 dB about
// 0.9727.
float dbToGain (double db) { return static_cast<float> (std::pow (10.0, db / 20.0)); }

// ---------------------------------------------------------------------------------------------
// LevelMeter

TEST (MeterLevel, FullScalePeakReadsOneAtOnceAndFalls24DbPerSecondWhateverTheBlockSize)
{
    for (const auto& row : kRateBlocks)
    {
        SCOPED_TRACE (testing::Message() << "rate " << row.rate << " block " << row.block);
        LevelMeter meter;
        meter.prepare (row.rate);
        MeterBlock out;

        Block loud = squareBlock (row.block, 1.0f);
        // The meter starts with nothing held, so a reading of exactly 1 after one block shows that
        // the peak rises without any smoothing.
        meter.measure (loud.view (2), out.inPeak, out.inRms);
        EXPECT_EQ (out.inPeak[0].load(), 1.0f);
        EXPECT_EQ (out.inPeak[1].load(), 1.0f);

        Block silence (row.block);
        int64_t silent = 0;
        // Runs for at least one second of audio; the last block may carry the count past it.
        while (silent < static_cast<int64_t> (row.rate))
        {
            meter.measure (silence.view (2), out.inPeak, out.inRms);
            silent += row.block;
            // The expected value comes from the total silence so far, not from the previous
            // reading. With 441 samples at 44.1 kHz each block must lower the peak by 0.24 dB, and
            // 100 of them by 24 dB.
            const double expected = std::pow (10.0, -24.0 * (static_cast<double> (silent) / row.rate) / 20.0);
            // The tolerance is relative because the reading is a product of many rounded factors,
            // up to 1500 of them for 32 samples at 48 kHz.
            ASSERT_NEAR (out.inPeak[0].load(), expected, expected * 5e-4) << "after " << silent << " samples";
            ASSERT_EQ (out.inPeak[1].load(), out.inPeak[0].load());
        }
        // Only a block length that divides the rate stops at exactly one second. 512 samples at
        // 44.1 kHz end at 44544 samples, where the level is already slightly below -24 dB.
        if (static_cast<int64_t> (row.rate) % row.block == 0)
        {
            EXPECT_NEAR (out.inPeak[0].load(), 0.0630957f, 2e-5f); // -24 dB after exactly one second
        }
    }
}

TEST (MeterLevel, PeakHoldRisesToALouderBlockAndKeepsFallingFromAQuieterOne)
{
    LevelMeter meter;
    meter.prepare (48000.0);
    MeterBlock out;
    // 480 samples at 48 kHz last 10 ms, so one block of fall is 0.24 dB, a factor of about 0.9727.
    const float fall = dbToGain (-24.0 * 480.0 / 48000.0);

    // The steps share one meter and depend on their order: each expected hold starts from the one
    // before it. The third is 0.5 x 0.9727 x 0.9727, about 0.473.
    const struct
    {
        float blockPeak;
        float expectedHold;
    } steps[] = {
        { 0.5f, 0.5f },               // rises at once
        { 0.25f, 0.5f * fall },       // a quieter block does not reset the hold
        { 0.0f, 0.5f * fall * fall }, // keeps falling
        { 0.9f, 0.9f },               // a louder one takes over at once
        { 0.9f, 0.9f },               // equal peak holds
    };
    for (const auto& s : steps)
    {
        // The right channel carries the negated level, so equal readings on both sides show that
        // the magnitude is taken.
        Block b (480, s.blockPeak, -s.blockPeak);
        meter.measure (b.view (2), out.inPeak, out.inRms);
        EXPECT_FLOAT_EQ (out.inPeak[0].load(), s.expectedHold);
        EXPECT_FLOAT_EQ (out.inPeak[1].load(), s.expectedHold);
        // The block peak belongs to this block alone. In the second step it is 0.25 while the hold
        // still stands near 0.486.
        EXPECT_EQ (meter.blockPeak[0], s.blockPeak);
        EXPECT_EQ (meter.blockPeak[1], s.blockPeak);
    }
}

TEST (MeterLevel, RmsSettlesWithA300msTimeConstantWhateverTheBlockSize)
{
    constexpr float amplitude = 0.5f;
    for (const auto& row : kRateBlocks)
    {
        SCOPED_TRACE (testing::Message() << "rate " << row.rate << " block " << row.block);
        LevelMeter meter;
        meter.prepare (row.rate);
        MeterBlock out;
        Block signal = squareBlock (row.block, amplitude);
        Block silence (row.block);

        // A run of 1.5 s is five time constants, which takes the mean square to about 99.3 % of
        // its final value.
        int64_t t = 0;
        while (t < static_cast<int64_t> (1.5 * row.rate))
        {
            meter.measure (signal.view (2), out.inPeak, out.inRms);
            t += row.block;
            const double seconds = static_cast<double> (t) / row.rate;
            // The smoothing acts on the mean square and the root is taken afterwards. After 0.3 s
            // the square has reached 63.2 % of 0.25, so the reading is 0.5 x sqrt(0.632), about
            // 0.398.
            const double expected = amplitude * std::sqrt (1.0 - std::exp (-seconds / 0.3));
            ASSERT_NEAR (out.inRms[0].load(), expected, 1e-4) << "after " << t << " samples";
            ASSERT_NEAR (out.inRms[1].load(), expected, 1e-4) << "after " << t << " samples";
        }

        // And it falls with the same time constant: the mean square halves in 0.3 s x ln 2.
        const double settledSquare = static_cast<double> (meter.meanSquare[0]);
        int64_t quiet = 0;
        while (quiet < static_cast<int64_t> (row.rate))
        {
            meter.measure (silence.view (2), out.inPeak, out.inRms);
            quiet += row.block;
            // The decay starts from the square the meter really reached, about 0.248, and not from
            // the ideal 0.25. Because of the root, the displayed level takes 0.6 s to fall by a
            // factor of e.
            const double expected =
                std::sqrt (settledSquare * std::exp (-(static_cast<double> (quiet) / row.rate) / 0.3));
            ASSERT_NEAR (out.inRms[0].load(), expected, 1e-4) << "after " << quiet << " silent samples";
        }
    }
}

TEST (MeterLevel, SteadyFullScaleSineReadsWithinOnePercentOfMinus3DbAfter1point2Seconds)
{
    for (const auto& row : kRateBlocks)
    {
        SCOPED_TRACE (testing::Message() << "rate " << row.rate << " block " << row.block);
        LevelMeter meter;
        meter.prepare (row.rate);
        MeterBlock out;
        Block b (row.block);

        int64_t t = 0;
        // The phase is computed from the running sample count, so the sine continues across block
        // edges. Restarting it in each block would add steps and change the measured power.
        const double w = 2.0 * kPi * 997.0 / row.rate;
        // 1.2 s is four time constants: the mean square reaches 98.2 % of its target, and its root
        // 99.1 %. The reading is then about 0.7006, just inside the one percent allowed below
        // 0.70711.
        while (t < static_cast<int64_t> (std::ceil (1.2 * row.rate)))
        {
            for (int32_t i = 0; i < row.block; ++i)
            {
                const auto v = static_cast<float> (std::sin (w * static_cast<double> (t + i)));
                b.left[static_cast<size_t> (i)] = v;
                b.right[static_cast<size_t> (i)] = v;
            }
            meter.measure (b.view (2), out.inPeak, out.inRms);
            t += row.block;
        }
        EXPECT_NEAR (out.inRms[0].load(), 0.70711f, 0.0070711f);
        EXPECT_NEAR (out.inRms[1].load(), 0.70711f, 0.0070711f);
        EXPECT_LE (out.inRms[0].load(), 0.70711f); // approaches from below
    }
}

TEST (MeterLevel, MonoViewShowsTheLeftReadingsOnBothSidesAndLeavesTheRightBlockPeak)
{
    LevelMeter meter;
    meter.prepare (44100.0);
    MeterBlock out;

    // A stereo block first, with a louder right side, so mono must overwrite the right state.
    Block stereo (256, 0.2f, 0.8f);
    meter.measure (stereo.view (2), out.inPeak, out.inRms);
    ASSERT_FLOAT_EQ (out.inPeak[1].load(), 0.8f);

    // The levels move both ways against the held left peak of 0.2: 0.1 lets it fall, 0.6 raises
    // it, then 0 and 0.3 let it fall again. The sides must agree in both cases.
    const float levels[] = { 0.1f, 0.6f, 0.0f, 0.3f };
    for (float level : levels)
    {
        Block mono (256, level, 99.0f); // the right buffer must not be read
        meter.measure (mono.view (1), out.inPeak, out.inRms);
        // Equality is exact: a right side that decayed from its own earlier 0.8 would differ from
        // the left at once.
        EXPECT_EQ (out.inPeak[1].load(), out.inPeak[0].load()) << "level " << level;
        EXPECT_EQ (out.inRms[1].load(), out.inRms[0].load()) << "level " << level;
        EXPECT_EQ (meter.peakHold[1], meter.peakHold[0]);
        EXPECT_EQ (meter.meanSquare[1], meter.meanSquare[0]);
        EXPECT_EQ (meter.blockPeak[0], level);
        EXPECT_EQ (meter.blockPeak[1], 0.8f); // untouched since the stereo block
    }
}

// The block scan written out for one channel: the largest |x| taken with a strict comparison,
// the squares summed in double in sample order.
struct ReferenceScan
{
    // Stays finite when a sample is not a number, because that comparison is false and the sample
    // is skipped.
    float peak = 0.0f;
    float meanSquare = 0.0f;

    explicit ReferenceScan (const std::vector<float>& x)
    {
        double sum = 0.0;
        for (const float v : x)
        {
            if (std::fabs (v) > peak)
                peak = std::fabs (v);
            // A sample that is not a number does spread through this sum, so the mean square is
            // how the fault shows itself. Widening before the multiplication keeps the product of
            // two floats exact.
            sum += static_cast<double> (v) * static_cast<double> (v);
        }
        // The division is done in double and rounded to float once; rounding earlier could change
        // the last bit. The vector must hold at least one sample.
        meanSquare = static_cast<float> (sum / static_cast<double> (x.size()));
    }
};

TEST (MeterLevel, StereoReadingsMatchThePlainPerChannelScanBitForBit)
{
    struct Row
    {
        const char* name;
        int32_t length;
        float leftScale, rightScale;
        bool nanInRight;
    };
    // Lengths 1 and 37 leave a remainder for a scan that works in groups, while 64 and 512 do not.
    // The scales put the louder side on the left in some rows and on the right in another.
    const Row rows[] = {
        { "one sample", 1, 0.5f, 0.25f, false },
        { "odd block of noise", 37, 0.9f, 0.1f, false },
        { "host block of noise", 512, 0.3f, 1.7f, false },
        { "right silent", 64, 0.7f, 0.0f, false },
        { "not a number in the right channel", 64, 0.7f, 0.4f, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        WhiteNoise draw (1.0f, 7u);
        LevelMeter meter;
        meter.prepare (48000.0);
        std::atomic<float> peaks[2], rms[2];
        // A model of the meter's state that is carried from block to block, so an early mismatch
        // would also show in the later ones.
        float expectedHold[2] { 0.0f, 0.0f }, expectedMean[2] { 0.0f, 0.0f };
        for (int block = 0; block < 3; ++block)
        {
            Block b (row.length);
            for (std::size_t i = 0; i < b.left.size(); ++i)
            {
                b.left[i] = row.leftScale * draw();
                b.right[i] = row.rightScale * draw();
            }
            // Only the middle block is spoiled: the first builds up state that can be lost, and
            // the third shows that the channel recovers.
            if (row.nanInRight && block == 1)
                b.right[b.right.size() / 2] = std::numeric_limits<float>::quiet_NaN();
            meter.measure (b.view (2), peaks, rms);

            const ReferenceScan scans[2] { ReferenceScan (b.left), ReferenceScan (b.right) };
            for (int ch = 0; ch < 2; ++ch)
            {
                const ReferenceScan& r = scans[ch];
                // Uses the meter's own fall factor, so this test checks the form of the update;
                // the decay tests above check the value of the factor.
                expectedHold[ch] = r.peak >= expectedHold[ch] ? r.peak : expectedHold[ch] * meter.peakFall;
                // The order of operations matters, since the result is compared bit by bit. An
                // algebraically equal form such as old x c + new x (1 - c) may round differently.
                expectedMean[ch] = (expectedMean[ch] - r.meanSquare) * meter.rmsCoef + r.meanSquare;
                // A bad value clears the hold and the mean of its own channel together. In the
                // spoiled block the right hold is still finite but drops to 0 along with the mean,
                // while the left side carries on.
                if (! std::isfinite (expectedMean[ch]) || ! std::isfinite (expectedHold[ch]))
                    expectedHold[ch] = expectedMean[ch] = 0.0f;
                // The block peak is outside that clearing: it keeps the largest finite magnitude
                // found in the spoiled block.
                EXPECT_TRUE (sameBits (meter.blockPeak[ch], r.peak)) << "block " << block << " channel " << ch;
                EXPECT_TRUE (sameBits (meter.peakHold[ch], expectedHold[ch])) << "block " << block << " channel " << ch;
                EXPECT_TRUE (sameBits (meter.meanSquare[ch], expectedMean[ch]))
                    << "block " << block << " channel " << ch;
            }
        }
    }
}

TEST (MeterLevel, BlockWithNoSamplesMovesNoReading)
{
    // The bypassed path measures whatever block the host sends, empty ones included.
    LevelMeter meter;
    meter.prepare (48000.0);
    MeterBlock out;
    Block loud = squareBlock (512, 0.7f);
    meter.measure (loud.view (2), out.inPeak, out.inRms);
    const float peak = out.inPeak[0].load();
    const float rms = out.inRms[0].load();

    // With no samples there is no mean to take, since the sum and the count are both 0 and their
    // quotient is not a number.
    Block empty (0);
    // A hundred repeats would turn even a tiny decay per call into a visible difference in the
    // exact comparisons below.
    for (int i = 0; i < 100; ++i)
        meter.measure (empty.view (2), out.inPeak, out.inRms);

    EXPECT_EQ (out.inPeak[0].load(), peak);
    EXPECT_EQ (out.inRms[0].load(), rms);
    EXPECT_TRUE (std::isfinite (out.inRms[1].load()));
}

TEST (MeterLevel, ViewWithNoChannelsMeasuresSilence)
{
    LevelMeter meter;
    meter.prepare (48000.0);
    MeterBlock out;
    Block loud = squareBlock (480, 1.0f);
    meter.measure (loud.view (2), out.inPeak, out.inRms);

    Block none (480, 0.9f, 0.9f); // a view with no channels must not read its buffers
    // The block still lasts 480 samples, so time passes and the held levels decay although no
    // channel is present.
    meter.measure (none.view (0), out.inPeak, out.inRms);
    const float fall = dbToGain (-24.0 * 0.01);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_FLOAT_EQ (out.inPeak[ch].load(), fall);
        // Without channels both block peaks are written as 0. A mono view differs: it leaves the
        // right one at its old value.
        EXPECT_EQ (meter.blockPeak[ch], 0.0f);
        // One 10 ms block of full scale lifts the mean square only to about 0.033, an RMS near
        // 0.18, so it stays well below the peak hold.
        EXPECT_LT (out.inRms[ch].load(), out.inPeak[ch].load());
    }
}

TEST (MeterLevel, SilenceReadsExactlyZeroAndResetForgetsTheHeldLevels)
{
    const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    for (double rate : rates)
    {
        SCOPED_TRACE (testing::Message() << "rate " << rate);
        LevelMeter meter;
        meter.prepare (rate);
        MeterBlock out;
        Block silence (512);
        for (int i = 0; i < 50; ++i)
            meter.measure (silence.view (2), out.inPeak, out.inRms);
        for (int ch = 0; ch < 2; ++ch)
        {
            // The class is checked and not just a small value, so a subnormal left by the
            // smoothing or the root would fail.
            EXPECT_EQ (std::fpclassify (out.inPeak[ch].load()), FP_ZERO);
            EXPECT_EQ (std::fpclassify (out.inRms[ch].load()), FP_ZERO);
        }

        Block loud = squareBlock (512, 1.0f);
        meter.measure (loud.view (2), out.inPeak, out.inRms);
        meter.reset();
        EXPECT_EQ (meter.peakHold[0], 0.0f);
        EXPECT_EQ (meter.meanSquare[1], 0.0f);
        EXPECT_EQ (meter.blockPeak[0], 1.0f); // rewritten by the next measure, not by reset
        // Had reset kept any level, this silent block would publish a decayed remainder of full
        // scale instead of 0.
        meter.measure (silence.view (2), out.inPeak, out.inRms);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (out.inPeak[ch].load(), 0.0f);
            EXPECT_EQ (out.inRms[ch].load(), 0.0f);
        }

        // prepare clears the same state
        meter.measure (loud.view (2), out.inPeak, out.inRms);
        // Preparing again at the same rate must clear as well, so a change of rate is not the
        // condition for it.
        meter.prepare (rate);
        EXPECT_EQ (meter.sampleRate, rate);
        EXPECT_EQ (meter.peakHold[1], 0.0f);
        EXPECT_EQ (meter.meanSquare[0], 0.0f);
    }
}

TEST (MeterLevel, HotSignalsAtEveryRateAndBlockSizeGiveFiniteReadings)
{
    for (const auto& row : kRateBlocks)
    {
        SCOPED_TRACE (testing::Message() << "rate " << row.rate << " block " << row.block);
        LevelMeter meter;
        meter.prepare (row.rate);
        MeterBlock out;
        Block hot = squareBlock (row.block, 4.0f); // +12 dB output gain past the ceiling
        Block silence (row.block);
        for (int i = 0; i < 200; ++i)
        {
            // One hot block in three makes the meter switch between rising and falling throughout
            // the run.
            meter.measure (i % 3 == 0 ? hot.view (2) : silence.view (2), out.inPeak, out.inRms);
            for (int ch = 0; ch < 2; ++ch)
            {
                ASSERT_TRUE (std::isfinite (out.inPeak[ch].load()));
                ASSERT_TRUE (std::isfinite (out.inRms[ch].load()));
                // The mean square cannot exceed 4 x 4 = 16, so the root is at most 4. A higher
                // reading would mean that the smoothing overshoots.
                ASSERT_LE (out.inRms[ch].load(), 4.0f);
                ASSERT_LE (out.inPeak[ch].load(), 4.0f);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// GrMeter

TEST (MeterGr, SixDbReductionReadsAtOnceThenFalls40DbPerSecondWhateverTheBlockSize)
{
    for (const auto& row : kRateBlocks)
    {
        SCOPED_TRACE (testing::Message() << "rate " << row.rate << " block " << row.block);
        GrMeter meter;
        meter.prepare (row.rate);
        std::atomic<float> out { 0.0f };

        // Reduction is passed as a positive number of decibels, and the block length tells the
        // meter how much time the call covers.
        meter.update (6.0f, row.block, out);
        EXPECT_EQ (out.load(), 6.0f);

        int64_t t = 0;
        while (t < static_cast<int64_t> (0.2 * row.rate))
        {
            meter.update (0.0f, row.block, out);
            t += row.block;
            // The fall is linear in decibels: from 6 dB, 0.1 s takes away 4 dB and leaves 2, and
            // 0.15 s reaches 0, where it stops.
            const double expected = std::max (6.0 - 40.0 * static_cast<double> (t) / row.rate, 0.0);
            ASSERT_NEAR (out.load(), expected, 1e-4) << "after " << t << " samples";
            ASSERT_GE (out.load(), 0.0f);
            const auto at100ms = static_cast<int64_t> (std::lround (0.1 * row.rate));
            const auto at150ms = static_cast<int64_t> (std::lround (0.15 * row.rate));
            // Checked only where a block edge falls on 100 ms, for example after 10 blocks of 441
            // at 44.1 kHz. With 512 samples the count skips over it.
            if (t == at100ms)
            {
                EXPECT_NEAR (out.load(), 2.0f, 1e-4f);
            }
            if (t >= at150ms)
            {
                EXPECT_NEAR (out.load(), 0.0f, 1e-4f);
            }
            // Rounding may leave a trace above 0 at 150 ms itself. One block later the fall has
            // gone past 0 and been limited, so equality can be exact.
            if (t >= at150ms + row.block)
            {
                EXPECT_EQ (out.load(), 0.0f); // settled on the current reduction
            }
        }
    }
}

TEST (MeterGr, ReadingNeverFallsBelowTheCurrentReductionAndRisesAtOnce)
{
    GrMeter meter;
    meter.prepare (48000.0);
    std::atomic<float> out { 0.0f };
    // 480 samples at 48 kHz = 10 ms = 0.4 dB of fall.
    const struct
    {
        float grDb;
        float expected;
    } steps[] = {
        { 10.0f, 10.0f }, { 4.0f, 9.6f }, { 4.0f, 9.2f }, { 9.5f, 9.5f },     { 9.3f, 9.3f },
        { 9.3f, 9.3f },   { 0.0f, 8.9f }, { 8.8f, 8.8f }, { 180.0f, 180.0f }, { 0.0f, 179.6f },
    };
    for (const auto& s : steps)
    {
        meter.update (s.grDb, 480, out);
        EXPECT_NEAR (out.load(), s.expected, 1e-4f) << "input " << s.grDb;
        // The published value and the stored hold must be the same number, since the next fall
        // starts from the stored one.
        EXPECT_EQ (meter.held, out.load());
    }

    // The reading starts at 179.6, so it needs about 439 blocks of 0.4 dB to come down to 4; the
    // rest show that it stays there exactly.
    for (int i = 0; i < 1000; ++i)
        meter.update (4.0f, 480, out);
    EXPECT_EQ (out.load(), 4.0f);

    meter.prepare (44100.0);
    EXPECT_EQ (meter.held, 0.0f);
    // Puts a value into the hold first, so that the reset has something to clear.
    meter.update (3.0f, 441, out);
    meter.reset();
    EXPECT_EQ (meter.held, 0.0f);
}

TEST (MeterGr, NonFiniteReductionNeverReachesTheReading)
{
    GrMeter meter;
    meter.prepare (48000.0);
    std::atomic<float> out { 0.0f };
    meter.update (3.0f, 480, out);
    // The block counts as one without reduction: the hold falls by its usual 0.4 dB, from 3.0 to
    // 2.6.
    meter.update (std::numeric_limits<float>::quiet_NaN(), 480, out);
    EXPECT_NEAR (out.load(), 2.6f, 1e-5f);
}

// ---------------------------------------------------------------------------------------------
// Activity flag

TEST (MeterActivity, HoldIsTheIntegerPartOfAQuarterSecondAndThresholdIsMinus70Dbfs)
{
    // The fraction is cut off, not rounded: 22050 / 4 is 5512.5 and gives 5512, and 11025 / 4 is
    // 2756.25 and gives 2756.
    const struct
    {
        double rate;
        int32_t hold;
    } rows[] = {
        { 22050.0, 5512 },  { 44100.0, 11025 },  { 48000.0, 12000 }, { 88200.0, 22050 },
        { 96000.0, 24000 }, { 192000.0, 48000 }, { 11025.0, 2756 },
    };
    for (const auto& row : rows)
    {
        ActivityDetector detector;
        detector.prepare (row.rate);
        EXPECT_EQ (detector.activityHoldSamples, row.hold) << "rate " << row.rate;
        // Exact equality pins the threshold to the float nearest this double result; the check at
        // the exact threshold further down relies on it.
        EXPECT_EQ (detector.activityThreshold, static_cast<float> (std::pow (10.0, -70.0 / 20.0)));
        EXPECT_NEAR (detector.activityThreshold, 0.000316228f, 1e-9f);
        EXPECT_EQ (detector.activityCounter, 0);
    }
}

TEST (MeterActivity, OneLoudBlockKeepsTheFlagUpUntilAQuarterSecondOfFurtherAudio)
{
    for (const auto& row : kRateBlocks)
    {
        SCOPED_TRACE (testing::Message() << "rate " << row.rate << " block " << row.block);
        ActivityDetector detector;
        detector.prepare (row.rate);
        const auto hold = static_cast<int64_t> (0.25 * row.rate);

        // A loud block sets the full hold and uses none of it, so the quarter second starts after
        // its last sample.
        ASSERT_TRUE (detector.update (0.5f, row.block));
        int64_t quiet = 0;
        while (true)
        {
            const bool active = detector.update (0.0f, row.block);
            quiet += row.block;
            // The flag drops in the block that completes the hold. At 48 kHz with 512 samples, 23
            // quiet blocks make 11776 samples and it stays up; the 24th makes 12288, past 12000,
            // and returns false.
            if (quiet < hold)
                ASSERT_TRUE (active) << "after " << quiet << " quiet samples";
            else
            {
                ASSERT_FALSE (active) << "after " << quiet << " quiet samples";
                break;
            }
        }
        // The last block usually overshoots the hold, so the counter must stop at 0 and not go
        // negative.
        EXPECT_EQ (detector.activityCounter, 0);
        EXPECT_FALSE (detector.update (0.0f, row.block));
    }
}

TEST (MeterActivity, OnlyPeaksAboveMinus70DbfsCount)
{
    const auto threshold = static_cast<float> (std::pow (10.0, -3.5));
    // The rows around the threshold are one float step apart, which tells a strict comparison from
    // one that includes equality.
    const struct
    {
        float peak;
        bool active;
    } rows[] = {
        { 0.0f, false },
        { threshold, false }, // at the threshold is not above it
        { dbToGain (-71.0), false },
        { std::nextafter (threshold, 1.0f), true },
        { dbToGain (-69.0), true },
        { 1.0f, true },
    };
    for (const auto& row : rows)
    {
        ActivityDetector detector;
        detector.prepare (48000.0);
        // Stops the test if the two thresholds differ by even one bit, because the neighbouring
        // rows would then prove nothing.
        ASSERT_EQ (detector.activityThreshold, threshold);
        bool active = false;
        // 100 blocks of 512 are 51200 samples, over four times the hold of 12000, so the answer is
        // the settled one and not the tail of an earlier block.
        for (int i = 0; i < 100; ++i)
            active = detector.update (row.peak, 512);
        EXPECT_EQ (active, row.active) << "peak " << row.peak;
    }
}

TEST (MeterActivity, EmptyBlocksDoNotCountTheHoldDown)
{
    ActivityDetector detector;
    detector.prepare (48000.0);
    ASSERT_TRUE (detector.update (1.0f, 512));
    for (int i = 0; i < 100000; ++i)
        ASSERT_TRUE (detector.update (0.0f, 0));
    // Still the whole quarter second: neither the loud block nor the 100000 empty ones took
    // anything from it.
    EXPECT_EQ (detector.activityCounter, 12000);

    detector.reset();
    EXPECT_EQ (detector.activityCounter, 0);
    // A single quiet sample is enough to show the flag is down, as no hold survives the reset.
    EXPECT_FALSE (detector.update (0.0f, 1));
}

TEST (MeterActivity, BlockPeakOfTheInputMeterCoversOnlyTheViewsChannels)
{
    LevelMeter meter;
    meter.prepare (48000.0);
    MeterBlock out;
    // The louder side is negative and on the right, so both the magnitude and the second channel
    // must be taken into account to get 0.5.
    Block stereo (64, 0.0f, -0.5f);
    meter.measure (stereo.view (2), out.inPeak, out.inRms);
    EXPECT_EQ (meter.largestBlockPeak (2), 0.5f);

    // A later mono block leaves the right block peak stale; it must not keep the flag up.
    Block mono (64, 0.0f, 0.0f);
    meter.measure (mono.view (1), out.inPeak, out.inRms);
    EXPECT_EQ (meter.blockPeak[1], 0.5f);
    EXPECT_EQ (meter.largestBlockPeak (1), 0.0f);
    // No channels means no peak, even though the right side still holds 0.5.
    EXPECT_EQ (meter.largestBlockPeak (0), 0.0f);

    Block left (64, -0.25f, 0.0f);
    meter.measure (left.view (2), out.inPeak, out.inRms);
    EXPECT_EQ (meter.largestBlockPeak (2), 0.25f);
}

// ---------------------------------------------------------------------------------------------
// MeterBlock

void fillAll (MeterBlock& m, float base)
{
    // Gives each float field its own value, from base + 1 up to base + 16. Even with base 0 none
    // of them is zero, so a field missed by a reset stands out.
    for (int ch = 0; ch < 2; ++ch)
    {
        m.inPeak[ch].store (base + 1.0f + static_cast<float> (ch));
        m.inRms[ch].store (base + 3.0f + static_cast<float> (ch));
        m.outPeak[ch].store (base + 5.0f + static_cast<float> (ch));
        m.outRms[ch].store (base + 7.0f + static_cast<float> (ch));
    }
    m.limGr.store (base + 9.0f);
    m.chrGr.store (base + 10.0f);
    for (int b = 0; b < 3; ++b)
    {
        m.bandGr[b].store (base + 11.0f + static_cast<float> (b));
        m.bands[b].store (base + 14.0f + static_cast<float> (b));
    }
    m.active.store (true);
}

TEST (MeterBlock, StartsAtZeroAndResetClearsEveryValue)
{
    MeterBlock m;
    // The first pass checks a newly built block, then fills and resets it; the second pass runs
    // the same checks on the result of that reset.
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE (pass == 0 ? "constructed" : "after reset");
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (m.inPeak[ch].load(), 0.0f);
            EXPECT_EQ (m.inRms[ch].load(), 0.0f);
            EXPECT_EQ (m.outPeak[ch].load(), 0.0f);
            EXPECT_EQ (m.outRms[ch].load(), 0.0f);
        }
        EXPECT_EQ (m.limGr.load(), 0.0f);
        EXPECT_EQ (m.chrGr.load(), 0.0f);
        for (int b = 0; b < 3; ++b)
        {
            EXPECT_EQ (m.bandGr[b].load(), 0.0f);
            EXPECT_EQ (m.bands[b].load(), 0.0f);
        }
        EXPECT_FALSE (m.active.load());
        fillAll (m, 0.0f);
        m.reset();
    }
}

// Reset runs in the prepare call while the editor may be reading: a reader that sees a field
// cleared must see every field cleared before it. Reading in the reverse of the clearing order,
// a cleared field followed by a stale one is the fault.
TEST (MeterBlock, ReaderThatSeesALaterFieldClearedSeesEveryEarlierOneCleared)
{
    // The outcome depends on how the two threads interleave, so the race is repeated with a newly
    // filled block each round. One quiet round says little about the order.
    for (int round = 0; round < 300; ++round)
    {
        MeterBlock m;
        fillAll (m, 100.0f);
        std::atomic<bool> go { false };
        std::thread writer (
            [&]
            {
                // The writer spins until it is released, so the time needed to start the thread
                // does not let the reset run before the reader is ready.
                while (! go.load())
                {
                }
                m.reset();
            });

        bool sawFault = false;
        go.store (true);
        // Many passes over the fields raise the chance that one of them overlaps the reset while
        // it is halfway.
        for (int attempt = 0; attempt < 2000 && ! sawFault; ++attempt)
        {
            // Reverse order of reset(): active, then bands/bandGr 2..0, chrGr, limGr, channels 1..0.
            std::array<float, 17> seen {};
            size_t k = 0;
            // The flag becomes 1 or 0 so that one limit of 0.5 fits it and the filled floats
            // alike. The 17 slots are this flag, six band values, two reductions and eight channel
            // values.
            seen[k++] = m.active.load() ? 1.0f : 0.0f;
            for (int b = 2; b >= 0; --b)
            {
                seen[k++] = m.bands[b].load();
                seen[k++] = m.bandGr[b].load();
            }
            seen[k++] = m.chrGr.load();
            seen[k++] = m.limGr.load();
            for (int ch = 1; ch >= 0; --ch)
            {
                seen[k++] = m.outRms[ch].load();
                seen[k++] = m.outPeak[ch].load();
                seen[k++] = m.inRms[ch].load();
                seen[k++] = m.inPeak[ch].load();
            }
            // Once a cleared value has been seen, everything after it must be cleared too. The
            // sequence 1, 114, 0, 0 is a reset in progress; 0, 0, 114 means a later field was
            // cleared before an earlier one.
            bool clearedSoFar = false;
            for (float v : seen)
            {
                if (v < 0.5f) // filled values are all 100 or more
                    clearedSoFar = true;
                else if (clearedSoFar)
                    sawFault = true;
            }
        }
        // The thread uses the block and the start flag by reference, so it must end before they go
        // out of scope, and before the assertion below can leave the test.
        writer.join();
        ASSERT_FALSE (sawFault) << "round " << round;
    }
}
// ---------------------------------------------------------------------------------------------
// BandAnalyzer

// Magnitude of the bilinear Butterworth-like sections (Q 0.707) at f, from the analogue
// prototype at the prewarped frequency: independent of the filter code.
double lowPassGain (double f, double corner, double rate)
{
    // Frequency relative to the corner, both bent by the tangent as the bilinear transform does.
    // At the corner w is 1 and the gain equals q, 0.707. The frequency must stay below half the
    // rate.
    const double w = std::tan (kPi * f / rate) / std::tan (kPi * corner / rate);
    const double q = 0.707;
    return 1.0 / std::sqrt ((1.0 - w * w) * (1.0 - w * w) + (w / q) * (w / q));
}

double highPassGain (double f, double corner, double rate)
{
    const double w = std::tan (kPi * f / rate) / std::tan (kPi * corner / rate);
    // Both responses share a denominator and the high-pass numerator is w squared, so at the
    // corner this also gives 0.707.
    return w * w * lowPassGain (f, corner, rate);
}

// Feeds a sine of the given amplitude in blocks; returns the three published levels.
struct ToneFeed
{
    BandAnalyzer analyzer;
    MeterBlock out;
    double rate;
    // Samples fed so far. It is kept between runs, so a second call at the same frequency
    // continues the phase.
    int64_t t = 0;

    explicit ToneFeed (double sampleRate) : rate (sampleRate) { analyzer.prepare (sampleRate); }

    void run (double freq, float amplitude, int32_t block, double seconds, int32_t channels = 2)
    {
        Block b (block);
        // The end is counted from the current position, and whole blocks are fed, so a run may
        // last up to one block less one sample longer than asked.
        const auto end = t + static_cast<int64_t> (std::lround (seconds * rate));
        const double w = 2.0 * kPi * freq / rate;
        while (t < end)
        {
            for (int32_t i = 0; i < block; ++i)
            {
                // The offset of an eighth of a turn makes a tone at a quarter of the rate take
                // values of equal size: with amplitude 0.5 they are about +-0.354.
                const auto v = static_cast<float> (amplitude * std::sin (w * static_cast<double> (t + i) + 0.25 * kPi));
                b.left[static_cast<size_t> (i)] = v;
                b.right[static_cast<size_t> (i)] = v;
            }
            analyzer.analyse (b.view (channels), out.bands);
            t += block;
        }
    }

    float band (int i) const { return out.bands[i].load(); }
};

TEST (MeterBands, LowMidAndHighTonesLandInTheirBandAtTheDesignedLevel)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const struct
    {
        double freq;
        int dominant;
    } tones[] = { { 100.0, 0 }, { 1000.0, 1 }, { 10000.0, 2 } };
    for (double rate : rates)
    {
        for (const auto& tone : tones)
        {
            SCOPED_TRACE (testing::Message() << "rate " << rate << " tone " << tone.freq);
            // A block of a hundredth of a second holds whole periods of every tone, so each
            // block's RMS is exact once the filters have settled.
            const auto block = static_cast<int32_t> (rate / 100.0);
            ToneFeed feed (rate);
            // One second leaves the filters and the level smoothing time to settle, so the reading
            // can be compared with the design gain alone.
            feed.run (tone.freq, 0.5f, block, 1.0);

            const double rms = 0.5 / std::sqrt (2.0);
            // The middle band passes through two filters in series, so its gain is the product of
            // both.
            const double expected[3] = {
                rms * lowPassGain (tone.freq, 200.0, rate),
                rms * highPassGain (tone.freq, 200.0, rate) * lowPassGain (tone.freq, 4000.0, rate),
                rms * highPassGain (tone.freq, 4000.0, rate),
            };
            for (int b = 0; b < 3; ++b)
            {
                // Deep in a stop band the single-precision coefficients set the floor, not the design.
                EXPECT_NEAR (feed.band (b), expected[b], 0.005 * expected[b] + 2e-5) << "band " << b;
                if (b != tone.dominant)
                {
                    EXPECT_GT (feed.band (tone.dominant), 3.0f * feed.band (b)) << "band " << b;
                }
            }
        }
    }
}

TEST (MeterBands, TonesLandInTheirBandWhateverTheBlockSize)
{
    const struct
    {
        double freq;
        int dominant;
    } tones[] = { { 100.0, 0 }, { 1000.0, 1 }, { 10000.0, 2 } };
    for (const auto& row : kRateBlocks)
    {
        for (const auto& tone : tones)
        {
            SCOPED_TRACE (testing::Message() << "rate " << row.rate << " block " << row.block << " tone " << tone.freq);
            ToneFeed feed (row.rate);
            // Short blocks hold only part of a period: 32 samples at 44.1 kHz last 0.73 ms,
            // against 10 ms for the 100 Hz tone. The reading then ripples, so only the ratio
            // between bands is checked.
            feed.run (tone.freq, 1.0f, row.block, 0.5);
            for (int b = 0; b < 3; ++b)
            {
                ASSERT_TRUE (std::isfinite (feed.band (b)));
                if (b != tone.dominant)
                {
                    EXPECT_GT (feed.band (tone.dominant), 3.0f * feed.band (b)) << "band " << b;
                }
            }
        }
    }
}

TEST (MeterBands, LevelsRiseWith25msAttackAndFallWith160msReleaseWhateverTheBlockSize)
{
    // A quarter-rate tone: every block size below holds whole periods, so the block RMS is the
    // same in every block and only the ballistics shape the reading.
    const RateBlock rows[] = {
        { 44100.0, 32 },  { 44100.0, 512 },  { 48000.0, 32 }, { 48000.0, 64 },
        { 48000.0, 480 }, { 48000.0, 2048 }, { 96000.0, 64 }, { 96000.0, 1024 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "rate " << row.rate << " block " << row.block);
        // A quarter of the rate lies above the 4 kHz corner at each of these rates, so the high
        // band is the one to watch.
        const double freq = row.rate / 4.0;
        ToneFeed settled (row.rate);
        settled.run (freq, 0.5f, row.block, 1.0);
        const double target = settled.band (2);
        // The measured target is tied to the design gain first; otherwise a wrong settled level
        // would pass the relative checks below.
        ASSERT_NEAR (target, 0.5 / std::sqrt (2.0) * highPassGain (freq, 4000.0, row.rate), 1e-3);

        ToneFeed feed (row.rate);
        Block tone (row.block);
        Block silence (row.block);
        for (size_t i = 0; i < tone.left.size(); ++i)
        {
            // The pattern repeats every 4 samples and the block lengths are multiples of 4, so the
            // same buffer can be sent again and again without a break in the tone.
            const auto v = static_cast<float> (0.5 * std::sin (0.5 * kPi * static_cast<double> (i) + 0.25 * kPi));
            tone.left[i] = v;
            tone.right[i] = v;
        }
        int64_t t = 0;
        while (t < static_cast<int64_t> (0.1 * row.rate))
        {
            feed.analyzer.analyse (tone.view (2), feed.out.bands);
            t += row.block;
            const double seconds = static_cast<double> (t) / row.rate;
            // The first 5 ms are left out, since the filter's own start-up still shapes the block
            // level there.
            if (seconds >= 0.005)
            {
                // After 25 ms the level itself, not its square, has covered 63.2 % of the way. The
                // allowed error is 2 % of the target.
                ASSERT_NEAR (feed.band (2), target * (1.0 - std::exp (-seconds / 0.025)), 0.02 * target)
                    << "after " << t << " samples of tone";
            }
        }
        // Run on to the settled level, then stop.
        while (t < static_cast<int64_t> (row.rate))
        {
            feed.analyzer.analyse (tone.view (2), feed.out.bands);
            t += row.block;
        }
        const double start = feed.band (2);
        int64_t quiet = 0;
        while (quiet < static_cast<int64_t> (0.5 * row.rate))
        {
            feed.analyzer.analyse (silence.view (2), feed.out.bands);
            quiet += row.block;
            const double seconds = static_cast<double> (quiet) / row.rate;
            if (seconds >= 0.005)
            {
                // The fall is measured from the level reached just before the tone stopped; after
                // 160 ms 36.8 % of it is left.
                ASSERT_NEAR (feed.band (2), start * std::exp (-seconds / 0.16), 0.02 * start)
                    << "after " << quiet << " silent samples";
            }
        }
    }
}

// The splits written out sample by sample: the channel average through the 200 Hz low-pass, the
// 200 Hz high-pass then the 4 kHz low-pass, and the 4 kHz high-pass, squares summed in double.
void referenceSplits (BandAnalyzer& a, vantor::ConstAudioView view, double* sum)
{
    // The view must have at least one channel, because the left one is read directly and the count
    // is used as a divisor.
    for (int32_t i = 0; i < view.numSamples; ++i)
    {
        float x = view.channels[0][i];
        for (int32_t ch = 1; ch < view.numChannels; ++ch)
            x += view.channels[ch][i];
        // Multiplying by the reciprocal after the sum is part of the reference; for two channels
        // (0.6 + 0.2) x 0.5 is 0.4.
        x *= 1.0f / static_cast<float> (view.numChannels);
        // The average is a single signal, so only filter slot 0 is used, whatever the number of
        // channels.
        const float low = a.lowPass200.processSample (x, 0);
        const float mid = a.lowPass4k.processSample (a.highPass200.processSample (x, 0), 0);
        const float high = a.highPass4k.processSample (x, 0);
        // Adds to what the caller passes in, so the three sums must start at 0.
        sum[0] += static_cast<double> (low) * static_cast<double> (low);
        sum[1] += static_cast<double> (mid) * static_cast<double> (mid);
        sum[2] += static_cast<double> (high) * static_cast<double> (high);
    }
}

bool sameFilterState (const Biquad& a, const Biquad& b)
{
    // Compares the whole memory of both delay arrays, so a difference between 0 and -0, or in a
    // slot that should be idle, counts as well. Coefficients are not compared.
    return std::memcmp (a.z1, b.z1, sizeof a.z1) == 0 && std::memcmp (a.z2, b.z2, sizeof a.z2) == 0;
}

TEST (MeterBands, SplitsMatchTheSampleBySampleFormBitForBitInSumsAndFilterStates)
{
    for (const int32_t channels : { 1, 2 })
        for (const int32_t length : { 1, 2, 63, 512 })
        {
            SCOPED_TRACE (std::to_string (channels) + " channels, " + std::to_string (length) + " samples");
            BandAnalyzer analyzer;
            analyzer.prepare (44100.0);
            WhiteNoise draw (1.0f, static_cast<uint32_t> (length));
            for (int block = 0; block < 3; ++block)
            {
                Block b (length);
                for (std::size_t i = 0; i < b.left.size(); ++i)
                {
                    b.left[i] = draw();
                    b.right[i] = 0.3f * draw();
                }
                // The clone is made before either side has seen the block, so both start from the
                // same filter memory. The analyzer then carries its state on, and later blocks
                // start from non-zero memory.
                BandAnalyzer reference = analyzer;
                double want[3] { 0.0, 0.0, 0.0 }, got[3] { 0.0, 0.0, 0.0 };
                referenceSplits (reference, b.view (channels), want);
                analyzer.splitAndSum (b.view (channels), got);
                // The doubles are compared as bytes: a sum taken in another order could agree to
                // many digits and still fail.
                EXPECT_EQ (0, std::memcmp (want, got, sizeof want)) << "block " << block;
                EXPECT_TRUE (sameFilterState (analyzer.lowPass200, reference.lowPass200));
                EXPECT_TRUE (sameFilterState (analyzer.highPass200, reference.highPass200));
                EXPECT_TRUE (sameFilterState (analyzer.lowPass4k, reference.lowPass4k));
                EXPECT_TRUE (sameFilterState (analyzer.highPass4k, reference.highPass4k));
            }
        }
}

TEST (MeterBands, AnalysesTheChannelAverage)
{
    const struct
    {
        const char* name;
        int32_t channels;
        float rightSign;
        double expectedScale; // relative to the mono reading
    } rows[] = {
        { "identical stereo", 2, 1.0f, 1.0 },
        { "opposite stereo", 2, -1.0f, 0.0 },
    };
    // Half a second in blocks of 480 makes 50 blocks, each with ten whole periods of 1 kHz. The
    // stereo runs below use the same samples.
    ToneFeed mono (48000.0);
    mono.run (1000.0, 0.5f, 480, 0.5, 1);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        BandAnalyzer analyzer;
        analyzer.prepare (48000.0);
        MeterBlock out;
        Block b (480);
        for (int64_t t = 0; t < 24000; t += 480)
        {
            for (size_t i = 0; i < b.left.size(); ++i)
            {
                const auto v = static_cast<float> (
                    0.5
                    * std::sin (2.0 * kPi * 1000.0 * static_cast<double> (t + static_cast<int64_t> (i)) / 48000.0
                                + 0.25 * kPi));
                b.left[i] = v;
                // With sign 1 the average of the two sides is the mono sample itself; with -1 it
                // is 0, so the bands must read nothing although both channels are loud.
                b.right[i] = row.rightSign * v;
            }
            analyzer.analyse (b.view (row.channels), out.bands);
        }
        for (int band = 0; band < 3; ++band)
        {
            EXPECT_NEAR (out.bands[band].load(), mono.band (band) * row.expectedScale, 1e-6) << "band " << band;
        }
    }
}

TEST (MeterBands, EmptyBlocksChangeNothingAndSilenceReadsExactlyZero)
{
    const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    for (double rate : rates)
    {
        SCOPED_TRACE (testing::Message() << "rate " << rate);
        BandAnalyzer analyzer;
        analyzer.prepare (rate);
        MeterBlock out;
        Block silence (512);
        for (int i = 0; i < 50; ++i)
            analyzer.analyse (silence.view (2), out.bands);
        for (int b = 0; b < 3; ++b)
        {
            EXPECT_EQ (std::fpclassify (out.bands[b].load()), FP_ZERO);
        }

        ToneFeed feed (rate);
        feed.run (100.0, 0.5f, 512, 0.2);
        const float before[3] = { feed.band (0), feed.band (1), feed.band (2) };
        // A copy of the levels and filter memory taken while they are non-zero, so any movement in
        // the two calls below can be seen.
        const BandAnalyzer saved = feed.analyzer;
        Block empty (0);
        feed.analyzer.analyse (empty.view (2), feed.out.bands);
        Block some (512);
        // This block has samples but no channels. Averaging it would divide by a channel count of
        // 0, so it has to be ignored like an empty one.
        feed.analyzer.analyse (some.view (0), feed.out.bands);
        for (int b = 0; b < 3; ++b)
        {
            EXPECT_EQ (feed.band (b), before[b]);
            EXPECT_EQ (feed.analyzer.level[b], saved.level[b]);
        }
        // The filter memory must stand still too: feeding silence instead of skipping the call
        // would change it and shift the next real block.
        EXPECT_EQ (feed.analyzer.lowPass200.z1[0], saved.lowPass200.z1[0]);
        EXPECT_EQ (feed.analyzer.highPass4k.z2[0], saved.highPass4k.z2[0]);

        // Reset forgets the levels and the filter memory: the next silent block reads 0.
        feed.analyzer.reset();
        // A trace of filter memory would ring on into this silent block and give a level above 0.
        feed.analyzer.analyse (silence.view (2), feed.out.bands);
        for (int b = 0; b < 3; ++b)
        {
            EXPECT_EQ (feed.band (b), 0.0f) << "band " << b;
        }
    }
}

TEST (MeterBands, PrepareDesignsTheFourSplitsAtTheRateAndKeepsNoOldState)
{
    BandAnalyzer analyzer;
    EXPECT_EQ (analyzer.sampleRate, 48000.0);
    EXPECT_EQ (analyzer.lowPass200.b0, 1.0f); // identity until prepared
    EXPECT_EQ (analyzer.highPass4k.a1, 0.0f);

    ToneFeed feed (44100.0);
    // Loads the levels and filters with a strong 3 kHz tone, so that preparing at another rate has
    // old state to remove.
    feed.run (3000.0, 1.0f, 441, 0.2);
    feed.analyzer.prepare (96000.0);
    EXPECT_EQ (feed.analyzer.sampleRate, 96000.0);
    for (int b = 0; b < 3; ++b)
    {
        EXPECT_EQ (feed.analyzer.level[b], 0.0f);
    }
    EXPECT_EQ (feed.analyzer.lowPass4k.z1[0], 0.0f);
    EXPECT_EQ (feed.analyzer.highPass200.z2[0], 0.0f);

    // DC passes the low split fully and the high split not at all.
    const struct
    {
        const Biquad* filter;
        double dcGain;
    } rows[] = {
        { &feed.analyzer.lowPass200, 1.0 },
        { &feed.analyzer.lowPass4k, 1.0 },
        { &feed.analyzer.highPass200, 0.0 },
        { &feed.analyzer.highPass4k, 0.0 },
    };
    for (const auto& row : rows)
    {
        const auto* f = row.filter;
        // The gain of a second-order section at 0 Hz, where each delay equals 1. It is worked out
        // in double because the sums nearly cancel for a 200 Hz corner at 96 kHz.
        const double dc = (static_cast<double> (f->b0) + f->b1 + f->b2) / (1.0 + f->a1 + f->a2);
        EXPECT_NEAR (dc, row.dcGain, 1e-3);
    }
}

TEST (MeterBands, HotNoiseAtEveryRateAndBlockSizeGivesFiniteLevels)
{
    for (const auto& row : kRateBlocks)
    {
        SCOPED_TRACE (testing::Message() << "rate " << row.rate << " block " << row.block);
        BandAnalyzer analyzer;
        analyzer.prepare (row.rate);
        MeterBlock out;
        Block b (row.block);
        // Restarting the seed for each row gives them the same noise sequence, so a failure can be
        // repeated.
        uint32_t seed = 12345u;
        for (int k = 0; k < 100; ++k)
        {
            for (size_t i = 0; i < b.left.size(); ++i)
            {
                // Unsigned arithmetic wraps at 32 bits by definition, and the generator depends on
                // that.
                seed = seed * 1664525u + 1013904223u;
                // The top 24 bits fit a float exactly. Dividing by 8388608 gives 0 to just under
                // 2, subtracting 1 centres it, and the factor 4 spreads it over -4 to just under
                // 4.
                const float v = (static_cast<float> (seed >> 8) / 8388608.0f - 1.0f) * 4.0f;
                b.left[i] = v;
                // In odd blocks the sides cancel and the average is 0, so the analyzer goes back
                // and forth between hot noise and silence.
                b.right[i] = k % 2 == 0 ? v : -v;
            }
            analyzer.analyse (b.view (2), out.bands);
            for (int band = 0; band < 3; ++band)
            {
                ASSERT_TRUE (std::isfinite (out.bands[band].load()));
                ASSERT_GE (out.bands[band].load(), 0.0f);
            }
        }
    }
}
// ---------------------------------------------------------------------------------------------
// Floor after audio

#if defined(__x86_64__) || defined(_M_X64)
// The audio callback runs with flush-to-zero and denormals-are-zero set; the meters' decays rely
// on that to land on 0 instead of lingering on the smallest subnormal.
struct ScopedFlushDenormals
{
    // Holds the control word as it was before the constructor body changes it, since members are
    // initialised first.
    unsigned int saved = _mm_getcsr();
    // The two flags are added to the saved word, which leaves its rounding mode and exception bits
    // as they were.
    ScopedFlushDenormals() { _mm_setcsr (saved | 0x8040u); }
    // The setting belongs to the thread, so without this the later tests on it would also run with
    // subnormals flushed.
    ~ScopedFlushDenormals() { _mm_setcsr (saved); }
};

TEST (MeterFloor, UnderTheCallbacksDenormalFlushSilenceAfterAudioSettlesOnExactZero)
{
    const RateBlock rows[] = { { 22050.0, 32 }, { 44100.0, 512 }, { 48000.0, 64 }, { 192000.0, 2048 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "rate " << row.rate << " block " << row.block);
        // Must be in force before the audio runs, because the flush acts on each calculation as it
        // happens. It lasts until the end of this row.
        const ScopedFlushDenormals flush;
        LevelMeter meter;
        meter.prepare (row.rate);
        BandAnalyzer analyzer;
        analyzer.prepare (row.rate);
        MeterBlock out;

        Block loud = squareBlock (row.block, 1.0f);
        for (int i = 0; i < 20; ++i)
        {
            meter.measure (loud.view (2), out.outPeak, out.outRms);
            analyzer.analyse (loud.view (2), out.bands);
        }
        // 760 dB below full scale at 24 dB per second is the slowest decay to leave the floats.
        Block silence (row.block);
        // 40 s at 24 dB per second is 960 dB, well past the 760 dB needed, which takes about 31.7
        // s. At 48 kHz with 64 samples that makes 30000 blocks.
        const auto blocks = static_cast<int64_t> (40.0 * row.rate) / row.block;
        for (int64_t i = 0; i < blocks; ++i)
        {
            meter.measure (silence.view (2), out.outPeak, out.outRms);
            analyzer.analyse (silence.view (2), out.bands);
        }
        // Internal state is read along with the published values, because filter memory could
        // linger on a tiny number while the readings already show 0.
        const float readings[] = {
            out.outPeak[0].load(),     out.outPeak[1].load(),    out.outRms[0].load(),      out.outRms[1].load(),
            out.bands[0].load(),       out.bands[1].load(),      out.bands[2].load(),       meter.meanSquare[0],
            analyzer.lowPass200.z1[0], analyzer.lowPass4k.z2[0], analyzer.highPass4k.z1[0],
        };
        for (float v : readings)
        {
            // With denormals treated as zero, comparing a subnormal with 0 would succeed, so the
            // class of the number is asked for instead.
            EXPECT_EQ (std::fpclassify (v), FP_ZERO);
        }
    }
}
#endif
} // namespace
