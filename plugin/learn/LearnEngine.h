#pragma once

#include "dsp/AudioView.h"
#include "dsp/Biquad.h"
#include "learn/Analysis.h"
#include "learn/AnalysisFilters.h"
#include "learn/AnalysisFrame.h"
#include "learn/FrameQueue.h"
#include "learn/History.h"
#include "learn/MorphEngine.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vantor::learn
{
// The learn assistant's engine: the audio thread condenses collected input into 50 ms analysis
// frames and queues them; the message thread drains them into the history and analyses it.
//
// Threads:
// - audio thread: accumulate() only. It owns the accumulator, the analysis filters, the
//   transient detector and the producer side of frameFifo; it takes no lock and allocates nothing.
// - message thread: clearAnalysis(), drainFrames(), analyse(), clearHistory(), keptSeconds().
//   They own the consumer side of frameFifo and the history, under historyLock.
// - preparing thread (the host's, possibly not the message thread): prepare(), while no block
//   runs. It writes the audio thread's state directly and the message thread's state under
//   historyLock, so a timer analysing at the same moment never sees the history being resized.
//   The pass's own state it leaves to the message thread, which sees preparations counted.
//
// The learn pass (LearnPass) drives it from the message thread and keeps the pass's state itself.
class LearnEngine
{
public:
    // Preparing thread, no block running. Designs the filters for the rate, restarts the analysis
    // (queue emptied, accumulator, filters, detector and history cleared), sizes the history and
    // measures the pink reference. Allocates (the history), so never on the audio thread.
    void prepare (double newSampleRate);

    // Audio thread, once per block while a pass collects, before the chain runs. input: at most
    // two channels (only the first two are read; a mono view counts as both), numSamples >= 1; it is
    // not changed. readings: the chain's meters as the previous block left them.
    void accumulate (const AudioView& input, const MeterSnapshot& readings) noexcept;

    // Message thread: starts the analysis afresh. The history and queue are cleared at once; the
    // audio thread's accumulator, filters and detector are cleared at the start of its next
    // accumulate(), so the clear always falls between two blocks and no frame is ever built from
    // a half-cleared accumulator. Frames that a block still in flight finishes afterwards carry
    // the old generation and are discarded by drainFrames().
    void clearAnalysis();

    // Message thread: takes every queued frame. Frames of the current analysis that keep accepts
    // go into the history (keep == nullptr discards all); returns how many were kept.
    using FrameFilter = bool (*) (const AnalysisFrame&);
    int32_t drainFrames (FrameFilter keep);

    // Message thread: the history's analysis.
    Analysis analyse() const;

    // Message thread: forgets the kept frames and time, nothing else.
    void clearHistory();

    // Any thread but the audio thread: the history's kept time in seconds.
    double keptSeconds() const;

    // ---- Members. Thread ownership as in the class comment. ----
    FrameQueue frameFifo;                // audio thread produces, message thread consumes
    FrameAccumulator accumulator;        // audio thread
    BandBank bandBank;                   // audio thread
    Biquad kShelf;                       // audio thread; K-weighting shelf, channel 0 = L, 1 = R
    Biquad kHighPass;                    // audio thread; K-weighting high-pass, same channels
    TransientDetector transientDetector; // audio thread; on the channel average
    double sampleRate = 48000.0;         // written by prepare only
    int32_t frameLength = 2400;          // samples per frame; written by prepare only
    History history;                     // message thread, under historyLock

    MorphEngine morph; // advance() on the audio thread; see its class comment

    // Preparations so far (release); the pass compares it with what it has seen (acquire) and
    // forgets its first analysis and schedule on the message thread, where they live.
    std::atomic<uint32_t> preparations { 0 };

    // Set and cleared by the message thread (release); the audio thread feeds while it is set
    // (acquire), so a clear requested before setting it is seen by the first collected block.
    std::atomic<bool> collecting { false };

    // The keep test of the drain: frames of silence or near-silence add no listening time.
    static bool isAudibleFrame (const AnalysisFrame& frame) noexcept;

private:
    void finishFrame (const MeterSnapshot& readings) noexcept;

    // Audio thread (or prepare): the feed state that a clear restarts.
    void resetFeedState() noexcept;

    // Bumped by clearAnalysis() (release); the audio thread compares it with appliedClears at the
    // start of each feed (acquire). Its value is the generation of the analysis in progress.
    std::atomic<uint32_t> clearRequests { 0 };
    uint32_t appliedClears = 0; // audio thread (and prepare): generation the feed state belongs to

    // Keeps the preparing thread and the message thread apart; never taken by the audio thread.
    mutable std::mutex historyLock;

    static_assert (std::atomic<uint32_t>::is_always_lock_free, "the feed must not take a lock");
};
} // namespace vantor::learn
