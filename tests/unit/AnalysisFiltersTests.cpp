/*
 * Pins down the numbers behind the learn engine's analysis: K-weighting, the six-band split, the
 * onset detector and the pink-noise reference. Filter designs are compared with figures worked out
 * in double, and some of the same sections are then run on sines, so the per-sample code is
 * checked along with the coefficients. An object has to be prepared for a sample rate before its
 * filters mean anything, and a later reset may clear state but not the design. Several tests
 * compare raw bytes or float bits, so even a reordered sum that rounds differently makes them
 * fail.
 */
#include "BiquadResponse.h"
#include "learn/AnalysisFilters.h"
#include "learn/LearnEngine.h"
#include "learn/PinkReference.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>

namespace
{
using vantor::Biquad;
using vantor::learn::BandBank;
using vantor::learn::kNumBands;
using vantor::learn::LearnEngine;
using vantor::learn::PinkNoise;
using vantor::learn::TransientDetector;
using vantor::test::responseDb;

// Gain in dB of a per-sample process at freqHz, measured on a sine after half a second of settling.
double measuredGainDb (const std::function<float (float)>& process, double sampleRate, double freqHz)
{
    // The first half second is fed but not summed, so the filter's start-up transient stays out of
    // the result. At 48 kHz that is 24000 samples skipped and 96000 measured, or 180 full cycles
    // of a 90 Hz tone.
    const auto settle = static_cast<int> (0.5 * sampleRate);
    const auto measure = static_cast<int> (2.0 * sampleRate);
    double in = 0.0;
    double out = 0.0;
    for (int i = 0; i < settle + measure; ++i)
    {
        const auto x = static_cast<float> (0.5 * std::sin (2.0 * std::numbers::pi * freqHz * i / sampleRate));
        const float y = process (x);
        if (i >= settle)
        {
            in += static_cast<double> (x) * x;
            out += static_cast<double> (y) * y;
        }
    }
    // Both sums hold squares, so the ratio is one of energy and takes 10 log10; the sine's 0.5
    // amplitude cancels out.
    return 10.0 * std::log10 (out / in);
}

std::unique_ptr<LearnEngine> preparedEngine (double sampleRate)
{
    auto engine = std::make_unique<LearnEngine>();
    engine->prepare (sampleRate);
    return engine;
}

TEST (LearnEnginePreparation, DerivesFrameHoldoffAndHistoryLengthsFromTheRate)
{
    struct Row
    {
        double rate;
        int32_t frameLength;
        int32_t capacity;
        int32_t holdoffLength;
    };
    // Frames are 0.05 s rounded to whole samples but at least one, so 0.0125 sample at 0.25 Hz
    // becomes 1. The history holds 45 s rounded to whole frames: at 22050 Hz, 45 x 22050 / 1103 =
    // 899.6 gives 900. The hold-off is 0.06 s cut to whole samples, so 0.6 sample at 10 Hz becomes
    // 0.
    const Row rows[] = {
        { 22050.0, 1103, 900, 1323 }, // 1102.5 rounds away from zero
        { 44100.0, 2205, 900, 2646 }, { 48000.0, 2400, 900, 2880 },
        { 96000.0, 4800, 900, 5760 }, { 192000.0, 9600, 900, 11520 },
        { 10.0, 1, 450, 0 }, // one-sample frames of 0.1 s
        { 0.25, 1, 16, 0 },  // 45 s would be 11 frames: the history keeps its floor of 16
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        const auto engine = preparedEngine (row.rate);
        EXPECT_EQ (engine->frameLength, row.frameLength);
        EXPECT_EQ (engine->history.capacity, row.capacity);
        EXPECT_EQ (engine->history.frames.size(), static_cast<std::size_t> (row.capacity));
        // The scratch need only have room reserved, not elements, so its capacity is checked where
        // the frames are checked by size.
        EXPECT_GE (engine->history.scratch.capacity(), static_cast<std::size_t> (row.capacity));
        EXPECT_EQ (engine->transientDetector.holdoffLength, row.holdoffLength);
        EXPECT_DOUBLE_EQ (engine->history.frameSeconds, row.frameLength / row.rate);
        EXPECT_DOUBLE_EQ (engine->sampleRate, row.rate);
        // The two tiny rates are left out because the one-sample minimum stretches their frames:
        // at 0.25 Hz a frame lasts 4 s, further from 50 ms than half a sample (2 s).
        if (row.rate >= 22050.0)
        {
            EXPECT_NEAR (engine->history.frameSeconds, 0.05, 0.5 / row.rate) << "50 ms to within half a sample";
        }
    }
}

TEST (LearnEnginePreparation, StartsFromTheUnpreparedValues)
{
    const auto engine = std::make_unique<LearnEngine>();
    EXPECT_DOUBLE_EQ (engine->sampleRate, 48000.0);
    EXPECT_EQ (engine->frameLength, 2400);
    EXPECT_EQ (engine->history.capacity, 0);
    EXPECT_TRUE (engine->history.frames.empty());
    // The unprepared detector values differ from the prepared ones (a ratio of 4 against 3.16, a
    // floor of 0), so a forgotten preparation changes behaviour although the frame length already
    // fits 48 kHz.
    EXPECT_FLOAT_EQ (engine->transientDetector.onsetRatio, 4.0f);
    EXPECT_FLOAT_EQ (engine->transientDetector.onsetFloor, 0.0f);
    EXPECT_FLOAT_EQ (engine->kShelf.b0, 1.0f);
    EXPECT_FLOAT_EQ (engine->kHighPass.a1, 0.0f);
    for (float level : engine->history.pinkReference)
        EXPECT_FLOAT_EQ (level, 0.0f);
}

TEST (TransientDetector, UsesThreeAndTwoHundredFiftyMillisecondEnvelopesAndFiveDecibelThresholds)
{
    TransientDetector detector;
    detector.prepare (48000.0);
    // Each coefficient is exp(-1 / (time x rate)): 3 ms is 144 samples, giving exp(-1/144) =
    // 0.99308, and 250 ms is 12000 samples, giving 0.99992.
    EXPECT_NEAR (detector.fastCoefficient, 0.9930796f, 2e-7f);
    EXPECT_NEAR (detector.slowCoefficient, 0.9999167f, 2e-7f);
    // The envelopes follow the squared signal, so decibels convert with 10 log10: 5 dB is 10^0.5 =
    // 3.162 and the -55 dB floor is 10^-5.5 = 3.162e-6. Read with 20 log10, as below, the same
    // ratio shows as 10.
    EXPECT_FLOAT_EQ (detector.onsetRatio, 3.1622777f);
    EXPECT_FLOAT_EQ (detector.onsetFloor, 3.1622778e-6f);
    EXPECT_NEAR (20.0 * std::log10 (detector.onsetRatio), 10.0, 1e-5) << "5 dB of power";
}

// The Cookbook high-pass at 200 Hz with alpha = sin w0 / 1.414, worked out here in double; the
// corner is not moved at low rates.
TEST (TransientDetector, HighPassIsTheCookbookTwoHundredHertzQ0707SectionAtEveryRate)
{
    // A second-order high-pass has a gain equal to its Q at its corner, so Q 0.707 gives -3.01 dB.
    const double halfPower = 20.0 * std::log10 (0.707);
    for (double rate : { 5000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        TransientDetector detector;
        detector.prepare (rate);
        const Biquad& section = detector.transientHighPass;

        const double w0 = 2.0 * std::numbers::pi * 200.0 / rate;
        const double cw = std::cos (w0);
        const double alpha = std::sin (w0) / 1.414;
        const double a0 = 1.0 + alpha;
        EXPECT_FLOAT_EQ (section.b0, static_cast<float> ((1.0 + cw) / 2.0 / a0));
        EXPECT_FLOAT_EQ (section.b1, static_cast<float> (-(1.0 + cw) / a0));
        EXPECT_FLOAT_EQ (section.b2, static_cast<float> ((1.0 + cw) / 2.0 / a0));
        EXPECT_FLOAT_EQ (section.a1, static_cast<float> (-2.0 * cw / a0));
        EXPECT_FLOAT_EQ (section.a2, static_cast<float> ((1.0 - alpha) / a0));

        EXPECT_NEAR (responseDb (section, rate, 200.0), halfPower, 0.005) << "3 dB down at its corner";
        EXPECT_NEAR (responseDb (section, rate, 100.0), -12.3, 0.1) << "an octave below: 12 dB per octave";
        EXPECT_NEAR (responseDb (section, rate, 2000.0), 0.0, 0.001);
    }
}

// The pre-filter's own design, not the loudness standard's 48 kHz table (which would give
// about +0.69 dB at 997 Hz and +3.07 dB at 2 kHz).
TEST (KWeighting, GainsAtTheCheckFrequenciesFollowTheEnginesOwnDesign)
{
    struct Row
    {
        double freqHz;
        double gainDb;
    };
    const Row rows[] = {
        { 38.13, -6.021 }, // the Q 0.5 high-pass's corner
        { 100.0, -1.179 }, { 500.0, -0.019 },  { 997.0, 0.433 },   { 2000.0, 2.658 },
        { 5000.0, 3.953 }, { 10000.0, 3.997 }, { 15000.0, 3.999 },
    };
    Biquad shelf;
    Biquad highPass;
    vantor::learn::designKShelf (shelf, 48000.0);
    vantor::learn::designKHighPass (highPass, 48000.0);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.freqHz);
        // The two sections run in series, so their decibels add. At 38.13 Hz the high-pass gives
        // 20 log10 (0.5) = -6.02 and the shelf still adds next to nothing.
        EXPECT_NEAR (responseDb (shelf, 48000.0, row.freqHz) + responseDb (highPass, 48000.0, row.freqHz), row.gainDb,
                     0.002);
        // Both channels run the same pair on their own state.
        for (int32_t channel = 0; channel < 2; ++channel)
        {
            // Fresh copies start with empty state, so neither the previous frequency nor the other
            // channel leaks into this measurement.
            Biquad s = shelf;
            Biquad h = highPass;
            const double gain = measuredGainDb (
                [&] (float x) { return h.processSample (s.processSample (x, channel), channel); }, 48000.0, row.freqHz);
            EXPECT_NEAR (gain, row.gainDb, 0.02) << "channel " << channel;
        }
    }
}

TEST (KWeighting, ShelfCornerIsHeldBelowFortyFivePercentOfTheRate)
{
    // At 3000 Hz the 1681.97 Hz corner would exceed 0.45 x rate = 1350 Hz.
    Biquad limited;
    vantor::learn::designKShelf (limited, 3000.0);
    Biquad expected;
    expected.setHighShelf (3000.0, 1350.0, 0.7071, 3.999);
    EXPECT_FLOAT_EQ (limited.b0, expected.b0);
    EXPECT_FLOAT_EQ (limited.a1, expected.a1);
    Biquad normal;
    // At 8000 Hz the limit is 0.45 x 8000 = 3600 Hz, so the 1681.97 Hz corner is used unchanged.
    vantor::learn::designKShelf (normal, 8000.0);
    expected.setHighShelf (8000.0, 1681.97, 0.7071, 3.999);
    EXPECT_FLOAT_EQ (normal.b0, expected.b0);
    EXPECT_FLOAT_EQ (normal.a2, expected.a2);
}

// Every band section is a single Q 0.707 section: 3.01 dB down at its own crossover.
TEST (BandBank, EachSectionIsThreeDecibelsDownAtItsCrossover)
{
    struct Row
    {
        double rate;
        std::array<double, 5> crossovers;
    };
    const Row rows[] = {
        { 44100.0, { 90.0, 250.0, 800.0, 2500.0, 6500.0 } },
        { 48000.0, { 90.0, 250.0, 800.0, 2500.0, 6500.0 } },
        { 96000.0, { 90.0, 250.0, 800.0, 2500.0, 6500.0 } },
        { 12000.0, { 90.0, 250.0, 800.0, 2500.0, 5640.0 } }, // 6500 Hz lowered to 0.47 x rate
        { 5000.0, { 90.0, 250.0, 800.0, 2350.0, 2350.0 } },  // 2500 Hz lowered too
    };
    const double halfPower = 20.0 * std::log10 (0.707);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        BandBank bank;
        bank.prepare (row.rate);
        for (std::size_t k = 0; k < 5; ++k)
        {
            SCOPED_TRACE (k);
            // Crossover k is shared by two bands: it is the upper edge of band k and the lower
            // edge of band k + 1. The copies keep the sine's state out of the bank.
            Biquad low = bank.lowPass[k];
            Biquad high = bank.highPass[k + 1];
            EXPECT_NEAR (
                measuredGainDb ([&] (float x) { return low.processSample (x, 0); }, row.rate, row.crossovers[k]),
                halfPower, 0.005);
            EXPECT_NEAR (
                measuredGainDb ([&] (float x) { return high.processSample (x, 0); }, row.rate, row.crossovers[k]),
                halfPower, 0.005);
        }
        // The lowest band has no lower edge and the highest no upper one, so these two sections
        // must pass the signal through unchanged.
        for (const Biquad* passThrough : { &bank.lowPass[5], &bank.highPass[0] })
        {
            EXPECT_FLOAT_EQ (passThrough->b0, 1.0f);
            EXPECT_FLOAT_EQ (passThrough->b1, 0.0f);
            EXPECT_FLOAT_EQ (passThrough->b2, 0.0f);
            EXPECT_FLOAT_EQ (passThrough->a1, 0.0f);
            EXPECT_FLOAT_EQ (passThrough->a2, 0.0f);
        }
    }
}

TEST (BandBank, ATonesEnergyLandsInItsOwnBand)
{
    struct Row
    {
        double freqHz;
        std::size_t band;
    };
    // The inner tones sit near the geometric middle of their bands, such as sqrt (90 x 250) = 150
    // Hz, as far from both edges as the band allows.
    const Row rows[] = { { 40.0, 0 }, { 150.0, 1 }, { 470.0, 2 }, { 1400.0, 3 }, { 4000.0, 4 }, { 12000.0, 5 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.freqHz);
        BandBank bank;
        bank.prepare (48000.0);
        std::array<double, kNumBands> energy {};
        for (int i = 0; i < 48000; ++i)
        {
            const auto x = static_cast<float> (std::sin (2.0 * std::numbers::pi * row.freqHz * i / 48000.0));
            const auto y = bank.process (x);
            if (i >= 12000)
                for (std::size_t b = 0; b < kNumBands; ++b)
                    energy[b] += static_cast<double> (y[b]) * y[b];
        }
        for (std::size_t b = 0; b < kNumBands; ++b)
            if (b != row.band)
            {
                // Single second-order edges overlap widely, so a neighbouring band still hears the
                // tone; the test asks only for twice the energy, about 3 dB.
                EXPECT_GT (energy[row.band], 2.0 * energy[b]) << "band " << b;
            }
    }
}

TEST (BandBank, ResetZeroesTheStateAndKeepsTheDesign)
{
    BandBank bank;
    bank.prepare (48000.0);
    // The snapshot is taken before any audio runs. Comparing whole objects byte by byte then
    // covers coefficients and state together, and even a negative zero left in the state would
    // fail.
    const BandBank designed = bank;
    for (int i = 0; i < 100; ++i)
        bank.process (i % 2 == 0 ? 1.0f : -0.5f);
    bank.reset();
    EXPECT_EQ (std::memcmp (&bank, &designed, sizeof (BandBank)), 0);
}

TEST (TransientDetector, AStepAtRestIsOneOnsetOnItsFirstSampleThenSixtyMillisecondsOfQuiet)
{
    TransientDetector detector;
    detector.prepare (48000.0);
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE (detector.step (0.0f));
    EXPECT_TRUE (detector.step (1.0f));
    // The 2880 samples are the whole hold-off at 48 kHz. By its end the high-pass has long removed
    // the constant level, so nothing is left to report.
    int later = 0;
    for (int i = 0; i < 2880; ++i)
        later += detector.step (1.0f) ? 1 : 0;
    EXPECT_EQ (later, 0);
}

TEST (TransientDetector, HoldOffSpacesOnsetsByAtLeastItsLengthPlusOne)
{
    struct Row
    {
        int gap;         // samples from the first click to the second
        int secondOnset; // where the second onset is reported
    };
    // A click inside the hold-off is not reported, but its ringing is as soon as the hold-off ends.
    const Row rows[] = { { 2880, 2881 }, { 2881, 2881 }, { 4000, 4000 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.gap);
        TransientDetector detector;
        detector.prepare (48000.0);
        std::array<int, 2> at { -1, -1 };
        int found = 0;
        for (int i = 0; i < row.gap + 2000; ++i)
        {
            // The onset at sample 0 blocks samples 1 to 2880, which makes 2881 the first free one.
            // A second click at 2880 is therefore missed and its ringing reported at 2881, while a
            // click at 2881 is caught directly.
            const float x = (i == 0 || i == row.gap) ? 1.0f : 0.0f;
            // The detector call must stay on the left of the condition: it has to run for every
            // sample, even once two onsets are stored. An onset that never comes leaves -1.
            if (detector.step (x) && found < 2)
                at[static_cast<std::size_t> (found++)] = i;
        }
        EXPECT_EQ (at[0], 0);
        EXPECT_EQ (at[1], row.secondOnset);
    }
}

TEST (TransientDetector, IgnoresSteadyTonesAndEventsBelowTheFloor)
{
    TransientDetector detector;
    detector.prepare (48000.0);
    for (int i = 0; i < 24000; ++i) // the sine's own onset
        detector.step (static_cast<float> (std::sin (2.0 * std::numbers::pi * 1000.0 * i / 48000.0)));
    int onsets = 0;
    // The index carries on from 24000 so the sine keeps its phase; a jump here could itself count
    // as an onset.
    for (int i = 24000; i < 96000; ++i)
        onsets += detector.step (static_cast<float> (std::sin (2.0 * std::numbers::pi * 1000.0 * i / 48000.0))) ? 1 : 0;
    EXPECT_EQ (onsets, 0);

    // The step's whole high-passed energy leaves the slow envelope below -55 dB, however sharp it is.
    TransientDetector quiet;
    // A step of 0.01 has a square of 1e-4, and one sample moves the slow envelope by at most
    // 1/12000 of that, about 8e-9, against a floor of 3.16e-6.
    quiet.prepare (48000.0);
    int quietOnsets = 0;
    for (int i = 0; i < 4800; ++i)
        quietOnsets += quiet.step (0.01f) ? 1 : 0;
    EXPECT_EQ (quietOnsets, 0);
    EXPECT_LT (quiet.slowEnvelope, quiet.onsetFloor);
}

// A click from rest lifts the fast envelope some 80 times above the slow one, so only the floor
// decides. The click's amplitude is chosen so that its first high-passed sample alone brings the
// slow envelope to the given multiple of the floor; the ringing after it adds about 3 %.
TEST (TransientDetector, AClickCountsOnlyWhenItLiftsTheSlowEnvelopeAboveTheFloor)
{
    struct Row
    {
        double floorMultiple;
        bool onset;
    };
    const Row rows[] = { { 2.0, true }, { 1.1, true }, { 0.9, false }, { 0.5, false } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.floorMultiple);
        TransientDetector detector;
        detector.prepare (48000.0);
        // From rest the first output is b0 times the input, and the slow envelope takes (1 -
        // coefficient) of its square. Solving for the input gives about 0.28 for twice the floor.
        // At 0.9 times the floor the 3 % of ringing reaches only about 0.93, so no onset follows
        // later either.
        const double b0 = detector.transientHighPass.b0;
        const auto amplitude = static_cast<float> (
            std::sqrt (row.floorMultiple * detector.onsetFloor / ((1.0 - detector.slowCoefficient) * b0 * b0)));
        for (int i = 0; i < 1000; ++i)
            ASSERT_FALSE (detector.step (0.0f));
        EXPECT_EQ (detector.step (amplitude), row.onset) << "on the click itself";
        int later = 0;
        for (int i = 0; i < 4800; ++i)
            later += detector.step (0.0f) ? 1 : 0;
        EXPECT_EQ (later, 0);
    }
}

TEST (TransientDetector, ResetRestartsEnvelopesAndHoldOff)
{
    TransientDetector detector;
    detector.prepare (48000.0);
    ASSERT_TRUE (detector.step (1.0f));
    detector.reset();
    EXPECT_FLOAT_EQ (detector.fastEnvelope, 0.0f);
    EXPECT_FLOAT_EQ (detector.slowEnvelope, 0.0f);
    EXPECT_EQ (detector.holdoff, 0);
    EXPECT_EQ (detector.holdoffLength, 2880);
    // The opposite sign works just as well, because the detector looks at the squared signal.
    EXPECT_TRUE (detector.step (-1.0f)) << "no hold-off survives the reset";
}

// Reference values from an independent single-precision model of the generator.
TEST (PinkNoise, ReproducesTheReferenceSequenceBitForBit)
{
    struct Row
    {
        int index;
        uint32_t state;
        uint32_t whiteBits;
        uint32_t pinkBits;
    };
    const Row rows[] = {
        { 0, 0xa76b3368u, 0xbe266800u, 0xbcf135b2u },    { 1, 0x7883ffa7u, 0x3cffc000u, 0xbc3f6deau },
        { 2, 0xea4e78dau, 0xbec62000u, 0xbda0e075u },    { 3, 0x33dbf271u, 0x3f37e400u, 0x3da5dc5fu },
        { 1000, 0xfef89f70u, 0x3f713e00u, 0x3f03eb01u }, { 143999, 0x86c64d6du, 0x3f0c9a00u, 0x3d1dd559u },
    };
    PinkNoise noise;
    EXPECT_EQ (noise.state, 24301u);
    int index = 0;
    for (const auto& row : rows)
    {
        float white = 0.0f;
        float pink = 0.0f;
        // The index is not restarted for each row, so one generator and one filter state run
        // through all 144000 samples and a rounding difference anywhere before a row can show up
        // in it.
        for (; index <= row.index; ++index)
        {
            white = noise.nextWhite();
            pink = noise.filter (white);
        }
        SCOPED_TRACE (row.index);
        EXPECT_EQ (noise.state, row.state);
        EXPECT_EQ (std::bit_cast<uint32_t> (white), row.whiteBits);
        EXPECT_EQ (std::bit_cast<uint32_t> (pink), row.pinkBits);
    }
}

TEST (PinkReference, MatchesTheTabulatedBandLevelsAtEachRate)
{
    struct Row
    {
        double rate;
        std::array<float, kNumBands> levels;
    };
    const Row rows[] = {
        { 44100.0, { 5.52f, -0.49f, 0.01f, -0.01f, -0.74f, 0.41f } },
        { 48000.0, { 5.26f, -0.49f, 0.04f, -0.04f, -0.75f, 0.66f } },
        { 96000.0, { 4.23f, -0.61f, 0.03f, -0.03f, -0.79f, 2.39f } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        const auto measured = vantor::learn::measurePinkReference (row.rate);
        for (std::size_t b = 0; b < kNumBands; ++b)
            EXPECT_NEAR (measured[b], row.levels[b], 0.05f) << "band " << b;
        // The levels are relative to the mean of these two bands, so each must be the other's
        // negative. The top band has no upper edge, and its level grows with the rate.
        EXPECT_NEAR (measured[2], -measured[3], 1e-5f) << "bands 2 and 3 average to 0 dB";
    }
}

TEST (PinkReference, PreparingTwiceGivesIdenticalDesignsAndReference)
{
    const auto first = preparedEngine (48000.0);
    const auto second = preparedEngine (44100.0);
    // The second engine was prepared at another rate first, so anything that a new preparation
    // fails to overwrite, filter state included, shows up as a byte difference.
    second->prepare (48000.0);
    EXPECT_EQ (std::memcmp (&first->bandBank, &second->bandBank, sizeof (BandBank)), 0);
    EXPECT_EQ (std::memcmp (&first->kShelf, &second->kShelf, sizeof (Biquad)), 0);
    EXPECT_EQ (std::memcmp (&first->kHighPass, &second->kHighPass, sizeof (Biquad)), 0);
    EXPECT_EQ (std::memcmp (&first->transientDetector, &second->transientDetector, sizeof (TransientDetector)), 0);
    EXPECT_EQ (std::memcmp (first->history.pinkReference.data(), second->history.pinkReference.data(),
                            sizeof (float) * kNumBands),
               0);
    const auto direct = vantor::learn::measurePinkReference (48000.0);
    EXPECT_EQ (std::memcmp (first->history.pinkReference.data(), direct.data(), sizeof (float) * kNumBands), 0);
}
} // namespace
