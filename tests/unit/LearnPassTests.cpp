#include "dsp/FloatsDiffer.h"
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
    vantor::learn::CurrentSettings now;
    std::vector<Targets> applied;
    int resets = 0;
    int restated = 0;
    vantor::learn::CurrentSettings currentSettings() const noexcept override { return now; }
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
    pass.learnedTargets = learned;
    Targets revert;
    revert.inputGain = std::numeric_limits<float>::quiet_NaN();
    pass.revertTargets.store (revert);
    pass.learnState.store (vantor::learn::kMastering);
    pass.learnPhase = vantor::learn::LearnPhase::observe;
    vantor::learn::AnalysisFrame frame;
    frame.peak = 0.5f;
    frame.rms = 0.1f;
    frame.kRms = 0.1f;
    frame.bandRms.fill (0.05f);
    frame.outPeak = 0.5f;
    frame.outRms = 0.2f;
    for (int i = 0; i < 41; ++i)
        engine.history.push (frame);

    sink.now.values = learned;
    pass.service();
    ASSERT_EQ (pass.learnPhase, vantor::learn::LearnPhase::loudnessMorph);
    for (std::size_t k = 0; k < Targets::kSize; ++k)
        EXPECT_FALSE (vantor::floatsDiffer (pass.learnedTargets[k], learned[k])) << k;

    // The loudness morph still runs, from the learned values to themselves, and the pass locks them.
    engine.morph.advance (57600);
    pass.service();
    EXPECT_EQ (pass.learnState.load(), vantor::learn::kLearned);
    ASSERT_EQ (sink.applied.size(), 1u);
    EXPECT_FLOAT_EQ (sink.applied[0].character, 110.0f);
    EXPECT_FLOAT_EQ (sink.applied[0].limitDrive, 5.0f);
}
} // namespace
