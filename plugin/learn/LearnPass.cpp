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

void LearnPass::service()
{
    const auto now = sink.currentSettings();

    // A preparation restarted the analysis: the first result and the schedule belong to it.
    const uint32_t prepared = engine.preparations.load (std::memory_order_acquire);
    if (prepared != seenPreparations)
    {
        seenPreparations = prepared;
        firstResult = {};
        nextAnalysisAt = 0.0;
    }

    // Frames queued after collecting stopped belong to no pass and are discarded.
    engine.drainFrames (engine.collecting.load (std::memory_order_acquire) ? &LearnEngine::isAudibleFrame : nullptr);

    const auto state = learnState.load (relaxed);
    if (state == kListening)
        listen (now, engine.keptSeconds());
    else if (state == kMastering)
        master (now, engine.keptSeconds());
}

void LearnPass::listen (const CurrentSettings& now, double kept)
{
    learnProgress.store (static_cast<float> (std::min (kept / 11.0, 0.995)), relaxed);
    if (kept < 6.0 || kept < nextAnalysisAt)
        return;
    nextAnalysisAt = kept + 1.0;

    firstResult = engine.analyse();
    const float confidence = firstResult.confidence;
    learnConfidence.store (confidence, relaxed);
    if (! goesOn (kept, confidence))
        return;

    const auto suggestion = toneAndCharacterRules (firstResult, now.values, now.characterOn, now.limiterOn, reasons);
    if (! suggestion.valid)
        return;
    learnedTargets = suggestion.targets;

    // A refused start (a value that is not finite) leaves the pass listening, its revert offer
    // untouched, to try again after the next second of kept audio.
    if (! engine.morph.start (now.values, learnedTargets, kToneMorphSeconds, kMorphStages))
        return;
    revertTargets.store (now.values);
    hasRevert.store (true, std::memory_order_release); // after the values it offers

    learnPhase = LearnPhase::toneMorph;
    learnState.store (kMastering, relaxed);
    learnProgress.store (0.0f, relaxed);
}

void LearnPass::master (const CurrentSettings& now, double kept)
{
    auto& morph = engine.morph;
    switch (learnPhase)
    {
        case LearnPhase::toneMorph:
            learnProgress.store (0.5f * morph.morphProgress.load (relaxed), relaxed);
            if (morph.latestFinished())
            {
                engine.clearHistory();
                learnPhase = LearnPhase::settle;
            }
            else if (morph.latestLost())
            {
                // A preparation stopped the tone morph: run it again from where the chain now stands.
                morph.start (now.values, learnedTargets, kToneMorphSeconds, kMorphStages);
            }
            break;

        case LearnPhase::settle:
            learnProgress.store (0.5f, relaxed);
            if (kept >= 0.35)
            {
                engine.clearHistory();
                learnPhase = LearnPhase::observe;
            }
            break;

        case LearnPhase::observe:
            learnProgress.store (0.5f + 0.2f * std::min (0.5f * static_cast<float> (kept), 1.0f), relaxed);
            if (kept >= 2.0)
                observe (now);
            break;

        case LearnPhase::loudnessMorph:
            learnProgress.store (0.7f + 0.3f * morph.morphProgress.load (relaxed), relaxed);
            if (morph.latestFinished())
                lock();
            else if (morph.latestLost())
                morph.start (now.values, learnedTargets, kLoudnessMorphSeconds, kLoudnessStages);
            break;

        case LearnPhase::none:
            break;
    }
}

void LearnPass::observe (const CurrentSettings& now)
{
    secondResult = engine.analyse();
    const float inputRaise = learnedTargets.inputGain - revertTargets.load().inputGain;
    const auto suggestion = limiterAndOutputRules (secondResult, now.limiterOn, inputRaise, learnedTargets, reasons);

    learnedTargets = suggestion.targets;
    if (! engine.morph.start (suggestion.from, learnedTargets, kLoudnessMorphSeconds, kLoudnessStages))
    {
        // A change that is not finite is no change: lock the tone morph's values, which its own
        // start found finite, and still run the loudness morph so the pass ends as usual.
        learnedTargets = suggestion.from;
        engine.morph.start (suggestion.from, suggestion.from, kLoudnessMorphSeconds, kLoudnessStages);
    }
    learnPhase = LearnPhase::loudnessMorph;
}

void LearnPass::lock()
{
    sink.applyTargets (learnedTargets);
    learnPhase = LearnPhase::none;
    engine.morph.stop();
    engine.collecting.store (false, std::memory_order_release);
    engine.clearAnalysis();
    learnState.store (kLearned, relaxed);
    learnProgress.store (1.0f, relaxed);
    sink.restateParameters();
}

void LearnPass::start()
{
    engine.clearAnalysis();
    const bool wasMastering = learnState.load (relaxed) == kMastering;
    engine.morph.stop();
    nextAnalysisAt = 0.0;
    learnProgress.store (0.0f, relaxed);
    learnConfidence.store (0.0f, relaxed);
    learnPhase = LearnPhase::none;
    // The clear requested above is seen by the first block that feeds (the feed loads collecting first).
    engine.collecting.store (true, std::memory_order_release);
    learnState.store (kListening, relaxed);
    if (wasMastering)
        sink.restateParameters();
}

void LearnPass::cancel()
{
    const bool wasMastering = learnState.load (relaxed) == kMastering;
    learnPhase = LearnPhase::none;
    engine.collecting.store (false, std::memory_order_release);
    engine.morph.stop();
    engine.clearAnalysis();
    learnProgress.store (0.0f, relaxed);
    learnConfidence.store (0.0f, relaxed);
    learnState.store (hasRevert.load (std::memory_order_acquire) ? kLearned : kIdle, relaxed);
    if (wasMastering)
        sink.restateParameters();
}

void LearnPass::revert()
{
    if (! hasRevert.load (std::memory_order_acquire))
        return;
    const bool wasMastering = learnState.load (relaxed) == kMastering;
    const Targets values = revertTargets.load();
    resetAll();
    sink.applyTargets (values);
    if (wasMastering)
        sink.restateParameters();
}

void LearnPass::factory()
{
    const bool wasMastering = learnState.load (relaxed) == kMastering;
    resetAll();
    sink.resetParametersToDefaults();
    if (wasMastering)
        sink.restateParameters();
}

void LearnPass::resetAll()
{
    learnState.store (kIdle, relaxed);
    engine.collecting.store (false, std::memory_order_release);
    engine.morph.reset();
    engine.clearAnalysis();
    firstResult = {};
    secondResult = {};
    reasons.reasonCount = 0;
    learnedTargets = {};
    learnPhase = LearnPhase::none;
    hasRevert.store (false, std::memory_order_release);
    nextAnalysisAt = 0.0;
    learnProgress.store (0.0f, relaxed);
    learnConfidence.store (0.0f, relaxed);
}

void LearnPass::restore (bool learned, float confidence, const Targets* revertValues)
{
    resetAll();
    learnState.store (learned ? kLearned : kIdle, relaxed);
    learnProgress.store (learned ? 1.0f : 0.0f, relaxed);
    learnConfidence.store (confidence, relaxed);
    if (revertValues != nullptr)
    {
        revertTargets.store (*revertValues);
        hasRevert.store (true, std::memory_order_release); // after the values it offers
    }
}

LearnStatus LearnPass::status() const noexcept
{
    LearnStatus now;
    now.state = static_cast<LearnState> (learnState.load (relaxed));
    now.progress = learnProgress.load (relaxed);
    now.confidence = learnConfidence.load (relaxed);
    // Acquire pairs with the release after the values that the offer stands for.
    now.hasRevert = hasRevert.load (std::memory_order_acquire);
    return now;
}
} // namespace vantor::learn
