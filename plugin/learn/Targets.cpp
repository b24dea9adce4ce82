#include "learn/Targets.h"

#include <algorithm>
#include <cmath>

namespace vantor::learn
{
Targets clampTargets (Targets t) noexcept
{
    for (std::size_t k = 0; k < Targets::kSize; ++k)
    {
        const auto& spec = *kTargetSpecs[k];
        // std::clamp would turn NaN into a bound on some paths; the comparisons keep it as it is.
        if (t[k] < spec.min)
            t[k] = spec.min;
        else if (t[k] > spec.max)
            t[k] = spec.max;
    }
    return t;
}

bool isFinite (const Targets& t) noexcept
{
    for (std::size_t k = 0; k < Targets::kSize; ++k)
        if (! std::isfinite (t[k]))
            return false;
    return true;
}

void SharedTargets::store (const Targets& t) noexcept
{
    const unsigned s = sequence.load (std::memory_order_relaxed); // single writer
    sequence.store (s + 1u, std::memory_order_relaxed);
    // Each field store releases the odd sequence with it: a reader that sees a new field then
    // finds the sequence moved. (Release stores rather than a fence: the thread sanitizer checks them.)
    values.store (t, std::memory_order_release);
    sequence.store (s + 2u, std::memory_order_release); // publishes the fields
}

Targets SharedTargets::load() const noexcept
{
    for (;;)
    {
        const unsigned s1 = sequence.load (std::memory_order_acquire); // fields of that store are visible
        if ((s1 & 1u) == 0u)
        {
            // Acquire loads keep the second sequence load after them.
            const Targets t = values.load (std::memory_order_acquire);
            if (sequence.load (std::memory_order_relaxed) == s1)
                return t;
        }
    }
}
} // namespace vantor::learn
