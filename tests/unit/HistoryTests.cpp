/*
 * Checks the figures that a history of analysis frames reports, working from small helpers up to
 * real audio. The first tests call the percentile and decibel functions directly. The middle tests
 * push hand-made frames into a History and compare the result of analyse() with values worked out
 * from the inputs, so most expected numbers depend on frame order, the loudness gate and the 50 ms
 * frame length chosen here. The last group renders signals, feeds them block by block through a
 * LearnEngine, drains its frames after each block and then reads the same figures from the engine.
 */
#include "learn/History.h"
#include "learn/LearnEngine.h"
#include "learn/PinkReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
using vantor::AudioView;
using vantor::learn::Analysis;
using vantor::learn::AnalysisFrame;
using vantor::learn::History;
using vantor::learn::kNumBands;
using vantor::learn::LearnEngine;

// A frame whose K-weighted and plain levels are levelDb, with a flat band balance.
AnalysisFrame frameAt (float levelDb)
{
    // The level is converted once and the other fields are fixed multiples of it, so tests can
    // predict them: peak over rms is 1.41 (2.98 dB of crest), outPeak over outRms is 2 (6.02 dB).
    // Fields not set here keep the defaults of AnalysisFrame, and tests that need limGr, chrGr or
    // transients set them afterwards.
    const auto linear = static_cast<float> (std::pow (10.0, levelDb / 20.0));
    AnalysisFrame frame;
    frame.peak = linear * 1.41f;
    frame.rms = linear;
    frame.kRms = linear;
    frame.bandRms.fill (linear * 0.3f);
    frame.outPeak = linear;
    frame.outRms = linear * 0.5f;
    return frame;
}

// Every frame pushed into this history stands for 0.05 s, so 20 frames make one second. The ring
// test below relies on this length giving room for 900 frames, which is 45 s.
std::unique_ptr<History> preparedHistory()
{
    auto history = std::make_unique<History>();
    history->prepare (0.05);
    return history;
}

// Has no floor, unlike levelDb(): zero would give minus infinity, so callers pass positive values
// only.
float db (double linear) { return static_cast<float> (20.0 * std::log10 (linear)); }

// Level of two bands' energies together, in double as an independent check.
float combinedDb (double xDb, double yDb)
{
    // Decibels cannot be added directly, so both levels go back to power first. Two bands at 0 dB
    // give 10 log10 (1 + 1) = 3.01 dB.
    return static_cast<float> (10.0 * std::log10 (std::pow (10.0, xDb / 10.0) + std::pow (10.0, yDb / 10.0)));
}

// With compareTime false, seconds and confidence are left out: they follow the time of all frames
// pushed, while the other figures follow the gated frames only. A NaN on either side fails the
// comparison, since NaN equals nothing.
void expectSameAnalysis (const Analysis& a, const Analysis& b, bool compareTime)
{
    EXPECT_FLOAT_EQ (a.peakP95, b.peakP95);
    EXPECT_FLOAT_EQ (a.peakMax, b.peakMax);
    EXPECT_FLOAT_EQ (a.loudness, b.loudness);
    EXPECT_FLOAT_EQ (a.loudnessP90, b.loudnessP90);
    EXPECT_FLOAT_EQ (a.rmsP50, b.rmsP50);
    EXPECT_FLOAT_EQ (a.outPeakMax, b.outPeakMax);
    EXPECT_FLOAT_EQ (a.outRmsP50, b.outRmsP50);
    EXPECT_FLOAT_EQ (a.outCrestP50, b.outCrestP50);
    EXPECT_FLOAT_EQ (a.crestP50, b.crestP50);
    EXPECT_FLOAT_EQ (a.loudnessRange, b.loudnessRange);
    EXPECT_FLOAT_EQ (a.onsetRate, b.onsetRate);
    EXPECT_FLOAT_EQ (a.highDev, b.highDev);
    EXPECT_FLOAT_EQ (a.lowDev, b.lowDev);
    EXPECT_FLOAT_EQ (a.midDev, b.midDev);
    EXPECT_FLOAT_EQ (a.harshness, b.harshness);
    EXPECT_FLOAT_EQ (a.spread, b.spread);
    EXPECT_FLOAT_EQ (a.limGrP90, b.limGrP90);
    EXPECT_FLOAT_EQ (a.chrGrP50, b.chrGrP50);
    EXPECT_EQ (a.frameCount, b.frameCount);
    if (compareTime)
    {
        EXPECT_FLOAT_EQ (a.seconds, b.seconds);
        EXPECT_FLOAT_EQ (a.confidence, b.confidence);
    }
}

TEST (HistoryPercentile, IndexIsRoundedInSinglePrecisionWithHalvesAwayFromZero)
{
    struct Row
    {
        int32_t count;
        float p;
        int32_t index;
    };
    // The 0.95f and 0.9f constants lie slightly below their decimal values. For 11 values a double
    // product is about 9.4999999 and rounds to 9, whereas the float product becomes exactly 9.5
    // and rounds to 10.
    const Row rows[] = {
        { 10, 0.95f, 9 },  // 8.55
        { 10, 0.9f, 8 },   // 8.1
        { 10, 0.5f, 5 },   // 4.5 goes away from zero
        { 10, 0.1f, 1 },   // 0.9
        { 11, 0.95f, 10 }, // 10 x 0.95f rounds to 9.5f in single precision; in double it stays below
        { 6, 0.9f, 5 },    // 4.5f likewise
        { 16, 0.9f, 14 },  // 13.5f likewise
        { 21, 0.95f, 19 },   { 3, 0.1f, 0 }, { 3, 0.5f, 1 }, { 2, 0.5f, 1 },
        { 1, 0.95f, 0 },     { 1, 0.1f, 0 }, { 0, 0.5f, 0 }, // limited to the list
        { 900, 0.95f, 854 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (vantor::learn::percentileIndex (row.count, row.p), row.index) << row.count << " values at " << row.p;
}

// The scale is 20 log10 of the value, so the limit of 1e-9 meets its own floor of -180 dB without
// a jump.
TEST (HistoryLevels, ValuesAtOrBelowOneBillionthCountAsMinus180Decibels)
{
    EXPECT_FLOAT_EQ (vantor::learn::levelDb (1.0f), 0.0f);
    EXPECT_FLOAT_EQ (vantor::learn::levelDb (0.1f), -20.0f);
    EXPECT_NEAR (vantor::learn::levelDb (2e-9f), -173.98f, 0.01f);
    EXPECT_FLOAT_EQ (vantor::learn::levelDb (1e-9f), -180.0f);
    EXPECT_FLOAT_EQ (vantor::learn::levelDb (0.0f), -180.0f);
    EXPECT_FLOAT_EQ (vantor::learn::levelDb (-0.5f), -180.0f);
    // NaN compares false with everything, so the floor has to be the outcome of a failed "greater
    // than" test. A plain "less or equal" test would let NaN through to the logarithm.
    EXPECT_FLOAT_EQ (vantor::learn::levelDb (std::nanf ("")), -180.0f);
}

// The level defaults of -100 dB differ from the -180 dB that silence gives, so a history without
// frames can be told apart from one holding silent frames.
TEST (History, AnEmptyHistoryGivesTheDefaults)
{
    const Analysis defaults;
    EXPECT_FLOAT_EQ (defaults.peakP95, -100.0f);
    EXPECT_FLOAT_EQ (defaults.peakMax, -100.0f);
    EXPECT_FLOAT_EQ (defaults.loudness, -100.0f);
    EXPECT_FLOAT_EQ (defaults.loudnessP90, -100.0f);
    EXPECT_FLOAT_EQ (defaults.rmsP50, -100.0f);
    EXPECT_FLOAT_EQ (defaults.outPeakMax, -100.0f);
    EXPECT_FLOAT_EQ (defaults.outRmsP50, -100.0f);
    EXPECT_FLOAT_EQ (defaults.crestP50, 12.0f);
    EXPECT_FLOAT_EQ (defaults.outCrestP50, 12.0f);
    for (float zero : { defaults.loudnessRange, defaults.onsetRate, defaults.highDev, defaults.lowDev, defaults.midDev,
                        defaults.harshness, defaults.spread, defaults.limGrP90, defaults.chrGrP50, defaults.seconds })
        EXPECT_FLOAT_EQ (zero, 0.0f);
    EXPECT_FLOAT_EQ (defaults.confidence, 0.0f);
    EXPECT_EQ (defaults.frameCount, 0);

    History unprepared;
    // Pushing before prepare() must drop the frame entirely: neither the count nor the kept time
    // may move, or analyse() would report time with no frames behind it.
    unprepared.push (frameAt (-10.0f)); // nothing to store it in yet
    EXPECT_EQ (unprepared.count, 0);
    EXPECT_DOUBLE_EQ (unprepared.seconds, 0.0);
    expectSameAnalysis (unprepared.analyse(), defaults, true);

    const auto history = preparedHistory();
    expectSameAnalysis (history->analyse(), defaults, true);
}

// With one value each percentile index is limited to 0, so all percentiles of a figure agree and
// differences between percentiles, such as the loudness range, are zero.
TEST (History, OneHeldFrameIsEveryPercentile)
{
    auto history = preparedHistory();
    AnalysisFrame frame = frameAt (-12.0f);
    frame.limGr = 2.5f;
    frame.chrGr = 1.25f;
    history->push (frame);
    const auto a = history->analyse();
    EXPECT_EQ (a.frameCount, 1);
    EXPECT_FLOAT_EQ (a.peakMax, a.peakP95);
    EXPECT_FLOAT_EQ (a.peakMax, db (frame.peak));
    EXPECT_FLOAT_EQ (a.rmsP50, db (frame.rms));
    EXPECT_FLOAT_EQ (a.loudnessP90, a.loudness);
    EXPECT_FLOAT_EQ (a.loudnessRange, 0.0f);
    EXPECT_FLOAT_EQ (a.spread, 0.0f);
    EXPECT_FLOAT_EQ (a.limGrP90, 2.5f);
    EXPECT_FLOAT_EQ (a.chrGrP50, 1.25f);
    EXPECT_FLOAT_EQ (a.seconds, 0.05f);
    // The level part rises from 0 at -55 to 1 at -35. Here the loudness is about -9.7, so it is
    // limited to 1. The 0.8 is the base share of 0.45 plus the full 0.35 for steadiness, because a
    // spread of zero counts as steady.
    const float level = std::clamp ((a.loudness + 55.0f) / 20.0f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ (a.confidence, std::sqrt (0.05f / 11.0f) * (0.8f + 0.2f * level));
}

TEST (History, LoudnessIsThePowerMeanOfTheGatedFramesOnTheLoudnessScale)
{
    auto history = preparedHistory();
    AnalysisFrame a = frameAt (-10.0f);
    AnalysisFrame b = frameAt (-13.0f);
    history->push (a);
    history->push (b);
    // Each frame's power is 2 kRms^2, and the mean over two frames divides by 2, so the factors
    // cancel and the plain sum remains. The result is about -8.93; averaging the two decibel
    // values instead would give about -9.18.
    const double expected =
        10.0 * std::log10 (static_cast<double> (a.kRms) * a.kRms + static_cast<double> (b.kRms) * b.kRms) - 0.691;
    EXPECT_NEAR (history->analyse().loudness, expected, 1e-5);
}

// Both histories receive the same loud frames, and one also receives an equal number of quiet
// ones. If the gate works, the two analyses agree in everything except the time figures.
TEST (History, TheGateLeavesQuietPassagesOutOfEveryFigure)
{
    auto loudOnly = preparedHistory();
    auto mixed = preparedHistory();
    for (int i = 0; i < 200; ++i)
    {
        // The small changes in level, onsets, limGr and band 4 give the percentiles something to
        // separate; with identical frames a wrong selection could go unnoticed.
        AnalysisFrame frame = frameAt (-10.0f - 0.01f * static_cast<float> (i % 7));
        frame.transients = static_cast<uint16_t> (i % 9 == 0 ? 1 : 0);
        frame.limGr = static_cast<float> (i % 5);
        frame.bandRms[4] *= 1.0f + 0.05f * static_cast<float> (i % 13);
        loudOnly->push (frame);
        mixed->push (frame);
    }
    for (int i = 0; i < 200; ++i)
    {
        // The 95th percentile of the 400 levels still falls among the loud frames, which puts the
        // gate near -30 dB and these frames below it. Their onset, large limGr and strong band 0
        // would visibly shift the figures if even some of them were let in.
        AnalysisFrame quiet = frameAt (-40.0f); // 30 dB down
        quiet.transients = 1;
        quiet.limGr = 20.0f;
        quiet.bandRms[0] = 1.0f;
        mixed->push (quiet);
    }
    const auto a = mixed->analyse();
    EXPECT_EQ (a.frameCount, 200);
    // The kept time covers gated-out frames as well: 400 frames of 0.05 s make 20 s, although only
    // 200 count towards the figures.
    EXPECT_FLOAT_EQ (a.seconds, 20.0f);
    expectSameAnalysis (a, loudOnly->analyse(), false);

    // Frames that all sit at one level all pass.
    auto steady = preparedHistory();
    for (int i = 0; i < 50; ++i)
        steady->push (frameAt (-23.0f));
    EXPECT_EQ (steady->analyse().frameCount, 50);
}

// 21 frames: the 95th percentile is the second loudest (index 19), not the loudest, and the gate
// lies 20 dB below it.
TEST (History, TheGateLiesTwentyDecibelsBelowTheNinetyFifthPercentileOfTheKWeightedLevels)
{
    struct Row
    {
        const char* name;
        float loudest;
        float p95;
        float inside;  // ten frames
        float outside; // nine frames
    };
    // In the first row the gate is -10 - 20 = -30 dB, so -25 passes and -35 does not. Had the
    // loudest frame set it, it would lie at -20 and drop the ten inside frames too. The second row
    // puts levels 0.1 dB to each side of a gate at -26 dB.
    const Row rows[] = {
        { "a loud outlier does not move the gate", 0.0f, -10.0f, -25.0f, -35.0f },
        { "just inside and just outside the gate", -3.0f, -6.0f, -25.9f, -26.1f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto history = preparedHistory();
        for (int i = 0; i < 21; ++i) // the levels interleaved in time
        {
            // 8 and 21 share no factor, so k takes each value from 0 to 20 exactly once. Even
            // values below 19 give the ten inside frames and odd ones the nine outside frames.
            const int k = (i * 8) % 21;
            history->push (frameAt (k == 20 ? row.loudest : k == 19 ? row.p95 : k % 2 == 0 ? row.inside : row.outside));
        }
        const auto a = history->analyse();
        // Ten inside frames plus the loudest and the p95 frame. The median of twelve is index 6
        // (5.5 rounded up), which still falls among the ten inside frames.
        EXPECT_EQ (a.frameCount, 12);
        EXPECT_FLOAT_EQ (a.rmsP50, db (frameAt (row.inside).rms)) << "the median of the twelve gated frames";
    }
}

TEST (History, CrestOnsetRateAndReadingFiguresComeFromTheirPercentiles)
{
    auto history = preparedHistory();
    // Deliberately out of order: reading index 8 without sorting would give 4 instead of 9.
    const float limGr[] = { 7, 3, 10, 1, 5, 9, 2, 8, 4, 6 };
    for (int i = 0; i < 10; ++i)
    {
        AnalysisFrame frame = frameAt (-6.0f);
        frame.peak = frame.rms * 2.0f; // 6.02 dB of crest
        frame.limGr = limGr[i];
        frame.chrGr = limGr[i] * 0.5f;
        frame.outPeak = 0.1f * static_cast<float> (i + 1);
        frame.outRms = frame.outPeak * 0.25f; // 12.04 dB of crest
        // Onsets fall on the odd frames, five of the ten. Ten frames last 0.5 s, hence ten onsets
        // per second.
        frame.transients = static_cast<uint16_t> (i % 2);
        history->push (frame);
    }
    const auto a = history->analyse();
    EXPECT_NEAR (a.crestP50, 6.0206f, 1e-4f);
    EXPECT_FLOAT_EQ (a.limGrP90, 9.0f); // index 8 of 1 ... 10
    EXPECT_FLOAT_EQ (a.chrGrP50, 3.0f); // index 5 of 0.5 ... 5
    EXPECT_NEAR (a.outPeakMax, 0.0f, 1e-5f);
    EXPECT_NEAR (a.outRmsP50, db (0.6 * 0.25), 1e-4f); // index 5: the sixth frame
    EXPECT_NEAR (a.outCrestP50, 12.0412f, 1e-4f);
    EXPECT_FLOAT_EQ (a.onsetRate, 10.0f); // 5 onsets in 0.5 s
}

// 21 gated frames, each figure a different shuffle of evenly spaced values, so that neighbouring
// percentiles (index 20 the largest, 19 at 0.95, 18 at 0.9, 10 at 0.5, 2 at 0.1) all differ.
TEST (History, EachLevelFigureIsTakenAtItsOwnPercentile)
{
    const auto linear = [] (float levelDb) { return static_cast<float> (std::pow (10.0, levelDb / 20.0)); };
    auto history = preparedHistory();
    for (int t = 0; t < 21; ++t)
    {
        // Every step used here (5, 8, 11, 13) shares no factor with 21, so each figure runs
        // through the ranks 0 to 20 once, in an order of its own. A figure read through another
        // figure's ordering would then give a wrong value.
        const auto rank = [t] (int step) { return static_cast<float> ((t * step) % 21); };
        const float peakDb = -6.0f + 0.25f * rank (5);
        const float crestDb = 3.0f + 0.3f * rank (11);
        AnalysisFrame frame = frameAt (-20.0f);
        frame.kRms = linear (-20.0f + 0.5f * rank (8)); // -20 ... -10 dB: every frame passes the gate
        frame.peak = linear (peakDb);
        // The crest is set per frame, independently of the peak rank. The expected 6 dB (3 + 0.3 x
        // 10) is thus the median of the frames' own crests, not the difference between a peak
        // percentile and an rms percentile.
        frame.rms = linear (peakDb - crestDb);
        frame.outPeak = linear (-3.0f + 0.1f * rank (13));
        frame.outRms = frame.outPeak * 0.25f;
        history->push (frame);
    }
    const auto a = history->analyse();
    ASSERT_EQ (a.frameCount, 21);
    EXPECT_NEAR (a.peakMax, -1.0f, 1e-4f);
    EXPECT_NEAR (a.peakP95, -1.25f, 1e-4f);
    const float toLoudness = 3.0103f - 0.691f; // 10 log10 (2 kRms^2) - 0.691 on a kRms level
    EXPECT_NEAR (a.loudnessP90, -11.0f + toLoudness, 1e-4f);
    EXPECT_NEAR (a.loudnessRange, 8.0f, 1e-4f); // -11 minus -19
    EXPECT_NEAR (a.crestP50, 6.0f, 1e-4f);
    EXPECT_NEAR (a.outPeakMax, -1.0f, 1e-4f) << "the largest reading, not a percentile";
}

// Ten onsets in 40 frames give 5 per second at 50 ms but 2.5 at 0.1 s. In the 1103-sample row the
// rate is about 4.998, far enough from 5 for this comparison to catch an assumed frame length of
// exactly 50 ms.
TEST (History, OnsetRateDividesByTheFramesOwnDuration)
{
    struct Row
    {
        const char* name;
        double frameSeconds;
    };
    const Row rows[] = {
        { "48 kHz: 2400 samples", 2400.0 / 48000.0 },
        { "22.05 kHz: 1103 samples, 22.7 us longer than 50 ms", 1103.0 / 22050.0 },
        { "10 Hz: one-sample frames of 0.1 s", 0.1 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto history = std::make_unique<History>();
        history->prepare (row.frameSeconds);
        for (int i = 0; i < 40; ++i)
        {
            AnalysisFrame frame = frameAt (-12.0f);
            frame.transients = static_cast<uint16_t> (i % 4 == 0 ? 1 : 0);
            history->push (frame);
        }
        const auto a = history->analyse();
        ASSERT_EQ (a.frameCount, 40);
        EXPECT_FLOAT_EQ (a.onsetRate, static_cast<float> (10.0 / (40.0 * row.frameSeconds)));
    }
}

TEST (History, BandBalanceIsMeasuredAgainstThePinkReference)
{
    const auto pink = vantor::learn::measurePinkReference (48000.0);
    struct Row
    {
        const char* name;
        // Decibels added to each band of the pink level; all zeros means a balance equal to the
        // reference.
        std::array<float, kNumBands> liftDb; // on top of a pink-balanced mix
        float lowDev;
        float midDev;
        float highDev;
        float harshness;
    };
    // The low and high figures combine two bands by energy, so lifting one band by 3 dB moves the
    // pair by less than 3 dB. In the last row, 2 dB on band 2 alone raises the decibel average of
    // bands 2 and 3 by 1 dB, so the untouched low and high ends read -1. Harshness stays 1.8
    // whether band 5 is lifted by 0 or 1.9 dB: here band 5 decides if it applies, not how large it
    // is.
    const Row rows[] = {
        { "pink balance", { 0, 0, 0, 0, 0, 0 }, 0.0f, 0.0f, 0.0f, 0.0f },
        { "band 4 lifted alone is harsh",
          { 0, 0, 0, 0, 3, 0 },
          0.0f,
          0.0f,
          combinedDb (pink[4] + 3.0, pink[5]) - combinedDb (pink[4], pink[5]),
          1.8f },
        { "bands 4 and 5 lifted together", { 0, 0, 0, 0, 3, 3 }, 0.0f, 0.0f, 3.0f, 0.0f },
        { "a small band 4 lift is not harsh",
          { 0, 0, 0, 0, 1, 0 },
          0.0f,
          0.0f,
          combinedDb (pink[4] + 1.0, pink[5]) - combinedDb (pink[4], pink[5]),
          0.0f },
        { "band 5 within 1 dB of a band 4 lift is not harsh",
          { 0, 0, 0, 0, 3, 2.25f },
          0.0f,
          0.0f,
          combinedDb (pink[4] + 3.0, pink[5] + 2.25) - combinedDb (pink[4], pink[5]),
          0.0f },
        { "band 5 more than 1 dB behind is harsh",
          { 0, 0, 0, 0, 3, 1.9f },
          0.0f,
          0.0f,
          combinedDb (pink[4] + 3.0, pink[5] + 1.9) - combinedDb (pink[4], pink[5]),
          1.8f },
        { "more low end",
          { 2, 0, 0, 0, 0, 0 },
          combinedDb (pink[0] + 2.0, pink[1]) - combinedDb (pink[0], pink[1]),
          0.0f,
          0.0f,
          0.0f },
        { "band 2 against band 3", { 0, 0, 2, 0, 0, 0 }, -1.0f, 1.0f, -1.0f, 0.0f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto history = preparedHistory();
        // The same reference that shapes the frames below has to be set on the history, otherwise
        // a pink balance would show deviations.
        history->pinkReference = pink;
        for (int i = 0; i < 30; ++i)
        {
            AnalysisFrame frame = frameAt (-20.0f);
            // The factor 0.05 shifts all bands equally and cancels out, because the deviations
            // compare bands with one another. All 30 frames are alike, so the outcome does not
            // depend on how frames are averaged or ranked.
            for (std::size_t b = 0; b < kNumBands; ++b)
                frame.bandRms[b] = static_cast<float> (0.05 * std::pow (10.0, (pink[b] + row.liftDb[b]) / 20.0));
            history->push (frame);
        }
        const auto a = history->analyse();
        EXPECT_NEAR (a.lowDev, row.lowDev, 2e-4f);
        EXPECT_NEAR (a.midDev, row.midDev, 2e-4f);
        EXPECT_NEAR (a.highDev, row.highDev, 2e-4f);
        EXPECT_NEAR (a.harshness, row.harshness, 2e-4f);
    }
}

// The high-band balance of each whole second of gated material (20 frames of 50 ms).
TEST (History, SpreadComparesTheHighBalanceOfWholeSeconds)
{
    struct Row
    {
        const char* name;
        std::vector<float> groupHighDb; // one value per group of 20 frames
        int32_t extraFrames;            // an incomplete group, left out
        float spread;
    };
    std::vector<float> forty;
    // 17 and 40 share no factor, so the 40 values are all different and arrive out of order.
    for (int g = 0; g < 40; ++g)
        forty.push_back (0.1f * static_cast<float> ((g * 17) % 40)); // 0 ... 3.9 dB, shuffled
    // The spread is the 90th minus the 10th percentile of the group values. With three groups
    // these are the highest and the lowest, 5 - (-4) = 9. With forty they are 3.5 and 0.4, giving
    // 3.1. Below three groups it stays 0, even though two groups here differ by 6 dB.
    const Row rows[] = {
        { "two groups are too few", { 0.0f, 6.0f }, 0, 0.0f },
        { "an incomplete third group is left out", { 0.0f, 6.0f }, 19, 0.0f },
        { "three groups: highest minus lowest", { 1.0f, -4.0f, 5.0f }, 0, 9.0f },
        { "forty groups: index 35 minus index 4", forty, 10, 3.1f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto history = preparedHistory();
        const auto push = [&] (float highDb)
        {
            AnalysisFrame frame = frameAt (-18.0f);
            // Bands 2 and 3 are held fixed, so the high balance follows highDb directly, and any
            // constant offset disappears in the difference between groups.
            frame.bandRms[2] = 0.1f;
            frame.bandRms[3] = 0.1f;
            frame.bandRms[4] = static_cast<float> (0.1 * std::pow (10.0, highDb / 20.0));
            frame.bandRms[5] = 0.0f; // -200 dB: adds nothing
            history->push (frame);
        };
        for (float highDb : row.groupHighDb)
            for (int i = 0; i < 20; ++i)
                push (highDb);
        // The leftover frames are 40 dB up, far from every group, so counting a partial group
        // would show at once. They do pass the gate, which is why frameCount includes them.
        for (int i = 0; i < row.extraFrames; ++i)
            push (40.0f);
        const auto a = history->analyse();
        EXPECT_EQ (a.frameCount, static_cast<int32_t> (row.groupHighDb.size() * 20) + row.extraFrames);
        EXPECT_NEAR (a.spread, row.spread, 1e-4f);
    }
}

TEST (History, ConfidenceGrowsWithTimeSteadinessAndLevel)
{
    struct Row
    {
        const char* name;
        int32_t frames;
        float loudnessDb;               // of every frame
        std::vector<float> groupHighDb; // cycled over the groups of 20 frames
        float confidence;
    };
    // Confidence is the square root of seconds / 11, limited to 1, times a sum of 0.45, 0.35 for
    // steadiness and 0.2 for level. The second row has a spread of 20 dB and a loudness below -55,
    // so only 0.45 is left. The third is past 11 s; a spread of 4.5 dB counts as half steady and
    // -45 as half level, together 0.725.
    const Row rows[] = {
        { "11 s, steady and loud", 220, -14.0f, { 0.0f }, 1.0f },
        { "3 s, unsteady and quiet", 60, -60.0f, { 0.0f, 10.0f, 20.0f }, 0.45f * std::sqrt (3.0f / 11.0f) },
        { "22 s, half steady, -45", 440, -45.0f, { 0.0f, 4.5f }, 0.45f + 0.35f * 0.5f + 0.2f * 0.5f },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto history = preparedHistory();
        // Per-frame loudness is 10 log10(2 kRms^2) - 0.691.
        const auto kRms = static_cast<float> (std::sqrt (std::pow (10.0, (row.loudnessDb + 0.691) / 10.0) / 2.0));
        for (int32_t i = 0; i < row.frames; ++i)
        {
            AnalysisFrame frame = frameAt (-20.0f);
            frame.kRms = kRms;
            frame.bandRms[2] = frame.bandRms[3] = 0.1f;
            // The value changes only every 20 frames, in step with the one-second groups. A change
            // within a group would blur the group values and the spread expected from them.
            const float highDb = row.groupHighDb[static_cast<std::size_t> (i / 20) % row.groupHighDb.size()];
            frame.bandRms[4] = static_cast<float> (0.1 * std::pow (10.0, highDb / 20.0));
            frame.bandRms[5] = 0.0f;
            history->push (frame);
        }
        const auto a = history->analyse();
        EXPECT_NEAR (a.loudness, row.loudnessDb, 1e-4f);
        EXPECT_NEAR (a.confidence, row.confidence, 1e-5f);
    }
}

// 1000 pushes into 900 places overwrite the first 100 frames, which are the loud ones, so a
// leftover would show in peakMax.
TEST (History, TheRingKeepsTheNewestFramesWhileTheKeptTimeCountsAll)
{
    auto history = preparedHistory();
    ASSERT_EQ (history->capacity, 900);
    for (int i = 0; i < 100; ++i)
        history->push (frameAt (0.0f));
    for (int i = 0; i < 900; ++i)
    {
        AnalysisFrame frame = frameAt (-20.0f);
        frame.limGr = static_cast<float> (i);
        history->push (frame);
    }
    EXPECT_EQ (history->count, 900);
    // The write position has wrapped round: 1000 - 900 = 100. In a full ring the next place to
    // write is also where the oldest frame lies.
    EXPECT_EQ (history->head, 100);
    EXPECT_NEAR (history->seconds, 50.0, 1e-9);
    // heldFrame() counts from the oldest held frame, not from the start of the storage. Index 0 is
    // therefore the first of the quiet frames, stored at place 100.
    EXPECT_FLOAT_EQ (history->heldFrame (0).limGr, 0.0f);
    EXPECT_FLOAT_EQ (history->heldFrame (899).limGr, 899.0f);
    const auto a = history->analyse();
    EXPECT_EQ (a.frameCount, 900);
    EXPECT_FLOAT_EQ (a.seconds, 50.0f);
    EXPECT_FLOAT_EQ (a.peakMax, db (frameAt (-20.0f).peak)) << "the overwritten louder frames are gone";

    // Clearing resets the counters but keeps the storage and its capacity, so frames can be pushed
    // again without another prepare().
    history->clear();
    EXPECT_EQ (history->count, 0);
    EXPECT_EQ (history->head, 0);
    EXPECT_DOUBLE_EQ (history->seconds, 0.0);
    EXPECT_EQ (history->capacity, 900);
    EXPECT_EQ (history->frames.size(), 900u);
}

// Percentiles need sorted values, but the frames have to stay in time order for the one-second
// groups and the ring. Sorting them in place would spoil the second analysis and the comparison
// with the copy.
TEST (History, AnalysingTwiceGivesTheSameResultAndLeavesTheFramesAlone)
{
    auto history = preparedHistory();
    for (int i = 0; i < 333; ++i)
    {
        // Levels run from -30 to -6 dB in mixed order, which puts the gate near -27 dB, so the
        // repeat also covers frames that are gated out.
        AnalysisFrame frame = frameAt (-30.0f + static_cast<float> ((i * 37) % 25));
        frame.limGr = static_cast<float> ((i * 11) % 7);
        history->push (frame);
    }
    const std::vector<AnalysisFrame> before = history->frames;
    const auto first = history->analyse();
    const auto second = history->analyse();
    expectSameAnalysis (first, second, true);
    for (std::size_t i = 0; i < before.size(); ++i)
        ASSERT_FLOAT_EQ (history->frames[i].kRms, before[i].kRms);
}

TEST (History, SilentOrTinyFramesNeverGiveInfiniteFigures)
{
    auto history = preparedHistory();
    // Silent frames must still be analysed: the peak below is the -180 dB floor, not the -100 dB
    // of an empty history.
    for (int i = 0; i < 45; ++i)
        history->push (AnalysisFrame {});
    const auto a = history->analyse();
    for (float v : { a.peakP95, a.peakMax, a.loudness, a.loudnessP90, a.rmsP50, a.outPeakMax, a.outRmsP50,
                     a.outCrestP50, a.crestP50, a.loudnessRange, a.onsetRate, a.highDev, a.lowDev, a.midDev,
                     a.harshness, a.spread, a.confidence })
        EXPECT_TRUE (std::isfinite (v));
    EXPECT_FLOAT_EQ (a.peakMax, -180.0f);
    // The power mean has a floor of its own at -200 dB, with the scale's offset of -0.691 added.
    EXPECT_NEAR (a.loudness, -200.691f, 1e-3f);
}

// ---- Figures of real material fed through the engine. ----

struct Material
{
    double rate = 48000.0;
    int32_t seconds = 2;
    bool stereo = true;
    // Called for channel 0 and then channel 1 at each index, even when stereo is false. Sources
    // that carry state from call to call depend on this order.
    std::function<float (int32_t channel, int32_t i)> sample;
};

// Renders the whole signal first and then plays it through a fresh engine, so no state carries
// over from one material to the next.
Analysis analyseMaterial (const Material& m)
{
    auto engine = std::make_unique<LearnEngine>();
    engine->prepare (m.rate);
    const auto length = static_cast<int32_t> (m.seconds * m.rate);
    std::vector<float> left (static_cast<std::size_t> (length));
    std::vector<float> right (static_cast<std::size_t> (length));
    for (int32_t i = 0; i < length; ++i)
    {
        left[static_cast<std::size_t> (i)] = m.sample (0, i);
        right[static_cast<std::size_t> (i)] = m.sample (1, i);
    }
    std::array<float*, 2> pointers {};
    // Blocks of 512 do not line up with the 50 ms frames (2400 samples at 48 kHz), so frames start
    // and end inside blocks. The last block may be shorter: 96000 samples leave 256.
    for (int32_t start = 0; start < length; start += 512)
    {
        pointers = { left.data() + start, right.data() + start };
        // For mono only the channel count changes; the right pointer is still in the array but
        // lies outside the view.
        engine->accumulate ({ pointers.data(), m.stereo ? 2 : 1, std::min (512, length - start) }, {});
        // Drained after each block and before analyse(). The callback keeps nothing, as the
        // figures are read from the engine itself.
        engine->drainFrames ([] (const AnalysisFrame&) { return true; });
    }
    return engine->analyse();
}

float sine (double freqHz, int32_t i, double rate = 48000.0)
{
    // The phase is computed from the index in double rather than summed up, so rounding errors do
    // not grow along the signal.
    return static_cast<float> (std::sin (2.0 * std::numbers::pi * freqHz * i / rate));
}

TEST (HistoryOfMaterial, AFullScaleSineReadsItsKWeightedLoudnessCrestAndPeak)
{
    const auto at997 = analyseMaterial ({ 48000.0, 2, true, [] (int32_t, int32_t i) { return sine (997.0, i); } });
    EXPECT_NEAR (at997.loudness, -0.26f, 0.01f);
    EXPECT_EQ (at997.frameCount, 40);

    // At 48 kHz a 1 kHz period is exactly 48 samples: one of them lands on the crest, and a frame
    // holds 50 whole periods. Peak and rms therefore come out nearly exact, and their ratio is the
    // square root of 2, or 3.01 dB.
    const auto at1k = analyseMaterial ({ 48000.0, 2, true, [] (int32_t, int32_t i) { return sine (1000.0, i); } });
    EXPECT_NEAR (at1k.crestP50, 3.0103f, 0.001f);
    EXPECT_NEAR (at1k.peakMax, 0.0f, 1e-4f);
    EXPECT_NEAR (at1k.loudnessRange, 0.0f, 0.01f);
    EXPECT_FLOAT_EQ (at1k.onsetRate, 1.0f) << "one onset, the tone's start, in 2 s";
}

TEST (HistoryOfMaterial, EveryRateFromTwentyTwoToOneNinetyTwoKilohertzReadsTheSameSine)
{
    for (double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        const auto a =
            analyseMaterial ({ rate, 2, true, [rate] (int32_t, int32_t i) { return sine (1000.0, i, rate); } });
        EXPECT_NEAR (a.loudness, -0.25f, 0.03f); // the pre-filter warps a little differently at each rate
        EXPECT_NEAR (a.crestP50, 3.0103f, 0.02f);
        EXPECT_NEAR (a.peakMax, 0.0f, 0.01f);
        EXPECT_NEAR (a.rmsP50, -3.0103f, 0.001f);
        for (float v : { a.highDev, a.lowDev, a.midDev, a.spread, a.onsetRate, a.confidence, a.loudnessRange })
            EXPECT_TRUE (std::isfinite (v));
        // The tolerance is one frame. At 22.05 kHz a frame has 1103 samples and only 39 whole ones
        // fit into 44100, which makes 1.951 s.
        EXPECT_NEAR (a.seconds, 2.0f, 0.05f);
    }
}

TEST (HistoryOfMaterial, MonoCountsOnBothChannelsSoItReadsThreeDecibelsAboveOneChannel)
{
    // Only channel 0 carries the 3.1 kHz tone, so the two channels differ. If the mono run read
    // the right buffer as well, its loudness would no longer match the run with channel 0 on both
    // sides.
    const auto tone = [] (int32_t channel, int32_t i)
    { return 0.5f * sine (440.0, i) + (channel == 0 ? 0.2f * sine (3100.0, i) : 0.0f); };
    const auto mono = analyseMaterial ({ 48000.0, 2, false, tone });
    const auto both = analyseMaterial ({ 48000.0, 2, true, [&] (int32_t, int32_t i) { return tone (0, i); } });
    const auto leftOnly = analyseMaterial (
        { 48000.0, 2, true, [&] (int32_t channel, int32_t i) { return channel == 0 ? tone (0, i) : 0.0f; } });
    EXPECT_FLOAT_EQ (mono.loudness, both.loudness);
    // Leaving one channel silent halves the power, and 10 log10 (2) is 3.0103 dB.
    EXPECT_NEAR (mono.loudness - leftOnly.loudness, 3.0103f, 0.001f);
}

TEST (HistoryOfMaterial, ThePinkReferenceSourceShowsNoTonalDeviation)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        // The generator and its last sample are held by shared pointers, so copies of the callable
        // still advance one common state. Each rate starts with a new generator.
        auto noise = std::make_shared<vantor::learn::PinkNoise>();
        auto last = std::make_shared<float> (0.0f);
        // The same sample on both channels: one generator step per sample index.
        const auto a = analyseMaterial ({ rate, 3, true,
                                          [noise, last] (int32_t channel, int32_t)
                                          {
                                              // Advancing on channel 1 too would use two generator
                                              // steps per sample index, giving the channels
                                              // different samples and each of them only every
                                              // second value of the noise.
                                              if (channel == 0)
                                                  *last = noise->next();
                                              return *last;
                                          } });
        // The tolerance is much wider than for the hand-made frames because noise measured over 3
        // s still varies from frame to frame.
        EXPECT_NEAR (a.lowDev, 0.0f, 0.1f);
        EXPECT_NEAR (a.midDev, 0.0f, 0.1f);
        EXPECT_NEAR (a.highDev, 0.0f, 0.1f);
        EXPECT_FLOAT_EQ (a.harshness, 0.0f);
    }
}
} // namespace
