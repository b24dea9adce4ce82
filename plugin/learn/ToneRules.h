#pragma once

#include "learn/Analysis.h"
#include "learn/ReasonLog.h"
#include "learn/Targets.h"

namespace vantor::learn
{
// x itself within -kNeg ... kPos; beyond, an exponential approach to -mNeg or mPos, continuous with
// slope 1 at the knee.
float softLimit (float x, float kPos, float mPos, float kNeg, float mNeg) noexcept;

// What the tone and character rules suggest from the first analysis of a pass.
struct ToneSuggestion
{
    bool valid = false;
    float dIn = 0.0f;   // dB
    float dLow = 0.0f;  // dB
    float dMid = 0.0f;  // dB
    float dHigh = 0.0f; // dB
    float dChr = 0.0f;  // percentage points of character
    Targets targets;    // the learned values formed from them (valid results only)
};

// The input gain, tone bands and character amount for the material the analysis describes.
// Restarts the log, then notes every change it makes.
ToneSuggestion toneAndCharacterRules (const Analysis& a, const Targets& current, bool characterOn, bool limiterOn,
                                      ReasonLog& log) noexcept;
} // namespace vantor::learn
