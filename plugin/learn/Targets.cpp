#include "learn/Targets.h"

#include <cmath>

namespace vantor::learn
{
Targets clampTargets (Targets t) noexcept
{
    for (std::size_t k = 0; k < Targets::kSize; ++k)
    {
        const auto& spec = specOf (k);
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
} // namespace vantor::learn
