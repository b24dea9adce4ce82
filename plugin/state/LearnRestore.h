#pragma once

#include "learn/LearnPass.h"
#include "learn/SeqLock.h"
#include "state/SavedLearn.h"

#include <atomic>
#include <cstdint>

namespace vantor::param
{
// A restore's learn half as it waits in the mailbox.
struct RestoredLearn
{
    bool found = false; // the state held a LEARN element that could be read
    SavedLearn learn;
};

// The learn half of a restored state, handed from the thread on which the host restores to the
// message thread, which alone may reset the assistant (the reset drains the frame queue, whose
// only consumer is the message thread, and writes the revert targets, whose only writer it is).
//
// Threads:
// - restoring thread (any, one restore at a time, never the audio thread): begin(), publish().
// - message thread: applyPending(), before every learn step and command.
// - any thread but the audio thread: snapshot(), for a save.
// The hand-over is a sequence lock: nobody waits, and the audio thread never touches it.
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
    void begin() noexcept { mailbox.beginWrite(); }

    // Restoring thread, once the parameters are in place: found is false when the state held no
    // LEARN element that could be read, which still ends any pass and clears the revert offer.
    void publish (bool found, const SavedLearn& record) noexcept { mailbox.publish ({ found, record }); }

    // Message thread: applies the latest published restore, if one waits.
    Take applyPending (learn::LearnPass& pass);

    // What a save should write for the assistant now: the waiting restore's result when one waits,
    // else the pass's state. Takes the history's lock, so never on the audio thread.
    SavedLearn snapshot (const learn::LearnPass& pass) const;

    // Message thread: the assistant as a restore of this record leaves it.
    static void apply (learn::LearnPass& pass, bool found, const SavedLearn& record);

private:
    learn::SeqLock<RestoredLearn> mailbox;
    // The mailbox's sequence when the message thread last applied it. Written by the message
    // thread (release, after the pass's state), read by savers (acquire), so a saver that sees it
    // also sees that state.
    std::atomic<uint32_t> appliedSequence { 0 };
};
} // namespace vantor::param
