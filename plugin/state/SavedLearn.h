#pragma once

#include "learn/Targets.h"

#include <cstdint>

namespace vantor::param
{
// The learn assistant's part of a saved state: what the LEARN element carries, in plain values.
struct SavedLearn
{
    int32_t state = 0;       // learn::kLearned or 0
    float confidence = 0.0f; // the last analysis confidence
    float seconds = 0.0f;    // kept listening time, s; saved for information, never read back
    bool hasRevert = false;  // revert holds values to return to
    learn::Targets revert;   // in Targets order
};
} // namespace vantor::param
