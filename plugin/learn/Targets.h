#pragma once

#include "ParameterSpecs.h"
#include "learn/SeqLock.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace vantor::learn
{
// The seven continuous controls in the parameters' own units, in the order the learn assistant
// moves and writes them.
struct Targets
{
    float inputGain = param::kInputGain.def;
    float low = param::kLow.def;
    float mid = param::kMid.def;
    float high = param::kHigh.def;
    float character = param::kCharacter.def;
    float limitDrive = param::kLimitDrive.def;
    float outputGain = param::kOutputGain.def;

    static constexpr std::size_t kSize = 7;

    float& operator[] (std::size_t k) noexcept;
    float operator[] (std::size_t k) const noexcept;
};

inline constexpr std::array<float Targets::*, Targets::kSize> kTargetFields { &Targets::inputGain, &Targets::low,
                                                                              &Targets::mid,       &Targets::high,
                                                                              &Targets::character, &Targets::limitDrive,
                                                                              &Targets::outputGain };

inline float& Targets::operator[] (std::size_t k) noexcept { return this->*kTargetFields[k]; }
inline float Targets::operator[] (std::size_t k) const noexcept { return this->*kTargetFields[k]; }

// Field k belongs to the parameter in row k of the continuous parameters' table.
static_assert (param::kContinuousParams.size() == Targets::kSize);
inline const param::FloatSpec& specOf (std::size_t k) noexcept { return *param::kContinuousParams[k].spec; }

// Each field limited to its parameter's range; NaN passes through so a later finiteness test sees it.
Targets clampTargets (Targets t) noexcept;

// True when all seven fields are finite.
bool isFinite (const Targets& t) noexcept;

// Seven floats that one thread stores and others load, each field on its own; no consistency
// between fields is promised (callers that need it put a sequence counter around them).
struct AtomicTargets
{
    std::array<std::atomic<float>, Targets::kSize> fields;

    AtomicTargets() noexcept { store (Targets {}, std::memory_order_relaxed); }

    void store (const Targets& t, std::memory_order order) noexcept
    {
        for (std::size_t k = 0; k < Targets::kSize; ++k)
            fields[k].store (t[k], order);
    }

    Targets load (std::memory_order order) const noexcept
    {
        Targets t;
        for (std::size_t k = 0; k < Targets::kSize; ++k)
            t[k] = fields[k].load (order);
        return t;
    }
};

// Targets written on one thread (the message thread) and read whole on any other.
using SharedTargets = SeqLock<Targets>;
} // namespace vantor::learn
