#pragma once

#include "learn/Analysis.h"
#include "learn/LearnEngine.h"
#include "learn/LearnState.h"
#include "learn/ParameterSink.h"
#include "learn/ReasonLog.h"
#include "learn/Targets.h"

#include <atomic>
#include <cstdint>

namespace vantor::learn
{
// The step inside mastering.
enum class LearnPhase : int32_t
{
    none = 0,
    toneMorph = 1,
    settle = 2,
    observe = 3,
    loudnessMorph = 4
};

// What the editor, the page and a save read of the pass; each field is loaded once, on any thread.
struct LearnStatus
{
    LearnState state = kIdle;
    float progress = 0.0f;   // 0 ... 1
    float confidence = 0.0f; // of the last analysis made while listening
    bool hasRevert = false;  // revertTargets can be restored; their values are seen with it
};

// The learn assistant's pass: listen, analyse, tone morph, settle, observe, loudness morph, lock;
// the four commands that start, cancel, revert and reset it; and the state a restore brings. It
// owns the pass's state, runs the engine's analysis and morph, and reaches the host parameters
// only through the sink.
//
// Threads: the message thread runs every step, command and restore, never two at once, and is
// the only writer of the fields below. status(), revertTargets.load() and keptSeconds() may be
// read on any other thread but the audio thread.
class LearnPass
{
public:
    LearnPass (LearnEngine& engineToUse, ParameterSink& sinkToUse) noexcept : engine (engineToUse), sink (sinkToUse) {}

    // Every 100 ms.
    void service();

    void start();
    void cancel();
    void revert();
    void factory();

    // Ends any pass and morph and forgets the analysis, the learned values and the revert offer;
    // revertTargets keep their values.
    void resetAll();

    // The assistant as a restored state leaves it: reset, then learned or idle with the saved
    // confidence, and offering revertValues when they are given.
    void restore (bool learned, float confidence, const Targets* revertValues);

    LearnStatus status() const noexcept;

    // The history's kept time, in seconds.
    double keptSeconds() const { return engine.keptSeconds(); }

    // Listening ends once enough has been heard with enough confidence.
    static bool goesOn (double keptSeconds, float confidence) noexcept
    {
        return (keptSeconds >= 11.0 && confidence >= 0.55f) || (keptSeconds >= 40.0 && confidence >= 0.35f);
    }

    static constexpr double kToneMorphSeconds = 2.5;
    static constexpr double kLoudnessMorphSeconds = 1.2;

    // ---- The pass's state: message thread, unless atomic. ----
    Targets learnedTargets;                      // what the pass will lock
    SharedTargets revertTargets;                 // the seven values from just before the last tone morph
    Analysis firstResult;                        // the last analysis made while listening
    Analysis secondResult;                       // the analysis made after the tone morph
    ReasonLog reasons;                           // the rules' notes
    LearnPhase learnPhase = LearnPhase::none;    // the step while mastering
    double nextAnalysisAt = 0.0;                 // kept time before which listening makes no new analysis
    std::atomic<int32_t> learnState { kIdle };   // a LearnState
    std::atomic<float> learnProgress { 0.0f };   // 0 ... 1
    std::atomic<float> learnConfidence { 0.0f }; // of the last analysis made while listening
    std::atomic<bool> hasRevert { false };       // set after revertTargets (release)

private:
    void listen (const CurrentSettings& now, double kept);
    void master (const CurrentSettings& now, double kept);
    void observe (const CurrentSettings& now);
    void lock();

    LearnEngine& engine;
    ParameterSink& sink;
    uint32_t seenPreparations = 0;
};
} // namespace vantor::learn
