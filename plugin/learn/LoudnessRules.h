#pragma once

#include "learn/Analysis.h"
#include "learn/ReasonLog.h"
#include "learn/Targets.h"

namespace vantor::learn
{
struct LoudnessSuggestion
{
    float dLimit = 0.0f;  // dB of limiter drive
    float dOutput = 0.0f; // dB of output gain
    Targets from;         // the learned values before the change: where the loudness morph starts
    Targets targets;      // the learned values with the change: where it ends
};

// Limiter drive and output gain for the finished master that the second analysis describes.
// inputRaise: how far the tone morph moved the input gain (dB). Appends its notes to the log.
LoudnessSuggestion limiterAndOutputRules (const Analysis& b, bool limiterOn, float inputRaise, const Targets& learned,
                                          ReasonLog& log) noexcept;
} // namespace vantor::learn
