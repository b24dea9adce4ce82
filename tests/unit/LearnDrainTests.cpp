#include "learn/LearnEngine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using vantor::learn::AnalysisFrame;
using vantor::learn::LearnEngine;

struct KeepCase
{
    float rmsDb;
    float peakDb;
    bool kept;
};

float fromDb (float db) { return std::pow (10.0f, db / 20.0f); }

// Listening time counts only frames of audible material: rms at -70 dBFS or more and peak at
// -60 dBFS or more; a level at or below 1e-9 never counts.
TEST (LearnDrain, KeepsOnlyFramesAboveTheSilenceThresholds)
{
    const KeepCase cases[] {
        { -20.0f, -6.0f, true },   { -69.9f, -59.9f, true },  { -70.1f, -6.0f, false },  { -20.0f, -60.1f, false },
        { -75.0f, -50.0f, false }, { -65.0f, -65.0f, false }, { -200.0f, -6.0f, false },
    };
    for (const auto& c : cases)
    {
        AnalysisFrame frame;
        frame.rms = fromDb (c.rmsDb);
        frame.peak = fromDb (c.peakDb);
        EXPECT_EQ (LearnEngine::isAudibleFrame (frame), c.kept) << c.rmsDb << " / " << c.peakDb;
    }

    AnalysisFrame silent;
    EXPECT_FALSE (LearnEngine::isAudibleFrame (silent));
    AnalysisFrame tiny;
    tiny.rms = 1e-9f;
    tiny.peak = 0.5f;
    EXPECT_FALSE (LearnEngine::isAudibleFrame (tiny));
}
} // namespace
