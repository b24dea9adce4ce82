/*
 * Exercises how a saved assistant state is handed from a restoring thread to a LearnPass. A
 * restore takes two steps, begin and publish; applyPending then moves the published record into
 * the pass once, and reports busy between the two steps. A snapshot reads the pass itself unless a
 * record is waiting, and then it shows what applying that record will leave. The last test runs
 * the same calls against a service loop and an audio feed at the same time.
 */
#include "learn/LearnPass.h"
#include "state/LearnRestore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace
{
using vantor::learn::LearnEngine;
using vantor::learn::LearnPass;
using vantor::learn::Targets;
using vantor::param::LearnRestore;
using vantor::param::SavedLearn;

// Gives the pass the sink it needs and drops what it is told, so these tests look at the pass's
// own fields and not at parameter values.
class NoParameters : public vantor::learn::ParameterSink
{
public:
    vantor::learn::CurrentSettings currentSettings() const noexcept override { return {}; }
    void applyTargets (const Targets&) override {}
    void resetParametersToDefaults() override {}
    void restateParameters() override {}
};

// State 3 is learned and 0 is idle, as the checks on learnState show. The seconds field keeps its
// default.
SavedLearn record (int32_t state, float confidence, bool hasRevert, float character)
{
    SavedLearn learn;
    learn.state = state;
    learn.confidence = confidence;
    learn.hasRevert = hasRevert;
    learn.revert.character = character;
    return learn;
}

class LearnRestoreTest : public testing::Test
{
protected:
    // Members are initialized in declaration order and the pass is built from engine and
    // parameters, so those two must stay above it.
    LearnEngine engine;
    NoParameters parameters;
    LearnPass pass { engine, parameters };
    LearnRestore restore;

    void SetUp() override { engine.prepare (48000.0); }
};

TEST_F (LearnRestoreTest, APublishedRestoreIsAppliedOnceAndEndsThePass)
{
    // Starting first gives the restore a running pass to end, so the later check on collecting
    // sees a change.
    pass.start();
    restore.begin();
    restore.publish (true, record (3, 0.75f, true, 150.0f));

    EXPECT_EQ (restore.applyPending (pass), LearnRestore::Take::applied);
    EXPECT_EQ (pass.learnState.load(), vantor::learn::kLearned);
    EXPECT_FLOAT_EQ (pass.learnProgress.load(), 1.0f);
    EXPECT_FLOAT_EQ (pass.learnConfidence.load(), 0.75f);
    EXPECT_FALSE (engine.collecting.load());
    EXPECT_TRUE (pass.hasRevert.load());
    EXPECT_FLOAT_EQ (pass.revertTargets.load().character, 150.0f);

    // The record was used up by the first call, so a second call must leave this new pass
    // collecting.
    pass.start();
    EXPECT_EQ (restore.applyPending (pass), LearnRestore::Take::nothing);
    EXPECT_TRUE (engine.collecting.load());
}

// A state without a LEARN element still ends the pass and withdraws the revert offer; the values stay.
TEST_F (LearnRestoreTest, AStateWithoutLearnResetsTheAssistantButKeepsTheRevertValues)
{
    restore.begin();
    // Leaves a confidence, an offer and the value 40 behind, so the checks below see a change and
    // not initial values.
    restore.publish (true, record (0, 0.5f, true, 40.0f));
    restore.applyPending (pass);
    restore.begin();
    restore.publish (false, SavedLearn {});
    EXPECT_EQ (restore.applyPending (pass), LearnRestore::Take::applied);
    EXPECT_EQ (pass.learnState.load(), vantor::learn::kIdle);
    EXPECT_FLOAT_EQ (pass.learnConfidence.load(), 0.0f);
    EXPECT_FALSE (pass.hasRevert.load());
    EXPECT_FLOAT_EQ (pass.revertTargets.load().character, 40.0f);
}

TEST_F (LearnRestoreTest, WhileARestoreIsUnderWayTheAssistantIsLeftAloneAndASaveSeesItAsItIs)
{
    pass.learnState.store (vantor::learn::kLearned);
    pass.learnConfidence.store (0.25f);
    restore.begin();
    EXPECT_EQ (restore.applyPending (pass), LearnRestore::Take::busy);
    const auto during = restore.snapshot (pass);
    EXPECT_EQ (during.state, 3);
    EXPECT_FLOAT_EQ (during.confidence, 0.25f);

    restore.publish (true, record (0, 0.5f, true, 60.0f));
    const auto waiting = restore.snapshot (pass); // what applying it will leave
    EXPECT_EQ (waiting.state, 0);
    EXPECT_FLOAT_EQ (waiting.confidence, 0.5f);
    EXPECT_FLOAT_EQ (waiting.seconds, 0.0f);
    EXPECT_TRUE (waiting.hasRevert);
    EXPECT_FLOAT_EQ (waiting.revert.character, 60.0f);
    // Taking a snapshot must not apply the record; the pass changes at applyPending.
    EXPECT_EQ (pass.learnState.load(), vantor::learn::kLearned);

    restore.applyPending (pass);
    const auto after = restore.snapshot (pass);
    EXPECT_EQ (after.state, waiting.state);
    EXPECT_FLOAT_EQ (after.confidence, waiting.confidence);
    EXPECT_EQ (after.hasRevert, waiting.hasRevert);
    EXPECT_FLOAT_EQ (after.revert.character, waiting.revert.character);
}

// A host thread restores while the message thread steps a collecting pass and the audio thread
// feeds it; under the thread sanitizer this shows the hand-over and the fields it touches race-free.
TEST_F (LearnRestoreTest, RestoresOnAHostThreadRaceNeitherTheServiceStepNorTheFeed)
{
    std::vector<float> left (256), right (256);
    std::mt19937 rng (4);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = dist (rng);
        right[i] = dist (rng);
    }

    pass.start();
    std::atomic<bool> done { false };
    std::thread audio (
        [&]
        {
            float* channels[] { left.data(), right.data() };
            const vantor::AudioView view { channels, 2, 256 };
            while (! done.load (std::memory_order_acquire))
            {
                if (engine.collecting.load (std::memory_order_acquire))
                    engine.accumulate (view, {});
                engine.morph.advance (256);
            }
        });
    std::thread host (
        [&]
        {
            for (int i = 0; i < 2000; ++i)
            {
                restore.begin();
                // One restore in three has no LEARN record; even i is learned without an offer,
                // odd i is idle with one. For i = 1999 the remainders by 3, 2 and 200 are 1, 1 and
                // 199, which gives the values checked at the end.
                restore.publish (i % 3 != 2, record (i % 2 == 0 ? 3 : 0, 0.001f * static_cast<float> (i), i % 2 == 1,
                                                     static_cast<float> (i % 200)));
                (void) restore.snapshot (pass);
            }
            // Set after the last publish, so the stepping loop can end with that record still
            // waiting; the call after the joins picks it up.
            done.store (true, std::memory_order_release);
        });

    for (int step = 0; ! done.load (std::memory_order_acquire); ++step)
    {
        if (restore.applyPending (pass) != LearnRestore::Take::busy)
            pass.service();
        // Restores keep ending the pass, so regular restarts are needed for the feed to have
        // something to collect.
        if (step % 5 == 0)
            pass.start();
    }
    host.join();
    audio.join();

    // The last restore (i = 1999: idle with revert values) was applied last; a start may have
    // followed it, which keeps the revert offer.
    restore.applyPending (pass);
    const auto state = pass.learnState.load();
    EXPECT_TRUE (state == vantor::learn::kIdle || state == vantor::learn::kListening) << state;
    EXPECT_TRUE (pass.hasRevert.load());
    EXPECT_FLOAT_EQ (pass.revertTargets.load().character, 199.0f);
    EXPECT_EQ (restore.applyPending (pass), LearnRestore::Take::nothing);
}
} // namespace
