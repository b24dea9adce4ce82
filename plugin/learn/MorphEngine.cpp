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

void MorphEngine::publish (const Targets& from, const Targets& to, const MorphStages& stages, int32_t length,
                           bool isStop) noexcept
{
    const uint32_t s = morphSequence.load (relaxed); // single writer
    const uint32_t g = morphGeneration.load (relaxed) + 1u;
    morphSequence.store (s + 1u, relaxed);
    // Every field store releases the odd sequence with it, so a reader that copies any new field
    // then finds the sequence changed. (Release stores rather than one fence: the thread sanitizer
    // checks them, and on x86 they cost nothing more.)
    constexpr auto release = std::memory_order_release;
    publishedFrom.store (from, release);
    publishedTo.store (to, release);
    publishedStages.store (&stages, release);
    publishedLength.store (length, release);
    publishedStop.store (isStop, release);
    publishedGeneration.store (g, release);
    morphSequence.store (s + 2u, std::memory_order_release); // the fields are complete
    morphGeneration.store (g, std::memory_order_release);
}

bool MorphEngine::start (const Targets& from, const Targets& to, double seconds, const MorphStages& stages) noexcept
{
    const Targets a = clampTargets (from);
    const Targets b = clampTargets (to);
    if (! isFinite (a) || ! isFinite (b))
        return false;

    auto length = static_cast<int32_t> (std::lround (seconds * sampleRate.load (relaxed)));
    if (length < 2)
        length = 1;
    publish (a, b, stages, length, false);
    morphValues.store (a, relaxed);
    return true;
}

void MorphEngine::stop() noexcept
{
    publish (Targets {}, Targets {}, kMorphStages, 0, true);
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
    if (morphGeneration.load (std::memory_order_acquire) != lastSeenGeneration)
    {
        const uint32_t s1 = morphSequence.load (std::memory_order_acquire); // makes that write's fields visible
        if ((s1 & 1u) == 0u)
        {
            // Acquire loads keep the check below after the copy: a write that overlapped the copy
            // has moved the sequence by then.
            constexpr auto acquire = std::memory_order_acquire;
            const Targets from = publishedFrom.load (acquire);
            const Targets to = publishedTo.load (acquire);
            const MorphStages* stages = publishedStages.load (acquire);
            const int32_t length = publishedLength.load (acquire);
            const bool isStop = publishedStop.load (acquire);
            const uint32_t g = publishedGeneration.load (acquire);
            if (morphSequence.load (relaxed) == s1)
            {
                ownFrom = from;
                ownTo = to;
                ownStages = stages;
                ownLength = std::max (1, length);
                position = 0;
                current = from;
                lastSeenGeneration = g;
                morphActive.store (! isStop, relaxed);
                morphFinished.store (false, relaxed);
                // Publishes the two flags above with it: whoever sees g latched sees them too.
                latchedGeneration.store (g, std::memory_order_release);
            }
        }
    }

    if (! morphActive.load (relaxed))
        return;

    position = std::min (position + std::max (n, 0), ownLength);
    const float h = static_cast<float> (position) / static_cast<float> (ownLength);
    morphProgress.store (h, relaxed);
    for (std::size_t k = 0; k < Targets::kSize; ++k)
    {
        const MorphStage& stage = (*ownStages)[k];
        const float u = std::clamp ((h - stage.windowStart) / std::max (stage.windowEnd - stage.windowStart, 0.000001f),
                                    0.0f, 1.0f);
        const float w = u * u * (3.0f - 2.0f * u);
        const float v = ownFrom[k] + (ownTo[k] - ownFrom[k]) * w;
        current[k] = std::isfinite (v) ? v : ownTo[k];
    }
    morphValues.store (current, relaxed);
    if (position >= ownLength)
        morphFinished.store (true, std::memory_order_release);
}

bool MorphEngine::tookOverLatest() const noexcept
{
    return latchedGeneration.load (std::memory_order_acquire) == morphGeneration.load (relaxed);
}

bool MorphEngine::latestFinished() const noexcept
{
    // The generation first: a finished flag read before it may still belong to the morph before.
    return tookOverLatest() && morphFinished.load (std::memory_order_acquire);
}

bool MorphEngine::latestLost() const noexcept
{
    return tookOverLatest() && ! morphActive.load (std::memory_order_acquire);
}
} // namespace vantor::learn
