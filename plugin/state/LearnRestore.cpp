#include "state/LearnRestore.h"

namespace vantor::param
{
LearnRestore::Take LearnRestore::applyPending (learn::LearnPass& pass)
{
    const uint32_t s = mailbox.sequence();
    if (s == appliedSequence.load (std::memory_order_relaxed)) // only this thread writes it
        return Take::nothing;

    RestoredLearn record;
    if (! mailbox.read (s, record))
        return Take::busy;

    apply (pass, record.found, record.learn);
    appliedSequence.store (s, std::memory_order_release);
    return Take::applied;
}

void LearnRestore::apply (learn::LearnPass& pass, bool found, const SavedLearn& record)
{
    if (! found)
    {
        pass.resetAll();
        return;
    }
    pass.restore (record.state == learn::kLearned, record.confidence, record.hasRevert ? &record.revert : nullptr);
}

SavedLearn LearnRestore::snapshot (const learn::LearnPass& pass) const
{
    SavedLearn saved;

    const uint32_t s = mailbox.sequence();
    RestoredLearn record;
    // Acquire: when the message thread has applied this restore, its writes to the pass are seen.
    if (s != appliedSequence.load (std::memory_order_acquire) && mailbox.read (s, record))
    {
        // The waiting restore's result, as applying it will leave the pass (the history cleared).
        if (record.found)
        {
            saved.state = record.learn.state == learn::kLearned ? learn::kLearned : 0;
            saved.confidence = record.learn.confidence;
            saved.hasRevert = record.learn.hasRevert;
        }
        saved.revert = saved.hasRevert ? record.learn.revert : pass.revertTargets.load();
        return saved;
    }

    // No restore waiting, or one under way that has not yet touched the assistant.
    const auto status = pass.status(); // the revert values it offers are seen
    saved.state = status.state == learn::kLearned ? learn::kLearned : 0;
    saved.confidence = status.confidence;
    saved.seconds = static_cast<float> (pass.keptSeconds());
    saved.hasRevert = status.hasRevert;
    saved.revert = pass.revertTargets.load();
    return saved;
}
} // namespace vantor::param
