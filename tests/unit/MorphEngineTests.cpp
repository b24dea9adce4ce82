/*
 * Exercises an engine that glides seven sound settings from one set of values to another over a
 * given number of seconds, and checks it sample by sample. The order of calls matters: prepare
 * sets the sample rate, start publishes a morph and raises morphGeneration, and a later advance
 * takes that publication over, records it in latchedGeneration and moves current. Position, values
 * and flags are read back through atomics such as morphProgress and morphValues. Each test builds
 * its own engine and plays both roles on one thread, except the last, where publisher and audio
 * loop run on two.
 */
#include "dsp/FloatsDiffer.h"
#include "learn/MorphEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

namespace
{
using vantor::learn::kLoudnessStages;
using vantor::learn::kMorphStages;
using vantor::learn::MorphEngine;
using vantor::learn::Targets;

// Positions are input gain, low, mid, high, character, limit drive and output gain. The two sets
// differ in all seven, so a field that stands still when it should move, or moves too early, shows
// up.
constexpr Targets kFrom { -2.0f, -1.0f, 1.0f, 2.0f, 80.0f, 3.0f, -4.0f };
constexpr Targets kTo { 4.0f, 3.0f, -3.0f, -2.0f, 120.0f, 7.0f, 2.0f };

// Takes the morph over and plays exactly `samples` samples of it, in blocks of at most 512.
void play (MorphEngine& morph, int32_t samples)
{
    // This call comes before the loop so that a count of 0 still sends one empty block and takes
    // the morph over. A count of 1200 becomes blocks of 512, 512 and 176.
    morph.advance (std::min (samples, 512));
    for (samples -= std::min (samples, 512); samples > 0; samples -= 512)
        morph.advance (std::min (samples, 512));
}

// Both helpers compare with the fixed sets, so they only make sense for a morph started from kFrom
// to kTo.
bool atStart (const MorphEngine& m, std::size_t k) { return ! vantor::floatsDiffer (m.current[k], kFrom[k]); }
bool atEnd (const MorphEngine& m, std::size_t k) { return ! vantor::floatsDiffer (m.current[k], kTo[k]); }

struct Window
{
    const char* morph;
    double seconds;
    // Index into Targets, which also picks the matching entries of kFrom and kTo.
    std::size_t field;
    int32_t first; // the window's first sample: the field still stands at its start value
    int32_t last;  // the window's last sample: the field stands at its end value
};

// At 48 kHz the tone morph is 120000 samples and the loudness morph 57600.
const Window kWindows[] {
    { "tone", 2.5, 0, 0, 55200 },         // input: 0 ... 0.46
    { "tone", 2.5, 1, 21600, 88800 },     // low: 0.18 ... 0.74
    { "tone", 2.5, 2, 24000, 91200 },     // mid: 0.20 ... 0.76
    { "tone", 2.5, 3, 26400, 93600 },     // high: 0.22 ... 0.78
    { "tone", 2.5, 4, 50400, 120000 },    // character: 0.42 ... 1
    { "loudness", 1.2, 5, 0, 42624 },     // limit drive: 0 ... 0.74
    { "loudness", 1.2, 6, 25920, 57600 }, // output: 0.45 ... 1
};

TEST (MorphEngine, EachControlMovesOnlyInsideItsWindowAt48kHz)
{
    for (const auto& window : kWindows)
    {
        // The name is wrapped in std::string because comparing two char pointers with == would
        // compare addresses, not text.
        const auto& stages = std::string (window.morph) == "tone" ? kMorphStages : kLoudnessStages;
        // Replays a fresh morph from its start up to the position, so no probe depends on an
        // earlier one. It uses EXPECT_TRUE because the ASSERT macros return without a value, which
        // a lambda returning a float cannot do.
        const auto at = [&] (int32_t position)
        {
            MorphEngine morph;
            morph.prepare (48000.0);
            EXPECT_TRUE (morph.start (kFrom, kTo, window.seconds, stages));
            play (morph, position);
            return morph.current[window.field];
        };
        const std::size_t k = window.field;
        const int32_t width = window.last - window.first;
        const auto where = [&] { return std::string (window.morph) + " field " + std::to_string (k); };
        if (window.first > 0)
        {
            // Exact equality is meant here and at the window's end: the curve has to give the
            // start and end values themselves, not something close to them.
            EXPECT_EQ (at (window.first), kFrom[k]) << where();
        }
        // One hundredth into the window the curve has covered only about 0.0003 of the way, for
        // input gain about 0.0018 of its 6 dB, yet that must already show.
        EXPECT_NE (at (window.first + width / 100), kFrom[k]) << where();
        EXPECT_NEAR (at (window.first + width / 2), 0.5f * (kFrom[k] + kTo[k]), 1e-4f) << where();
        EXPECT_NE (at (window.last - width / 100), kTo[k]) << where();
        EXPECT_EQ (at (window.last), kTo[k]) << where();
    }
}

TEST (MorphEngine, FollowsTheSmoothstepCurveInsideAWindow)
{
    // Input gain from -2 to 4 dB over the first 55200 samples: 3u^2 - 2u^3 of the way.
    const std::pair<int32_t, float> points[] { { 13800, -1.0625f }, { 27600, 1.0f }, { 41400, 3.0625f } };
    // At sample 13800 u is 0.25, so the way covered is 0.1875 - 0.03125 = 0.15625, and -2 + 6 *
    // 0.15625 gives -1.0625.
    for (const auto& [position, expected] : points)
    {
        MorphEngine morph;
        morph.prepare (48000.0);
        ASSERT_TRUE (morph.start (kFrom, kTo, 2.5, kMorphStages));
        play (morph, position);
        EXPECT_NEAR (morph.current.inputGain, expected, 1e-5f) << position;
    }
}

TEST (MorphEngine, TheFirstBlockMovesWindowsFromZeroAndJumpsZeroWidthWindows)
{
    MorphEngine morph;
    morph.prepare (48000.0);
    ASSERT_TRUE (morph.start (kFrom, kTo, 1.2, kLoudnessStages));
    morph.advance (64);
    ASSERT_TRUE (morph.drivesChain());
    for (std::size_t k = 0; k < 5; ++k)
        EXPECT_TRUE (atEnd (morph, k)) << k;
    // After 64 of its 42624 samples the limit drive has moved by only about 0.00003, so this check
    // relies on floatsDiffer noticing so small a step. Output gain waits until sample 25920.
    EXPECT_FALSE (atStart (morph, 5));
    EXPECT_TRUE (atStart (morph, 6));
    EXPECT_FLOAT_EQ (morph.morphProgress.load(), 64.0f / 57600.0f);
    EXPECT_FLOAT_EQ (morph.morphValues.load (std::memory_order_relaxed).limitDrive, morph.current.limitDrive);
}

// The morph is 2.5 * 44100 = 110250 samples long. After 215 blocks 110080 are played and 170
// remain, so block 216 overshoots by 342 and progress has to stop at 1.
TEST (MorphEngine, ATwoAndAHalfSecondMorphAt44100FinishesInThe216thBlockOf512)
{
    MorphEngine morph;
    morph.prepare (44100.0);
    ASSERT_TRUE (morph.start (kFrom, kTo, 2.5, kMorphStages));
    for (int block = 1; block <= 215; ++block)
        morph.advance (512);
    EXPECT_FALSE (morph.morphFinished.load());
    EXPECT_LT (morph.morphProgress.load(), 1.0f);
    morph.advance (512);
    EXPECT_TRUE (morph.morphFinished.load());
    EXPECT_FLOAT_EQ (morph.morphProgress.load(), 1.0f);
    for (std::size_t k = 0; k < Targets::kSize; ++k)
        EXPECT_TRUE (atEnd (morph, k)) << k;

    // A finished morph stays active and keeps giving its end values.
    morph.advance (512);
    EXPECT_TRUE (morph.drivesChain());
    EXPECT_TRUE (atEnd (morph, 4));
}

TEST (MorphEngine, AnEmptyBlockKeepsThePosition)
{
    MorphEngine morph;
    morph.prepare (48000.0);
    ASSERT_TRUE (morph.start (kFrom, kTo, 2.5, kMorphStages));
    morph.advance (1000);
    const float progress = morph.morphProgress.load();
    const float input = morph.current.inputGain;
    morph.advance (0);
    EXPECT_FLOAT_EQ (morph.morphProgress.load(), progress);
    EXPECT_FLOAT_EQ (morph.current.inputGain, input);
}

TEST (MorphEngine, AVeryShortMorphIsOneSampleLong)
{
    MorphEngine morph;
    morph.prepare (48000.0);
    // A length below one sample must still give a morph that runs and finishes within a
    // single-sample block.
    ASSERT_TRUE (morph.start (kFrom, kTo, 0.00002, kMorphStages)); // 0.96 samples
    morph.advance (1);
    EXPECT_TRUE (morph.morphFinished.load());
    EXPECT_TRUE (atEnd (morph, 4));
}

TEST (MorphEngine, PublishesItsStartValuesBeforeAnyBlockAndIsNotTakenOverWithoutBlocks)
{
    MorphEngine morph;
    morph.prepare (48000.0);
    ASSERT_TRUE (morph.start (kFrom, kTo, 2.5, kMorphStages));
    const Targets shown = morph.morphValues.load (std::memory_order_relaxed);
    for (std::size_t k = 0; k < Targets::kSize; ++k)
        EXPECT_FLOAT_EQ (shown[k], kFrom[k]) << k;
    // start alone changes only the published side: the generation is 1 while the latched one stays
    // 0 until a block arrives.
    EXPECT_FALSE (morph.morphActive.load());
    EXPECT_FALSE (morph.tookOverLatest());
    EXPECT_EQ (morph.morphGeneration.load(), 1u);
    EXPECT_EQ (morph.latchedGeneration.load(), 0u);
}

TEST (MorphEngine, ClampsToTheRangesAndRefusesNaN)
{
    MorphEngine morph;
    morph.prepare (48000.0);
    Targets wild = kTo;
    wild.character = 250.0f;
    wild.inputGain = -40.0f;
    ASSERT_TRUE (morph.start (kFrom, wild, 0.001, kMorphStages));
    // 0.001 seconds at 48 kHz is 48 samples, so this plays the morph to its end and current shows
    // the clamped targets.
    play (morph, 48);
    EXPECT_FLOAT_EQ (morph.current.character, 200.0f);
    EXPECT_FLOAT_EQ (morph.current.inputGain, -24.0f);

    {
        Targets to = kTo;
        to.mid = NAN;
        const uint32_t generation = morph.morphGeneration.load();
        EXPECT_FALSE (morph.start (kFrom, to, 2.5, kMorphStages));
        EXPECT_FALSE (morph.start (to, kTo, 2.5, kMorphStages));
        // A NaN in either set is refused before anything is published, which the unchanged
        // generation proves.
        EXPECT_EQ (morph.morphGeneration.load(), generation);
    }
    // The morph already running is not disturbed.
    morph.advance (16);
    EXPECT_FLOAT_EQ (morph.current.character, 200.0f);

    // An infinity clamps to the end of its range like any other value beyond it.
    Targets loud = kTo;
    loud.outputGain = INFINITY;
    loud.low = -INFINITY;
    ASSERT_TRUE (morph.start (kFrom, loud, 0.001, kMorphStages));
    play (morph, 48);
    EXPECT_FLOAT_EQ (morph.current.outputGain, 12.0f);
    EXPECT_FLOAT_EQ (morph.current.low, -6.0f);
}

TEST (MorphEngine, ASecondStartBeforeTheTakeOverWins)
{
    MorphEngine morph;
    morph.prepare (48000.0);
    ASSERT_TRUE (morph.start (kFrom, kTo, 2.5, kMorphStages));
    ASSERT_TRUE (morph.start (kTo, kFrom, 1.2, kLoudnessStages));
    morph.advance (64);
    EXPECT_TRUE (morph.tookOverLatest());
    // The latched generation goes straight from 0 to 2, so the first publication is skipped, not
    // queued.
    EXPECT_EQ (morph.latchedGeneration.load(), 2u);
    EXPECT_FLOAT_EQ (morph.current.character, kFrom.character); // loudness stages: character jumps to its end
    // The divisor tells the two morphs apart: the first one would give 64 / 120000.
    EXPECT_FLOAT_EQ (morph.morphProgress.load(), 64.0f / 57600.0f);
}

TEST (MorphEngine, TheFinishedFlagCountsOnlyForTheMorphTakenOverLast)
{
    MorphEngine morph;
    morph.prepare (48000.0);
    ASSERT_TRUE (morph.start (kFrom, kTo, 0.01, kMorphStages));
    play (morph, 480);
    EXPECT_TRUE (morph.latestFinished());

    // The next morph is published but not yet taken over: the old finished flag is stale.
    ASSERT_TRUE (morph.start (kTo, kFrom, 0.01, kLoudnessStages));
    // start leaves the flag alone because it still describes the morph taken over earlier.
    // latestFinished must therefore also check that the newest publication has been taken over.
    EXPECT_TRUE (morph.morphFinished.load());
    EXPECT_FALSE (morph.latestFinished());
    morph.advance (10);
    EXPECT_FALSE (morph.latestFinished());
    // Only 470 samples are left after the block of 10, so this runs slightly past the end.
    play (morph, 480);
    EXPECT_TRUE (morph.latestFinished());
}

TEST (MorphEngine, StopWithdrawsBothARunningMorphAndOneNotYetTakenOver)
{
    MorphEngine morph;
    morph.prepare (48000.0);
    ASSERT_TRUE (morph.start (kFrom, kTo, 2.5, kMorphStages));
    morph.advance (512);
    morph.stop();
    EXPECT_FALSE (morph.morphActive.load());
    EXPECT_FLOAT_EQ (morph.morphProgress.load(), 0.0f);
    // A further block must not bring the stopped morph back.
    morph.advance (512);
    EXPECT_FALSE (morph.drivesChain());

    // Published, then stopped before any block took it over: it never drives the chain.
    ASSERT_TRUE (morph.start (kFrom, kTo, 2.5, kMorphStages));
    morph.stop();
    morph.advance (512);
    EXPECT_FALSE (morph.drivesChain());
    EXPECT_FALSE (morph.morphFinished.load());
    // The withdrawn publication still counts as taken over, so code waiting on tookOverLatest does
    // not wait forever.
    EXPECT_TRUE (morph.tookOverLatest());
}

TEST (MorphEngine, ResetKeepsItsCountersGrowingSoNoOldGenerationComesBack)
{
    MorphEngine morph;
    morph.prepare (48000.0);
    ASSERT_TRUE (morph.start (kFrom, kTo, 2.5, kMorphStages));
    morph.advance (64);
    morph.reset();
    const Targets shown = morph.morphValues.load (std::memory_order_relaxed);
    // Reset publishes 100 and 5, which are end values of neither set.
    EXPECT_FLOAT_EQ (shown.character, 100.0f);
    EXPECT_FLOAT_EQ (shown.limitDrive, 5.0f);

    // A reset that zeroed the counters would let this publication carry the generation the audio
    // thread has already seen, and it would never be taken over.
    ASSERT_TRUE (morph.start (kFrom, kTo, 2.5, kMorphStages));
    morph.advance (64);
    EXPECT_TRUE (morph.drivesChain());
    EXPECT_TRUE (morph.tookOverLatest());
}

TEST (MorphEngine, PreparationStopsARunningMorphButKeepsOneStillPublished)
{
    MorphEngine morph;
    morph.prepare (48000.0);
    ASSERT_TRUE (morph.start (kFrom, kTo, 2.5, kMorphStages));
    morph.advance (64);
    morph.prepare (96000.0);
    EXPECT_FALSE (morph.morphActive.load());
    // The morph was taken over but no longer runs and did not finish, which is what latestLost
    // reports. One still waiting for its first block, as below, is not lost.
    EXPECT_TRUE (morph.latestLost());
    morph.advance (64);
    EXPECT_FALSE (morph.drivesChain());

    ASSERT_TRUE (morph.start (kFrom, kTo, 2.5, kMorphStages));
    morph.prepare (96000.0);
    EXPECT_FALSE (morph.latestLost());
    morph.advance (96);
    EXPECT_TRUE (morph.drivesChain());
    // The length follows the new rate, 2.5 * 96000 = 240000 samples, although start was called at
    // 48 kHz.
    EXPECT_FLOAT_EQ (morph.morphProgress.load(), 96.0f / 240000.0f);
}

TEST (MorphEngine, ATakeOverNeverMixesTwoPublications)
{
    // Every publication holds one value in all fourteen places; a copy torn between two
    // publications would show two values in one block.
    MorphEngine morph;
    morph.prepare (48000.0);
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };
    std::atomic<int> takeOvers { 0 };

    std::thread audio (
        [&]
        {
            uint32_t lastLatched = 0;
            while (! done.load (std::memory_order_acquire))
            {
                morph.advance (1);
                // Until the first take-over current holds no publication, so there is nothing to
                // compare.
                if (! morph.drivesChain())
                    continue;
                const Targets& v = morph.current;
                for (std::size_t k = 1; k < Targets::kSize; ++k)
                    if (vantor::floatsDiffer (v[k], v[0]))
                        torn.fetch_add (1);
                const uint32_t latched = morph.latchedGeneration.load (std::memory_order_relaxed);
                if (latched != lastLatched)
                    takeOvers.fetch_add (1);
                lastLatched = latched;
            }
        });

    for (int i = 1; i <= 20000; ++i)
    {
        // Neighbouring publications differ by at least 0.01, so a mixed copy is visible. The
        // values, 0 to 5.99, must stay inside each field's range, since clamping would make the
        // fields differ and look torn.
        const float x = static_cast<float> (i % 600) * 0.01f;
        const Targets t { x, x, x, x, x, x, x };
        // Start and end are the same set, so current equals x wherever the curve stands.
        ASSERT_TRUE (morph.start (t, t, 1.0, kMorphStages));
    }
    // Waiting before done is set ensures that the audio loop has taken over the last publication;
    // otherwise it could leave with an older one.
    while (! morph.tookOverLatest())
        std::this_thread::yield();
    done.store (true, std::memory_order_release);
    audio.join();

    EXPECT_EQ (torn.load(), 0);
    // Keeps the torn count from passing merely because no morph was ever compared.
    EXPECT_GT (takeOvers.load(), 0);
    const float last = static_cast<float> (20000 % 600) * 0.01f;
    // 20000 % 600 is 200, so the last value is 2.0. current is read only after the join, once the
    // audio thread has stopped writing it.
    EXPECT_FLOAT_EQ (morph.current.character, last);
}
} // namespace
