#include "learn/LearnRestore.h"

namespace vantor::learn
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
}

void LearnRestore::begin() noexcept
{
    const uint32_t s = sequence.load (relaxed); // one restoring thread at a time
    sequence.store (s + 1u, relaxed);
}

void LearnRestore::publish (bool foundRecord, const param::SavedLearn& record) noexcept
{
    // Release on each field: a reader whose acquire load sees a new field also sees the odd
    // sequence stored before it, so it never takes a half-written record for a whole one.
    constexpr auto release = std::memory_order_release;
    found.store (foundRecord, release);
    state.store (record.state, release);
    confidence.store (record.confidence, release);
    hasRevert.store (record.hasRevert, release);
    revert.store (record.revert, release);
    const uint32_t s = sequence.load (relaxed); // odd since begin()
    sequence.store (s + 1u, release);           // publishes the record
}

bool LearnRestore::read (uint32_t sequenceSeen, Record& out) const noexcept
{
    if ((sequenceSeen & 1u) != 0u)
        return false;
    // Acquire on each field keeps the second sequence load after them all.
    constexpr auto acquire = std::memory_order_acquire;
    out.found = found.load (acquire);
    out.learn.state = state.load (acquire);
    out.learn.confidence = confidence.load (acquire);
    out.learn.hasRevert = hasRevert.load (acquire);
    out.learn.revert = revert.load (acquire);
    return sequence.load (relaxed) == sequenceSeen;
}

LearnRestore::Take LearnRestore::applyPending (LearnEngine& engine)
{
    // Acquire: the record published with this sequence is visible.
    const uint32_t s = sequence.load (std::memory_order_acquire);
    if (s == appliedSequence.load (relaxed)) // only this thread writes it
        return Take::nothing;

    Record record;
    if (! read (s, record))
        return Take::busy;

    apply (engine, record.found, record.learn);
    appliedSequence.store (s, std::memory_order_release);
    return Take::applied;
}

void LearnRestore::apply (LearnEngine& engine, bool foundRecord, const param::SavedLearn& record)
{
    engine.resetAll();
    if (! foundRecord)
        return;

    const bool learned = record.state == kLearned;
    engine.learnState.store (learned ? kLearned : kIdle, relaxed);
    engine.learnProgress.store (learned ? 1.0f : 0.0f, relaxed);
    engine.learnConfidence.store (record.confidence, relaxed);
    engine.collecting.store (false, std::memory_order_release);
    if (record.hasRevert)
    {
        engine.revertTargets.store (record.revert);
        engine.hasRevert.store (true, std::memory_order_release); // after the values it offers
    }
}

param::SavedLearn LearnRestore::snapshot (const LearnEngine& engine) const
{
    param::SavedLearn saved;

    const uint32_t s = sequence.load (std::memory_order_acquire);
    Record record;
    // Acquire: when the message thread has applied this restore, its writes to the engine are seen.
    if (s != appliedSequence.load (std::memory_order_acquire) && read (s, record))
    {
        // The waiting restore's result, as applying it will leave the engine (the history cleared).
        if (record.found)
        {
            saved.state = record.learn.state == kLearned ? kLearned : 0;
            saved.confidence = record.learn.confidence;
            saved.hasRevert = record.learn.hasRevert;
        }
        saved.revert = saved.hasRevert ? record.learn.revert : engine.revertTargets.load();
        return saved;
    }

    // No restore waiting, or one under way that has not yet touched the assistant.
    saved.state = engine.learnState.load (relaxed) == kLearned ? kLearned : 0;
    saved.confidence = engine.learnConfidence.load (relaxed);
    saved.seconds = static_cast<float> (engine.keptSeconds());
    saved.hasRevert = engine.hasRevert.load (std::memory_order_acquire); // the values it offers are seen
    saved.revert = engine.revertTargets.load();
    return saved;
}
} // namespace vantor::learn
