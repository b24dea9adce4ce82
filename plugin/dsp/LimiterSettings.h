#pragma once

namespace vantor::tune
{
// The lookahead limiter's tuning. Constant data: nothing writes kLimiterDefault, so any thread
// may read it; each limiter keeps its own copy.
struct LimiterSettings
{
    float ceilingDb = -0.1f;          // output ceiling, dBFS
    bool truePeak = true;             // detect and clip at four times the sample rate
    double lookaheadMs = 4.0;         // N = max(1, lround(ms x 0.001 x rate))
    double fastReleaseMs = 120.0;     // release while the average reduction is 0
    double slowReleaseMs = 420.0;     // release once the average reduction reaches slowGrDb
    double averageGrMs = 800.0;       // time constant of the average reduction
    float slowGrDb = 6.0f;            // average reduction at which the release is fully slow
    float smoothingFactor = 1.0f;     // M = max(1, lround(N x 0.5 x factor))
    float punch = 0.7f;               // share of the threshold raise that peaky material gets
    float maxThresholdRaiseDb = 3.0f; // raise at full punch and full crest
    double powerSmoothMs = 20.0;      // time constant of the smoothed peak power
    float crestLowDb = 1.5f;          // crest at which the punch begins
    float crestHighDb = 7.0f;         // crest at which the punch is complete
};

inline constexpr LimiterSettings kLimiterDefault {};
} // namespace vantor::tune
