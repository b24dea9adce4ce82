#include "learn/LearnPass.h"

#include "learn/LoudnessRules.h"
#include "learn/ToneRules.h"

#include <algorithm>

namespace vantor::learn
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
}

void LearnPass::service (const CurrentSettings& now)
{
    // A preparation restarted the analysis: the first result and the schedule belong to it.
    const uint32_t prepared = engine.preparations.load (std::memory_order_acquire);
    if (prepared != seenPreparations)
    {
        seenPreparations = prepared;
        engine.firstResult = {};
        engine.nextAnalysisAt = 0.0;
    }

    // Frames queued after collecting stopped belong to no pass and are discarded.
    engine.drainFrames (engine.collecting.load (std::memory_order_acquire) ? &LearnEngine::isAudibleFrame : nullptr);

    const auto state = engine.learnState.load (relaxed);
    if (state == kListening)
        listen (now, engine.keptSeconds());
    else if (state == kMastering)
        master (now, engine.keptSeconds());
}

void LearnPass::listen (const CurrentSettings& now, double kept)
{
    engine.learnProgress.store (static_cast<float> (std::min (kept / 11.0, 0.995)), relaxed);
    if (kept < 6.0 || kept < engine.nextAnalysisAt)
        return;
    engine.nextAnalysisAt = kept + 1.0;

    engine.firstResult = engine.analyse();
    const float confidence = engine.firstResult.confidence;
    engine.learnConfidence.store (confidence, relaxed);
    if (! goesOn (kept, confidence))
        return;

    const auto suggestion =
        toneAndCharacterRules (engine.firstResult, now.values, now.characterOn, now.limiterOn, engine.reasons);
    if (! suggestion.valid)
        return;
    engine.learnedTargets = suggestion.targets;

    // A refused start (a value that is not finite) leaves the pass listening, its revert offer
    // untouched, to try again after the next second of kept audio.
    if (! engine.morph.start (now.values, engine.learnedTargets, kToneMorphSeconds, kMorphStages))
        return;
    engine.revertTargets.store (now.values);
    engine.hasRevert.store (true, std::memory_order_release); // after the values it offers

    engine.learnPhase = 1;
    engine.learnState.store (kMastering, relaxed);
    engine.learnProgress.store (0.0f, relaxed);
}

void LearnPass::master (const CurrentSettings& now, double kept)
{
    auto& morph = engine.morph;
    switch (engine.learnPhase)
    {
        case 1:
            engine.learnProgress.store (0.5f * morph.morphProgress.load (relaxed), relaxed);
            if (morph.latestFinished())
            {
                engine.clearHistory();
                engine.learnPhase = 2;
            }
            else if (morph.latestLost())
            {
                // A preparation stopped the tone morph: run it again from where the chain now stands.
                morph.start (now.values, engine.learnedTargets, kToneMorphSeconds, kMorphStages);
            }
            break;

        case 2:
            engine.learnProgress.store (0.5f, relaxed);
            if (kept >= 0.35)
            {
                engine.clearHistory();
                engine.learnPhase = 3;
            }
            break;

        case 3:
            engine.learnProgress.store (0.5f + 0.2f * std::min (0.5f * static_cast<float> (kept), 1.0f), relaxed);
            if (kept >= 2.0)
                observe (now);
            break;

        case 4:
            engine.learnProgress.store (0.7f + 0.3f * morph.morphProgress.load (relaxed), relaxed);
            if (morph.latestFinished())
                lock();
            else if (morph.latestLost())
                morph.start (now.values, engine.learnedTargets, kLoudnessMorphSeconds, kLoudnessStages);
            break;

        default:
            break;
    }
}

void LearnPass::observe (const CurrentSettings& now)
{
    engine.secondResult = engine.analyse();
    const float inputRaise = engine.learnedTargets.inputGain - engine.revertTargets.load().inputGain;
    const auto suggestion =
        limiterAndOutputRules (engine.secondResult, now.limiterOn, inputRaise, engine.learnedTargets, engine.reasons);

    engine.learnedTargets = suggestion.targets;
    if (! engine.morph.start (suggestion.from, engine.learnedTargets, kLoudnessMorphSeconds, kLoudnessStages))
    {
        // A change that is not finite is no change: lock the tone morph's values, which its own
        // start found finite, and still run the loudness morph so the pass ends as usual.
        engine.learnedTargets = suggestion.from;
        engine.morph.start (suggestion.from, suggestion.from, kLoudnessMorphSeconds, kLoudnessStages);
    }
    engine.learnPhase = 4;
}

void LearnPass::lock()
{
    sink.applyTargets (engine.learnedTargets);
    engine.learnPhase = 0;
    engine.morph.stop();
    engine.collecting.store (false, std::memory_order_release);
    engine.clearAnalysis();
    engine.learnState.store (kLearned, relaxed);
    engine.learnProgress.store (1.0f, relaxed);
    sink.restateParameters();
}

void LearnPass::start()
{
    engine.clearAnalysis();
    const bool wasMastering = engine.learnState.load (relaxed) == kMastering;
    engine.morph.stop();
    engine.nextAnalysisAt = 0.0;
    engine.learnProgress.store (0.0f, relaxed);
    engine.learnConfidence.store (0.0f, relaxed);
    engine.learnPhase = 0;
    // The clear requested above is seen by the first block that feeds (the feed loads collecting first).
    engine.collecting.store (true, std::memory_order_release);
    engine.learnState.store (kListening, relaxed);
    if (wasMastering)
        sink.restateParameters();
}

void LearnPass::cancel()
{
    const bool wasMastering = engine.learnState.load (relaxed) == kMastering;
    engine.learnPhase = 0;
    engine.collecting.store (false, std::memory_order_release);
    engine.morph.stop();
    engine.clearAnalysis();
    engine.learnProgress.store (0.0f, relaxed);
    engine.learnConfidence.store (0.0f, relaxed);
    engine.learnState.store (engine.hasRevert.load (std::memory_order_acquire) ? kLearned : kIdle, relaxed);
    if (wasMastering)
        sink.restateParameters();
}

void LearnPass::revert()
{
    if (! engine.hasRevert.load (std::memory_order_acquire))
        return;
    const bool wasMastering = engine.learnState.load (relaxed) == kMastering;
    const Targets values = engine.revertTargets.load();
    engine.resetAll();
    sink.applyTargets (values);
    if (wasMastering)
        sink.restateParameters();
}

void LearnPass::factory()
{
    const bool wasMastering = engine.learnState.load (relaxed) == kMastering;
    engine.resetAll();
    sink.resetParametersToDefaults();
    if (wasMastering)
        sink.restateParameters();
}
} // namespace vantor::learn
