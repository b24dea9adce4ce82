#pragma once

#include "learn/SeqLock.h"
#include "learn/Targets.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace vantor::learn
{
// When one control moves inside a morph, as fractions of its length (0 its first sample, 1 its end).
struct MorphStage
{
    float windowStart;
    float windowEnd;
};

using MorphStages = std::array<MorphStage, Targets::kSize>;

// The tone morph: input first, then the three bands, character last; the loudness pair stays put.
inline constexpr MorphStages kMorphStages { { { 0.00f, 0.46f },
                                              { 0.18f, 0.74f },
                                              { 0.20f, 0.76f },
                                              { 0.22f, 0.78f },
                                              { 0.42f, 1.00f },
                                              { 0.0f, 0.0f },
                                              { 0.0f, 0.0f } } };

// The loudness morph: limiter drive first, output gain from 45 %; the other five jump to their end values.
inline constexpr MorphStages kLoudnessStages { { { 0.0f, 0.0f },
                                                 { 0.0f, 0.0f },
                                                 { 0.0f, 0.0f },
                                                 { 0.0f, 0.0f },
                                                 { 0.0f, 0.0f },
                                                 { 0.00f, 0.74f },
                                                 { 0.45f, 1.00f } } };

// What start() and stop() publish: a morph to run, or a withdrawal (nothing is to drive the chain).
struct MorphPublication
{
    Targets from;
    Targets to;
    const MorphStages* stages = &kMorphStages;
    int32_t length = 0;
    bool isStop = false;
    uint32_t generation = 0; // the generation this publication makes current
};

// Moves the seven continuous controls of the chain from one set of values to another, each inside
// its own window, on a smoothstep curve.
//
// Threads:
// - message thread: start(), stop(), reset() and the queries. It is the only writer of the
//   published morph and of morphGeneration.
// - audio thread: advance(), once per block. It owns the running copy (from, to, current, position,
//   length, stages) and is the only thread that sets morphActive or morphFinished.
// - preparing thread: prepare(), while no block runs.
//
// Hand-over: start() and stop() publish the morph under a sequence lock, then move
// morphGeneration; advance() takes over a generation it has not seen from a copy the lock
// vouches for, so it never installs fields of two publications. Both counters only grow: a reset
// never brings back a generation the audio thread has seen.
class MorphEngine
{
public:
    // Until the first preparation the page reads zeros, not the defaults.
    MorphEngine() noexcept { morphValues.store (Targets { 0, 0, 0, 0, 0, 0, 0 }, std::memory_order_relaxed); }

    // Preparing thread, no block running: stores the rate and stops any running morph. A morph that
    // is published but not yet taken over stays published.
    void prepare (double sampleRateToUse) noexcept;

    // Message thread. Publishes a morph of lround(seconds x rate) samples (at least 1). Returns false
    // and publishes nothing when any clamped value is not finite.
    bool start (const Targets& from, const Targets& to, double seconds, const MorphStages& stages) noexcept;

    // Message thread: the chain stops following any morph from the next block on, including one
    // that is published but not yet taken over. morphValues keep what they show.
    void stop() noexcept;

    // Message thread: stop() and every value back to the defaults; the rate stays.
    void reset() noexcept;

    // Audio thread, once per block of n >= 0 samples, before the chain's settings are made.
    void advance (int32_t n) noexcept;

    // Audio thread, after advance(): whether current drives the chain in this block.
    bool drivesChain() const noexcept { return morphActive.load (std::memory_order_relaxed); }

    // Message thread: the audio thread has taken over the latest morph that start() published.
    bool tookOverLatest() const noexcept;
    // Message thread: the latest morph has been taken over and has reached its end.
    bool latestFinished() const noexcept;
    // Message thread: the latest morph was taken over and then stopped by a preparation.
    bool latestLost() const noexcept;

    // Audio thread: the running morph's values for the present block.
    Targets current;

    // Read by the page's learn payload; written by start() and by the audio thread after every advance.
    AtomicTargets morphValues;
    std::atomic<float> morphProgress { 0.0f };     // running morph's position / length
    std::atomic<bool> morphActive { false };       // a morph is taken over and drives the chain
    std::atomic<bool> morphFinished { false };     // the running morph reached its length
    std::atomic<uint32_t> morphGeneration { 0 };   // publications so far; message thread writes
    std::atomic<uint32_t> latchedGeneration { 0 }; // generation the audio thread took over last

private:
    // Written by prepare, read by start on the message thread.
    std::atomic<double> sampleRate { 48000.0 };

    // The audio thread's running copy.
    Targets ownFrom;
    Targets ownTo;
    const MorphStages* ownStages = &kMorphStages;
    int32_t position = 0;
    int32_t ownLength = 1;
    uint32_t lastSeenGeneration = 0;

    SeqLock<MorphPublication> published; // the message thread writes it

    void publish (const MorphPublication& morph) noexcept;

    static_assert (std::atomic<double>::is_always_lock_free, "the audio thread must never take a lock");
};
} // namespace vantor::learn
