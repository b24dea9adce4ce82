#include "AudioThreadProbe.h"
#include "PluginProcessor.h"

#include "learn/PinkReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

// A learn pass inside the processor, driven the way a host and the message thread drive it: the
// callback in 10 ms blocks, the service step once per 100 ms of audio, no clock involved.
namespace
{
using vantor::learn::Targets;
namespace lp = vantor::learn;

// What the host hears of parameter changes: gestures and values, in order.
struct HostEvents : juce::AudioProcessorParameter::Listener
{
    struct Event
    {
        int index;
        char what; // 'b' begin, 'v' value, 'e' end
        float value;
        int stamp; // the processor's change stamp as the event arrived
    };
    std::vector<Event> events;
    const std::atomic<int>* stamp = nullptr;

    void parameterValueChanged (int index, float value) override
    {
        events.push_back ({ index, 'v', value, stamp->load() });
    }
    void parameterGestureChanged (int index, bool starting) override
    {
        events.push_back ({ index, starting ? 'b' : 'e', 0.0f, stamp->load() });
    }
};

bool same (const Targets& a, const Targets& b)
{
    for (std::size_t k = 0; k < Targets::kSize; ++k)
        if (vantor::floatsDiffer (a[k], b[k]))
            return false;
    return true;
}

using Material = std::function<void (juce::AudioBuffer<float>&)>;

// The learn engine's own pink source at unit gain, the same on both channels.
Material pink()
{
    return [source = lp::PinkNoise {}] (juce::AudioBuffer<float>& block) mutable
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const float x = source.next();
            block.setSample (0, i, x);
            block.setSample (1, i, x);
        }
    };
}

// A steady 1 kHz sine of the given peak level on both channels.
Material sine (double rate, float peakDb)
{
    return [rate, amplitude = std::pow (10.0f, peakDb / 20.0f), phase = 0.0] (juce::AudioBuffer<float>& block) mutable
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const auto x = amplitude * static_cast<float> (std::sin (phase));
            phase += 2.0 * juce::MathConstants<double>::pi * 1000.0 / rate;
            block.setSample (0, i, x);
            block.setSample (1, i, x);
        }
    };
}

Material silence()
{
    return [] (juce::AudioBuffer<float>& block) { block.clear(); };
}

class LearnPass : public testing::Test
{
protected:
    void prepare (double rate)
    {
        sampleRate = rate;
        blockSize = static_cast<int> (std::lround (0.01 * rate));
        processor.prepareToPlay (rate, blockSize);
        blocksRun = 0;
    }

    void SetUp() override
    {
        prepare (48000.0);
        host.stamp = &processor.paramStamp;
        for (auto* p : processor.getParameters())
            p->addListener (&host);
    }

    void TearDown() override
    {
        for (auto* p : processor.getParameters())
            p->removeListener (&host);
    }

    // One 10 ms block; every tenth block is followed by the service step.
    void block (Material& material)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        material (buffer);
        processor.processBlock (buffer, midi);
        if (++blocksRun % 10 == 0)
            processor.serviceLearn();
    }

    // Runs until the condition holds after a service step, at most `seconds` of audio; true when it held.
    bool runUntil (Material& material, double seconds, const std::function<bool()>& done)
    {
        const auto blocks = static_cast<int> (std::lround (seconds * 100.0));
        for (int b = 0; b < blocks; ++b)
        {
            block (material);
            if (blocksRun % 10 == 0 && done())
                return true;
        }
        return false;
    }

    void runSeconds (Material& material, double seconds)
    {
        runUntil (material, seconds, [] { return false; });
    }

    int state() const { return processor.learnPass.learnState.load(); }
    int phase() const { return static_cast<int> (processor.learnPass.learnPhase); }
    float progress() const { return processor.learnPass.learnProgress.load(); }
    double kept() const { return processor.learnEngine.keptSeconds(); }

    Targets parameters() const
    {
        Targets t;
        for (std::size_t k = 0; k < Targets::kSize; ++k)
            t[k] = processor.valueTreeState.getRawParameterValue (lp::specOf (k).id)->load();
        return t;
    }

    void setPlain (const char* id, float plain)
    {
        auto* p = processor.valueTreeState.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    // From the start command through listening and both morphs to the lock.
    void runWholePass (Material& material)
    {
        processor.startLearn();
        ASSERT_TRUE (runUntil (material, 60.0, [this] { return state() == lp::kLearned; }))
            << "state " << state() << " phase " << phase();
    }

    VantorAudioProcessor processor;
    HostEvents host;
    juce::MidiBuffer midi;
    double sampleRate = 48000.0;
    int blockSize = 480;
    int blocksRun = 0;
};

// The kept time after each service step is the history's double sum of 50 ms frames, two frames per
// step; the state machine compares exactly that sum with its thresholds.
std::vector<double> keptAtSteps (int steps)
{
    std::vector<double> kept;
    double sum = 0.0;
    for (int s = 0; s < steps; ++s)
    {
        sum += 0.05;
        sum += 0.05;
        kept.push_back (sum);
    }
    return kept;
}

TEST_F (LearnPass, ListeningAnalysesFromSixSecondsOnceASecondAndGoesOnAtEleven)
{
    auto material = pink();
    processor.startLearn();
    EXPECT_EQ (state(), lp::kListening);
    EXPECT_TRUE (processor.learnEngine.collecting.load());

    const auto expectedKept = keptAtSteps (200);
    std::vector<int> analysedAt; // service steps at which an analysis was made
    double lastNextAt = 0.0;
    int step = 0;
    int wentOnAt = -1;
    while (wentOnAt < 0 && step < 200)
    {
        for (int b = 0; b < 10; ++b)
            block (material);
        ASSERT_DOUBLE_EQ (kept(), expectedKept[static_cast<size_t> (step)]);
        if (state() == lp::kListening)
        {
            EXPECT_FLOAT_EQ (progress(),
                             static_cast<float> (std::min (expectedKept[static_cast<size_t> (step)] / 11.0, 0.995)));
        }
        if (processor.learnPass.nextAnalysisAt > lastNextAt)
        {
            analysedAt.push_back (step);
            lastNextAt = processor.learnPass.nextAnalysisAt;
        }
        if (state() == lp::kMastering)
            wentOnAt = step;
        ++step;
    }

    // The first step whose kept time reaches 6 s, then each step that reaches the last one plus 1 s.
    std::vector<int> expected;
    double next = 6.0;
    for (int s = 0; s <= wentOnAt; ++s)
        if (expectedKept[static_cast<size_t> (s)] >= next)
        {
            expected.push_back (s);
            next = expectedKept[static_cast<size_t> (s)] + 1.0;
        }
    EXPECT_EQ (analysedAt, expected);
    ASSERT_GE (wentOnAt, 0);
    // Loud, steady pink noise is confident at once: it goes on at the first analysis past 11 s.
    EXPECT_GE (expectedKept[static_cast<size_t> (wentOnAt)], 11.0);
    EXPECT_LT (expectedKept[static_cast<size_t> (analysedAt[analysedAt.size() - 2])], 11.0);
    EXPECT_GE (processor.learnPass.learnConfidence.load(), 0.55f);
    EXPECT_EQ (phase(), 1);
    // 120 frames summed fall short of 6 s by a rounding step, and 6.1 + 1 falls short of 7.1 the
    // same way: the analyses come at 6.1, 7.2, 8.2, 9.2, 10.2 and 11.2 s, and the pass goes on at 11.2 s.
    EXPECT_EQ (analysedAt, (std::vector<int> { 60, 71, 81, 91, 101, 111 }));
    EXPECT_EQ (wentOnAt, 111);
}

TEST_F (LearnPass, SilenceAddsNoListeningTime)
{
    auto material = pink();
    auto quiet = silence();
    processor.startLearn();
    runSeconds (material, 3.0);
    const double before = kept();
    EXPECT_GT (before, 2.5);
    runSeconds (quiet, 5.0);
    EXPECT_DOUBLE_EQ (kept(), before);
    EXPECT_EQ (state(), lp::kListening);
}

TEST_F (LearnPass, ProgressRunsThroughTheFourPhases)
{
    auto material = pink();
    processor.startLearn();
    std::vector<std::pair<int, float>> atPhaseStart; // phase and the progress of the step that entered it
    int lastPhase = 0;
    ASSERT_TRUE (runUntil (material, 60.0,
                           [&]
                           {
                               if (phase() != lastPhase && state() == lp::kMastering)
                                   atPhaseStart.emplace_back (phase(), progress());
                               lastPhase = phase();
                               return state() == lp::kLearned;
                           }));
    ASSERT_EQ (atPhaseStart.size(), 4u);
    EXPECT_EQ (atPhaseStart[0].first, 1);
    EXPECT_FLOAT_EQ (atPhaseStart[0].second, 0.0f);
    EXPECT_EQ (atPhaseStart[1].first, 2);
    EXPECT_FLOAT_EQ (atPhaseStart[1].second, 0.5f);
    EXPECT_EQ (atPhaseStart[2].first, 3);
    EXPECT_FLOAT_EQ (atPhaseStart[2].second, 0.5f);
    EXPECT_EQ (atPhaseStart[3].first, 4);
    EXPECT_FLOAT_EQ (atPhaseStart[3].second, 0.7f);
    EXPECT_FLOAT_EQ (progress(), 1.0f);
    EXPECT_EQ (phase(), 0);
    EXPECT_FALSE (processor.learnEngine.collecting.load());
    EXPECT_FALSE (processor.learnEngine.morph.morphActive.load());
    EXPECT_DOUBLE_EQ (kept(), 0.0);
}
struct WholePass
{
    double rate;
    const char* material;
    Targets locked;
};

// Derived by hand from the Parts' formulas and the analyses the passes make (see the notes):
// - pink noise at unit gain: its window measure (-3.5 dB) is inside -9 ... -3, and its band deviations
//   (low -0.40, mid 0.05, high -0.10 dB at 48 kHz) are inside the dead zone, so input and tone stay
//   exactly 0; only character moves, by the crest (about 10 dB: "already dense") and loudness (about
//   -11.7 LUFS: "louder than the reference") rules. The limiter is nearly idle but the output peak sits
//   at the ceiling, so there is no headroom to use and limit and output stay.
// - a -12 dBFS 1 kHz sine: m = 0.6 x -12 + 0.4 x (-15.01 + 3.01) = -12, so +2.4 dB of input; the missing
//   low end is not invented, the hollow mid gets +0.25 dB, the dark top is softly limited to +2 dB,
//   character falls by the dense (-12) and loud (-4.98) rules; the output trims 0.1 dB per dB of input,
//   scaled by the second analysis's confidence sqrt(2/11) = 0.426.
const WholePass kWholePasses[] {
    { 44100.0, "pink", { 0, 0, 0, 0, 92.85855f, 5, 0 } },
    { 48000.0, "pink", { 0, 0, 0, 0, 92.82729f, 5, 0 } },
    { 96000.0, "pink", { 0, 0, 0, 0, 92.97084f, 5, 0 } },
    { 44100.0, "sine", { 2.400043f, 0, 0.2442183f, 1.998514f, 83.02419f, 5, -0.0407486f } },
    { 48000.0, "sine", { 2.400002f, 0, 0.2491951f, 1.998612f, 83.02335f, 5, -0.04074669f } },
    { 96000.0, "sine", { 2.400002f, 0, 0.2469854f, 1.999218f, 83.0196f, 5, -0.04074669f } },
};

TEST_F (LearnPass, AWholePassLocksTheDerivedValuesAtEveryRate)
{
    for (const auto& pass : kWholePasses)
    {
        SCOPED_TRACE (std::string (pass.material) + " at " + std::to_string (pass.rate));
        prepare (pass.rate);
        processor.resetToFactory();
        auto material = std::string (pass.material) == "pink" ? pink() : sine (pass.rate, -12.0f);
        runWholePass (material);
        const Targets locked = parameters();
        for (std::size_t k = 0; k < Targets::kSize; ++k)
            EXPECT_NEAR (locked[k], pass.locked[k], 2e-3f) << lp::specOf (k).id;
        if (std::string (pass.material) == "pink")
        {
            for (std::size_t k = 0; k < 4; ++k)
            {
                EXPECT_EQ (locked[k], 0.0f) << lp::specOf (k).id;
            }
        }
        EXPECT_TRUE (processor.learnPass.hasRevert.load());
        EXPECT_TRUE (same (processor.learnPass.revertTargets.load(), Targets {}));
    }
}

TEST_F (LearnPass, TheLockWritesTheSevenParametersOneGestureEachThenMovesTheStamp)
{
    auto material = sine (48000.0, -12.0f);
    processor.startLearn();
    host.events.clear();
    runWholePass (material);

    const int layoutIndex[] { 0, 1, 2, 3, 4, 7, 8 }; // Targets order in the host's parameter list
    ASSERT_EQ (host.events.size(), 21u);
    for (std::size_t k = 0; k < Targets::kSize; ++k)
    {
        const auto& begin = host.events[3 * k];
        const auto& value = host.events[3 * k + 1];
        const auto& end = host.events[3 * k + 2];
        EXPECT_EQ (begin.index, layoutIndex[k]);
        EXPECT_EQ (begin.what, 'b');
        EXPECT_EQ (value.index, layoutIndex[k]);
        EXPECT_EQ (value.what, 'v');
        EXPECT_FLOAT_EQ (value.value, processor.getParameters()[layoutIndex[k]]->getValue());
        EXPECT_EQ (end.index, layoutIndex[k]);
        EXPECT_EQ (end.what, 'e');
    }
    // The parameters' own changes move the stamp inside their gestures; the lock moves it once more.
    EXPECT_GT (host.events.back().stamp, host.events.front().stamp);
    EXPECT_EQ (processor.paramStamp.load(), host.events.back().stamp + 1);
}

TEST_F (LearnPass, RevertValuesAreTheParametersAtTheToneMorphNotAtTheStart)
{
    auto material = pink();
    processor.startLearn();
    runSeconds (material, 3.0);
    setPlain ("mid", 1.5f);
    setPlain ("outputGain", -2.0f);
    ASSERT_TRUE (runUntil (material, 30.0, [this] { return state() == lp::kMastering; }));
    const Targets revert = processor.learnPass.revertTargets.load();
    EXPECT_FLOAT_EQ (revert.mid, 1.5f);
    EXPECT_FLOAT_EQ (revert.outputGain, -2.0f);
    EXPECT_FLOAT_EQ (revert.character, 100.0f);
}

TEST_F (LearnPass, WhileMasteringTheChainFollowsTheMorphAndTheHostParametersStayPut)
{
    auto material = sine (48000.0, -12.0f);
    processor.startLearn();
    ASSERT_TRUE (runUntil (material, 30.0, [this] { return state() == lp::kMastering; }));
    runSeconds (material, 1.3);
    EXPECT_TRUE (processor.learnEngine.morph.morphActive.load());
    const Targets shown = processor.learnEngine.morph.morphValues.load (std::memory_order_relaxed);
    EXPECT_NEAR (shown.inputGain, 2.4f, 1e-4f); // the input window ends at 46 % of 2.5 s
    EXPECT_LT (shown.character, 99.0f);
    EXPECT_GT (shown.character, 84.0f);
    EXPECT_TRUE (same (parameters(), Targets {}));
    EXPECT_TRUE (host.events.empty());
}
// ---- The commands ----

// Brings the processor into a state: "idle", "listening", "mastering" (tone morph running),
// "learned" (a completed pass), each with or without revert values from an earlier pass.
struct Situation
{
    const char* name;
    bool earlierPass; // a completed pass first, so revert values exist
    int state;
};

const Situation kSituations[] {
    { "idle", false, lp::kIdle },
    { "listening", false, lp::kListening },
    { "mastering", false, lp::kMastering },
    { "learned", true, lp::kLearned },
    { "listening after a pass", true, lp::kListening },
    { "mastering after a pass", true, lp::kMastering },
};

class LearnCommand : public LearnPass
{
protected:
    void reach (const Situation& situation)
    {
        material = sine (48000.0, -12.0f);
        if (situation.earlierPass)
            runWholePass (material);
        if (situation.state == lp::kListening || situation.state == lp::kMastering)
        {
            processor.startLearn();
            runSeconds (material, 2.0);
        }
        if (situation.state == lp::kMastering)
        {
            ASSERT_TRUE (runUntil (material, 30.0, [this] { return state() == lp::kMastering; }));
            runSeconds (material, 0.5);
            ASSERT_TRUE (processor.learnEngine.morph.morphActive.load());
        }
        ASSERT_EQ (state(), situation.state) << situation.name;
        host.events.clear();
    }

    Material material;
};

TEST_F (LearnCommand, StartBeginsListeningFromAnyStateAndTouchesNoParameter)
{
    for (const auto& situation : kSituations)
    {
        SCOPED_TRACE (situation.name);
        processor.resetToFactory();
        reach (situation);
        const bool hadRevert = processor.learnPass.hasRevert.load();
        const Targets revert = processor.learnPass.revertTargets.load();
        const Targets before = parameters();
        const int stamp = processor.paramStamp.load();

        processor.startLearn();
        EXPECT_EQ (state(), lp::kListening);
        EXPECT_EQ (phase(), 0);
        EXPECT_TRUE (processor.learnEngine.collecting.load());
        EXPECT_EQ (processor.learnPass.hasRevert.load(), hadRevert);
        EXPECT_TRUE (same (processor.learnPass.revertTargets.load(), revert));
        EXPECT_TRUE (same (parameters(), before));
        EXPECT_FLOAT_EQ (progress(), 0.0f);
        EXPECT_DOUBLE_EQ (kept(), 0.0);
        EXPECT_TRUE (host.events.empty());
        // Leaving a morph, the editor must show the parameters again.
        EXPECT_EQ (processor.paramStamp.load(), stamp + (situation.state == lp::kMastering ? 1 : 0));

        block (material);
        EXPECT_FALSE (processor.learnEngine.morph.drivesChain());
    }
}

TEST_F (LearnCommand, CancelStopsAnyStateAtLearnedWithRevertValuesElseIdle)
{
    for (const auto& situation : kSituations)
    {
        SCOPED_TRACE (situation.name);
        processor.resetToFactory();
        reach (situation);
        const bool hadRevert = processor.learnPass.hasRevert.load();
        const Targets before = parameters();
        const int stamp = processor.paramStamp.load();

        processor.cancelLearn();
        EXPECT_EQ (state(), hadRevert ? lp::kLearned : lp::kIdle);
        EXPECT_FALSE (processor.learnEngine.collecting.load());
        EXPECT_EQ (processor.learnPass.hasRevert.load(), hadRevert);
        EXPECT_FLOAT_EQ (progress(), 0.0f);
        EXPECT_FLOAT_EQ (processor.learnPass.learnConfidence.load(), 0.0f);
        EXPECT_TRUE (same (parameters(), before));
        EXPECT_TRUE (host.events.empty());
        EXPECT_EQ (processor.paramStamp.load(), stamp + (situation.state == lp::kMastering ? 1 : 0));

        block (material);
        EXPECT_FALSE (processor.learnEngine.morph.drivesChain());
    }
}

TEST_F (LearnCommand, RevertRestoresTheSevenValuesFromBeforeTheLastLearn)
{
    for (const auto& situation : kSituations)
    {
        SCOPED_TRACE (situation.name);
        processor.resetToFactory();
        setPlain ("mid", -1.0f);
        setPlain ("limiterOn", 0.0f);
        reach (situation);
        const bool hadRevert = processor.learnPass.hasRevert.load();
        const Targets revert = processor.learnPass.revertTargets.load();
        const Targets before = parameters();
        const int stateBefore = state();

        processor.revertLearn();
        if (! hadRevert)
        {
            // Nothing happens at all, not even a reset.
            EXPECT_EQ (state(), stateBefore);
            EXPECT_TRUE (same (parameters(), before));
            EXPECT_TRUE (host.events.empty());
            continue;
        }
        EXPECT_EQ (state(), lp::kIdle);
        EXPECT_FALSE (processor.learnEngine.collecting.load());
        EXPECT_FALSE (processor.learnPass.hasRevert.load());
        if (situation.state == lp::kLearned)
        {
            EXPECT_FLOAT_EQ (revert.mid, -1.0f);
        }
        const Targets after = parameters();
        for (std::size_t k = 0; k < Targets::kSize; ++k)
            EXPECT_NEAR (after[k], revert[k], 1e-5f) << k;
        EXPECT_EQ (host.events.size(), 21u); // seven gestures
        EXPECT_FLOAT_EQ (processor.rawParams[vantor::param::kIndexLimiterOn]->load(), 0.0f);

        // A second revert finds nothing to restore.
        host.events.clear();
        processor.revertLearn();
        EXPECT_TRUE (host.events.empty());
    }
}

TEST_F (LearnCommand, FactorySetsAllTenParametersToTheirDefaultsInLayoutOrder)
{
    for (const auto& situation : kSituations)
    {
        SCOPED_TRACE (situation.name);
        processor.resetToFactory();
        reach (situation);
        setPlain ("bypass", 1.0f);
        setPlain ("characterOn", 0.0f);
        host.events.clear();

        processor.resetToFactory();
        EXPECT_EQ (state(), lp::kIdle);
        EXPECT_FALSE (processor.learnEngine.collecting.load());
        EXPECT_FALSE (processor.learnPass.hasRevert.load());
        EXPECT_FLOAT_EQ (progress(), 0.0f);
        ASSERT_EQ (host.events.size(), 30u);
        for (int i = 0; i < 10; ++i)
        {
            EXPECT_EQ (host.events[static_cast<size_t> (3 * i)].what, 'b');
            EXPECT_EQ (host.events[static_cast<size_t> (3 * i + 1)].what, 'v');
            EXPECT_EQ (host.events[static_cast<size_t> (3 * i + 2)].what, 'e');
            for (int j = 0; j < 3; ++j)
                EXPECT_EQ (host.events[static_cast<size_t> (3 * i + j)].index, i);
            auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[i]);
            EXPECT_FLOAT_EQ (p->getValue(), p->getDefaultValue()) << p->getParameterID();
        }
        EXPECT_TRUE (same (processor.learnPass.learnedTargets, Targets {}));
        block (material);
        EXPECT_FALSE (processor.learnEngine.morph.drivesChain());
    }
}

TEST_F (LearnCommand, CancelDuringAFirstPassThenRevertGivesTheValuesFromBeforeThePass)
{
    setPlain ("high", 2.0f);
    reach ({ "mastering", false, lp::kMastering });
    const Targets before = parameters();
    processor.cancelLearn();
    EXPECT_EQ (state(), lp::kLearned); // the tone morph's start already offered a revert
    EXPECT_TRUE (same (parameters(), before));
    processor.revertLearn();
    EXPECT_EQ (state(), lp::kIdle);
    const Targets after = parameters();
    for (std::size_t k = 0; k < Targets::kSize; ++k)
        EXPECT_NEAR (after[k], before[k], 1e-5f) << k;
}

TEST_F (LearnCommand, ACancelBetweenPublicationAndTakeOverLeavesNoMorphBehind)
{
    // A twin processor that never learns hears the same blocks: the cancelled pass's audio must
    // stay bit for bit the twin's.
    VantorAudioProcessor twin;
    twin.prepareToPlay (sampleRate, blockSize);
    material = sine (48000.0, -12.0f);
    const auto both = [&] (int blocks)
    {
        float worst = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            material (buffer);
            juce::AudioBuffer<float> copy (buffer);
            processor.processBlock (buffer, midi);
            twin.processBlock (copy, midi);
            if (++blocksRun % 10 == 0)
                processor.serviceLearn();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    worst = std::max (worst, std::abs (buffer.getSample (c, i) - copy.getSample (c, i)));
        }
        return worst;
    };

    processor.startLearn();
    int guard = 0;
    while (state() != lp::kMastering && guard++ < 3000)
        both (1);
    ASSERT_EQ (state(), lp::kMastering);
    ASSERT_FALSE (processor.learnEngine.morph.tookOverLatest()); // published, no block since

    const int stamp = processor.paramStamp.load();
    processor.cancelLearn();
    EXPECT_EQ (processor.paramStamp.load(), stamp + 1);
    EXPECT_EQ (both (300), 0.0f);
    EXPECT_FALSE (processor.learnEngine.morph.morphActive.load());
}

TEST_F (LearnCommand, APreparationDuringAMorphRunsThatMorphAgainFromWhereTheChainStands)
{
    material = sine (48000.0, -12.0f);
    processor.startLearn();
    ASSERT_TRUE (runUntil (material, 30.0, [this] { return state() == lp::kMastering; }));
    runSeconds (material, 1.0);
    const Targets learned = processor.learnPass.learnedTargets;

    // The host prepares again in the middle of the tone morph: the chain is back at the raw values.
    prepare (48000.0);
    EXPECT_FALSE (processor.learnEngine.morph.morphActive.load());
    const uint32_t generation = processor.learnEngine.morph.morphGeneration.load();
    processor.serviceLearn();
    EXPECT_EQ (processor.learnEngine.morph.morphGeneration.load(), generation + 1); // published again
    EXPECT_EQ (phase(), 1);
    block (material);
    EXPECT_TRUE (processor.learnEngine.morph.drivesChain());
    EXPECT_LT (processor.learnEngine.morph.morphProgress.load(), 0.01f); // from the start

    // The same in the loudness morph; the pass then locks what it learned.
    ASSERT_TRUE (runUntil (material, 30.0, [this] { return phase() == 4; }));
    prepare (48000.0);
    processor.serviceLearn();
    EXPECT_EQ (phase(), 4);
    ASSERT_TRUE (runUntil (material, 10.0, [this] { return state() == lp::kLearned; }));
    EXPECT_NEAR (parameters().inputGain, learned.inputGain, 1e-4f);
    EXPECT_NEAR (parameters().character, learned.character, 1e-3f);
}

TEST_F (LearnCommand, AToneMorphThatCannotStartLeavesThePassListeningWithoutRevertValues)
{
    material = pink();
    processor.startLearn();
    const uint32_t generation = processor.learnEngine.morph.morphGeneration.load();
    runSeconds (material, 10.0);
    processor.rawParams[vantor::param::kIndexMid]->store (std::numeric_limits<float>::quiet_NaN());
    runSeconds (material, 5.0);
    EXPECT_EQ (state(), lp::kListening);
    EXPECT_FALSE (processor.learnPass.hasRevert.load());
    EXPECT_EQ (processor.learnEngine.morph.morphGeneration.load(), generation); // nothing published

    // Once the value is finite again the next analysis goes on.
    processor.rawParams[vantor::param::kIndexMid]->store (0.0f);
    ASSERT_TRUE (runUntil (material, 1.2, [this] { return state() == lp::kMastering; }));
    EXPECT_TRUE (processor.learnPass.hasRevert.load());
}
TEST_F (LearnCommand, TheCallbackTakesNoLockAndAllocatesNothingWhileAMorphRuns)
{
    using vantor::test::AudioThreadProbe;
    material = sine (48000.0, -12.0f);
    processor.startLearn();
    ASSERT_TRUE (runUntil (material, 30.0, [this] { return state() == lp::kMastering; }));
    juce::AudioBuffer<float> buffer (2, blockSize);
    int allocations = 0;
    int locks = 0;
    {
        AudioThreadProbe::Scope scope;
        for (int b = 0; b < 400; ++b) // the take-over, the whole tone morph and its finished state
        {
            material (buffer);
            processor.processBlock (buffer, midi);
        }
        allocations = AudioThreadProbe::allocations.load();
        locks = AudioThreadProbe::locks.load();
    }
    EXPECT_TRUE (processor.learnEngine.morph.latestFinished());
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
}
} // namespace
