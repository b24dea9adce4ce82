#pragma once

#include "dsp/FloatsDiffer.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantor::learn
{
// One change a learn rule made: which control, why, and by how much (in the control's unit; for
// "all", the confidence scale). Nothing displays, saves or sends them.
struct ReasonNote
{
    const char* key = "";
    const char* reason = "";
    float amount = 0.0f;
};

// The rules' notes of one pass. The tone rules restart it; notes past the 24th are dropped.
struct ReasonLog
{
    static constexpr int32_t kCapacity = 24;

    std::array<ReasonNote, kCapacity> reasonNotes {};
    int32_t reasonCount = 0;

    // A note with amount 0 records no change and is not kept.
    void note (const char* key, const char* reason, float amount) noexcept
    {
        if (floatsDiffer (amount, 0.0f) && reasonCount < kCapacity)
            reasonNotes[static_cast<std::size_t> (reasonCount++)] = { key, reason, amount };
    }
};
} // namespace vantor::learn
