#pragma once

#include "SavedLearn.h"
#include "learn/LearnEngine.h"
#include "learn/Targets.h"

#include <atomic>
#include <cstdint>

namespace vantor::learn
{
// The learn half of a restored state, handed from the thread on which the host restores to the
// message thread, which alone may reset the assistant (the reset drains the frame queue, whose
// only consumer is the message thread, and writes the revert targets, whose only writer it is).
//
// Threads:
// - restoring thread (any, one restore at a time, never the audio thread): begin(), publish().
// - message thread: applyPending(), before every service step and learn command.
// - any thread but the audio thread: snapshot(), for a save.
// The hand-over is a seqlock of atomics: nobody waits, and the audio thread never touches it.
class LearnRestore
{
public:
    enum class Take
    {
        nothing, // no restore waiting
        applied, // a restore's learn half was applied just now
        busy     // a restore is under way on another thread: leave the assistant alone for now
    };

    // Restoring thread, before the parameters are replaced: from here on the message thread keeps
    // its hands off the assistant until publish().
    void begin() noexcept;

    // Restoring thread, once the parameters are in place: found is false when the state held no
    // LEARN element that could be read, which still ends any pass and clears the revert offer.
    void publish (bool found, const param::SavedLearn& record) noexcept;

    // Message thread: applies the latest published restore, if one waits.
    Take applyPending (LearnEngine& engine);

    // What a save should write for the assistant now: the waiting restore's result when one waits,
    // else the engine's fields. Takes the history's lock, so never on the audio thread.
    param::SavedLearn snapshot (const LearnEngine& engine) const;

    // Message thread: the assistant as a restore of this record leaves it.
    static void apply (LearnEngine& engine, bool found, const param::SavedLearn& record);

private:
    struct Record
    {
        bool found = false;
        param::SavedLearn learn;
    };

    // False when a restore is under way or was overwritten while reading.
    bool read (uint32_t sequenceSeen, Record& out) const noexcept;

    // Odd while a restore is under way; each restore moves it on by two.
    std::atomic<uint32_t> sequence { 0 };
    // The sequence of the last restore applied. Written by the message thread (release, after the
    // engine's fields), read by savers (acquire), so a saver that sees it also sees those fields.
    std::atomic<uint32_t> appliedSequence { 0 };

    // The record, written only between the odd and the even sequence (release), read with acquire.
    std::atomic<bool> found { false };
    std::atomic<int32_t> state { 0 };
    std::atomic<float> confidence { 0.0f };
    std::atomic<bool> hasRevert { false };
    AtomicTargets revert;
};
} // namespace vantor::learn
