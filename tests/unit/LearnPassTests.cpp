#include "dsp/LinearRamp.h"
#include "learn/LearnPass.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using vantor::learn::LearnEngine;
using vantor::learn::LearnPass;
using vantor::learn::Targets;

struct RecordingSink : vantor::learn::ParameterSink
{
    std::vector<Targets> applied;
    int resets = 0;
    int restated = 0;
    void applyTargets (const Targets& t) override { applied.push_back (t); }
    void resetParametersToDefaults() override { ++resets; }
    void restateParameters() override { ++restated; }
};

TEST (LearnPassObserve, ALoudnessChangeThatIsNotFiniteLocksTheToneMorphsValuesUnchanged)
{
    LearnEngine engine;
    engine.prepare (48000.0);
    RecordingSink sink;
    LearnPass pass (engine, sink);
    pass.start();

    // The pass has settled after its tone morph and observes 2 s of frames; the input raise it
    // judges by is not a number, so the limiter and output change is not either.
    const Targets learned { 3.0f, 0.5f, -0.5f, 1.0f, 110.0f, 5.0f, 0.0f };
    engine.learnedTargets = learned;
    Targets revert;
    revert.inputGain = std::numeric_limits<float>::quiet_NaN();
    engine.revertTargets.store (revert);
    engine.learnState.store (vantor::learn::kMastering);
    engine.learnPhase = 3;
    vantor::learn::AnalysisFrame frame;
    frame.peak = 0.5f;
    frame.rms = 0.1f;
    frame.kRms = 0.1f;
    frame.bandRms.fill (0.05f);
    frame.outPeak = 0.5f;
    frame.outRms = 0.2f;
    for (int i = 0; i < 41; ++i)
        engine.history.push (frame);

    vantor::learn::CurrentSettings now;
    now.values = learned;
    pass.service (now);
    ASSERT_EQ (engine.learnPhase, 4);
    for (std::size_t k = 0; k < Targets::kSize; ++k)
        EXPECT_FALSE (vantor::floatsDiffer (engine.learnedTargets[k], learned[k])) << k;

    // The loudness morph still runs, from the learned values to themselves, and the pass locks them.
    engine.morph.advance (57600);
    pass.service (now);
    EXPECT_EQ (engine.learnState.load(), vantor::learn::kLearned);
    ASSERT_EQ (sink.applied.size(), 1u);
    EXPECT_FLOAT_EQ (sink.applied[0].character, 110.0f);
    EXPECT_FLOAT_EQ (sink.applied[0].limitDrive, 5.0f);
}
} // namespace
