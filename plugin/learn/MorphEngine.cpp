/*
 * Runs timed morphs of the seven controls between the message thread and the audio thread. start()
 * and stop() publish a complete description and then move the generation; advance() notices the
 * new generation, copies the description and steps its private copy block by block. Progress,
 * values and flags go back through atomics, and the queries compare generations before they trust
 * a flag.
 */
#include "learn/MorphEngine.h"

#include <algorithm>
#include <cmath>

namespace vantor::learn
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
}

void MorphEngine::prepare (double sampleRateToUse) noexcept
{
    // The generations stay untouched: a morph already taken over then reads as lost, while a
    // pending one is taken over by the next advance().
    sampleRate.store (sampleRateToUse, relaxed);
    ownFrom = ownTo = current = Targets {};
    ownStages = &kMorphStages;
    position = 0;
    ownLength = 1;
    morphActive.store (false, relaxed);
    morphFinished.store (false, relaxed);
    morphProgress.store (0.0f, relaxed);
    morphValues.store (Targets {}, relaxed);
}

void MorphEngine::publish (const MorphPublication& morph) noexcept
{
    published.store (morph);
    // After the publication is complete: a reader that sees the new generation finds it whole.
    morphGeneration.store (morph.generation, std::memory_order_release);
}

bool MorphEngine::start (const Targets& from, const Targets& to, double seconds, const MorphStages& stages) noexcept
{
    // clampTargets lets NaN through, so the finiteness check has to follow it.
    const Targets a = clampTargets (from);
    const Targets b = clampTargets (to);
    if (! isFinite (a) || ! isFinite (b))
        return false;

    // At 48000 Hz, 0.5 s gives 24000 samples. Zero, negative or tiny durations become 1, which
    // ends at the first non-empty block.
    auto length = static_cast<int32_t> (std::lround (seconds * sampleRate.load (relaxed)));
    if (length < 2)
        length = 1;
    // Only the address of stages is published, so the table must outlive the morph; kMorphStages
    // and kLoudnessStages do.
    publish ({ a, b, &stages, length, false, morphGeneration.load (relaxed) + 1u });
    morphValues.store (a, relaxed);
    return true;
}

void MorphEngine::stop() noexcept
{
    // Clearing the flags alone would not be enough: a pending morph would still start. The
    // withdrawal replaces it and moves the generation.
    publish ({ Targets {}, Targets {}, &kMorphStages, 0, true, morphGeneration.load (relaxed) + 1u });
    morphActive.store (false, relaxed);
    morphFinished.store (false, relaxed);
    morphProgress.store (0.0f, relaxed);
}

void MorphEngine::reset() noexcept
{
    stop();
    morphValues.store (Targets {}, relaxed);
}

void MorphEngine::advance (int32_t n) noexcept
{
    MorphPublication morph;
    // A read that overlaps a write fails without waiting; lastSeenGeneration then stays as it was,
    // and the next block tries again.
    if (morphGeneration.load (std::memory_order_acquire) != lastSeenGeneration
        && published.read (published.sequence(), morph))
    {
        ownFrom = morph.from;
        ownTo = morph.to;
        ownStages = morph.stages;
        ownLength = std::max (1, morph.length);
        position = 0;
        current = morph.from;
        // Taken from the copy, not the counter, because the copy may already belong to a newer
        // publication.
        lastSeenGeneration = morph.generation;
        morphActive.store (! morph.isStop, relaxed);
        morphFinished.store (false, relaxed);
        // Publishes the two flags above with it: whoever sees the generation latched sees them too.
        latchedGeneration.store (morph.generation, std::memory_order_release);
    }

    if (! morphActive.load (relaxed))
        return;

    // The position stops at the length, so a finished morph stays active and keeps holding its end
    // values.
    position = std::min (position + std::max (n, 0), ownLength);
    const float h = static_cast<float> (position) / static_cast<float> (ownLength);
    morphProgress.store (h, relaxed);
    for (std::size_t k = 0; k < Targets::kSize; ++k)
    {
        const MorphStage& stage = (*ownStages)[k];
        // For the window 0 ... 0.46, h = 0.115 gives u = 0.25 and a smoothstep weight of 0.156.
        // The small divisor floor lets a zero-width window jump to its end value instead of
        // dividing by zero.
        const float u = std::clamp ((h - stage.windowStart) / std::max (stage.windowEnd - stage.windowStart, 0.000001f),
                                    0.0f, 1.0f);
        const float w = u * u * (3.0f - 2.0f * u);
        const float v = ownFrom[k] + (ownTo[k] - ownFrom[k]) * w;
        current[k] = std::isfinite (v) ? v : ownTo[k];
    }
    morphValues.store (current, relaxed);
    // Set after the values, with release: whoever acquires the flag also sees the final
    // morphValues.
    if (position >= ownLength)
        morphFinished.store (true, std::memory_order_release);
}

bool MorphEngine::tookOverLatest() const noexcept
{
    // Relaxed is enough for morphGeneration, since the calling message thread is its only writer.
    // Before any publication both are 0 and this returns true.
    return latchedGeneration.load (std::memory_order_acquire) == morphGeneration.load (relaxed);
}

bool MorphEngine::latestFinished() const noexcept
{
    // The generation first: a finished flag read before it may still belong to the morph before.
    return tookOverLatest() && morphFinished.load (std::memory_order_acquire);
}

bool MorphEngine::latestLost() const noexcept
{
    // A withdrawal that was taken over also gives true here, so the answer means a lost morph only
    // after start().
    return tookOverLatest() && ! morphActive.load (std::memory_order_acquire);
}
} // namespace vantor::learn
