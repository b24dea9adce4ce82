/*
 * Pins the numeric behaviour of the learning rules with tables of hand-worked cases. The first
 * stage turns an analysis of the incoming material into input gain, three tone bands and
 * character; the second takes an analysis of the processed result and adjusts limiter drive and
 * output gain on top of those learned values. Both write their reasoning to a ReasonLog, whose
 * amounts are checked along with the targets, so a rule that reaches the right value by the wrong
 * route still fails. Each table row starts from a neutral base analysis and changes just the
 * fields its rule depends on. Smaller tests cover the soft limiter, the log's capacity and the
 * condition for leaving the listening phase.
 */
#include "learn/LearnPass.h"
#include "learn/LoudnessRules.h"
#include "learn/ToneRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using vantor::learn::Analysis;
using vantor::learn::ReasonLog;
using vantor::learn::Targets;

using Notes = std::vector<std::pair<std::string, float>>; // reason, amount

// The notes of one key, in the order written.
Notes notesFor (const ReasonLog& log, const std::string& key)
{
    // Only the first reasonCount entries are read, so whatever sits in the array beyond that count
    // has no effect on a comparison.
    Notes out;
    for (int32_t i = 0; i < log.reasonCount; ++i)
        if (key == log.reasonNotes[static_cast<std::size_t> (i)].key)
            out.emplace_back (log.reasonNotes[static_cast<std::size_t> (i)].reason,
                              log.reasonNotes[static_cast<std::size_t> (i)].amount);
    return out;
}

void expectNotes (const Notes& actual, const Notes& expected, const std::string& where)
{
    // A failed ASSERT returns from this helper only, which keeps the loop below from indexing past
    // a shorter list; the calling test goes on with its next case.
    ASSERT_EQ (actual.size(), expected.size()) << where;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (actual[i].first, expected[i].first) << where;
        EXPECT_NEAR (actual[i].second, expected[i].second, 1e-4f) << where << ": " << expected[i].first;
    }
}

// Up to the knee k the value passes unchanged; beyond it the result is k + (m - k)(1 - e^(-(x - k)
// / (m - k))), which nears m without a hard corner. Negative input uses its own knee and maximum,
// so the two sides may differ, as the 25/35 and 20/30 rows show.
TEST (SoftLimit, PassesTheKneeRegionAndApproachesTheMaximum)
{
    struct Row
    {
        float x, kPos, mPos, kNeg, mNeg, expected;
    };
    const Row rows[] {
        { 1.0f, 1.5f, 2.0f, 1.5f, 2.0f, 1.0f },
        { 1.5f, 1.5f, 2.0f, 1.5f, 2.0f, 1.5f },
        { 3.0f, 1.5f, 2.0f, 1.5f, 2.0f, 1.975106f }, // 1.5 + 0.5 (1 - e^-3)
        { -3.0f, 1.5f, 2.0f, 1.5f, 2.0f, -1.975106f },
        { 40.0f, 25.0f, 35.0f, 20.0f, 30.0f, 32.768698f }, // 25 + 10 (1 - e^-1.5)
        { -25.0f, 25.0f, 35.0f, 20.0f, 30.0f, -23.934693f },
        { 1000.0f, 1.5f, 2.0f, 1.5f, 2.0f, 2.0f },
        { 2.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.000001f }, // no room: r = 1e-6
    };
    // Near 32.77 neighbouring floats lie about 3.8e-6 apart, more than this tolerance, so that row
    // accepts nothing but the float nearest to the expected value.
    for (const auto& r : rows)
        EXPECT_NEAR (vantor::learn::softLimit (r.x, r.kPos, r.mPos, r.kNeg, r.mNeg), r.expected, 2e-6f) << r.x;
}

// A zero amount is not logged, so a rule can report its change without testing it first. When the
// log is full the earliest notes stay and later ones are dropped: of 30 notes, numbers 1 to 24
// remain.
TEST (ReasonLog, KeepsTwentyFourNotesAndNoneWithoutAChange)
{
    ReasonLog log;
    log.note ("low", "unchanged", 0.0f);
    EXPECT_EQ (log.reasonCount, 0);
    for (int i = 1; i <= 30; ++i)
        log.note ("mid", "changed", static_cast<float> (i));
    EXPECT_EQ (log.reasonCount, 24);
    EXPECT_FLOAT_EQ (log.reasonNotes[23].amount, 24.0f);
}

// Steady, balanced material whose window measure m = 0.6 peakP95 + 0.4 (rmsP50 + crestP50) is -14.
Analysis baseFirst()
{
    // The window runs from -9 to -3, and 0.8 of the distance to it is corrected: -14 lies 5 dB
    // below, which gives the 4 dB of input gain seen in most rows. Confidence 0.8 gives a scale of
    // (0.8 - 0.35) / 0.45 = 1, so changes apply in full unless a row lowers it.
    Analysis a;
    a.frameCount = 200;
    a.confidence = 0.8f;
    a.peakP95 = -14.0f;
    a.rmsP50 = -24.0f;
    a.crestP50 = 10.0f;
    a.loudnessP90 = -18.0f;
    a.peakMax = -10.0f;
    a.loudnessRange = 10.0f;
    a.loudness = -20.0f;
    return a;
}

// The setUp function receives the base analysis, default targets and both switches on, and edits
// them in place. The learned values are compared only when valid is true, but the notes are
// compared in either case.
struct ToneCase
{
    const char* name;
    std::function<void (Analysis&, Targets&, bool& characterOn, bool& limiterOn)> setUp;
    bool valid;
    Targets learned;
    const char* key; // whose notes are checked
    Notes notes;
};

const Targets kDefaults {};

TEST (ToneAndCharacterRules, ATableOfMaterials)
{
    const ToneCase cases[] {
        { "under-driven into the window",
          [] (Analysis&, Targets&, bool& c, bool&) { c = false; },
          true,
          { 4.0f, 0, 0, 0, 100, 5, 0 },
          "input",
          { { "under-driven for DRAVE's window", 4.0f } } },
        { "the user's input gain counts",
          [] (Analysis&, Targets& t, bool& c, bool&)
          {
              // The material needs 4 dB and the user already supplies 3, so the change is 1 dB and
              // the resulting target is 3 + 1 = 4, the same as without the user's gain.
              c = false;
              t.inputGain = 3.0f;
          },
          true,
          { 4.0f, 0, 0, 0, 100, 5, 0 },
          "input",
          { { "under-driven for DRAVE's window", 4.0f }, { "user INPUT already applied", -3.0f } } },
        { "over-driven",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              // Here m = 0.6 * -1 + 0.4 * (-6 + 5) = -1, which is 2 dB above the window's top of
              // -3, and 0.8 * 2 = 1.6 dB is taken away.
              c = false;
              a.peakP95 = -1.0f;
              a.rmsP50 = -6.0f;
              a.crestP50 = 5.0f;
          },
          true,
          { -1.6f, 0, 0, 0, 100, 5, 0 },
          "input",
          { { "over-driven for DRAVE's window", -1.6f } } },
        { "m exactly -9",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              // 0.4 * -22.5 = -9 puts m on the lower edge, which belongs to the window, so there
              // is neither a change nor a note.
              c = false;
              a.peakP95 = 0.0f;
              a.rmsP50 = -22.5f;
              a.crestP50 = 0.0f;
          },
          true,
          { 0, 0, 0, 0, 100, 5, 0 },
          "input",
          {} },
        { "m exactly -3",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              // 0.4 * -7.5 = -3 is the upper edge, also inside the window.
              c = false;
              a.peakP95 = 0.0f;
              a.rmsP50 = -7.5f;
              a.crestP50 = 0.0f;
          },
          true,
          { 0, 0, 0, 0, 100, 5, 0 },
          "input",
          {} },
        { "bass-heavy and loud gets no extra input",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              // The level still asks for 4 dB, but the raise is cancelled when heavy bass meets a
              // high loudness. The low cut is worked out separately: (2.0 - 0.8) * 0.28 = 0.336
              // dB.
              c = false;
              a.lowDev = 2.0f;
              a.loudness = -6.0f;
          },
          true,
          { 0, -0.336f, 0, 0, 100, 5, 0 },
          "input",
          { { "under-driven for DRAVE's window", 4.0f }, { "bass-heavy AND loud: no extra input", -4.0f } } },
        { "strong evidence widens the allowance",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              // With m = -30 the rule asks for (30 - 9) * 0.8 = 16.8 dB. Full confidence together
              // with the low loudness and peak figures set here raises the bound to 12 dB, and the
              // second note holds the 4.8 dB removed.
              c = false;
              a.confidence = 1.0f;
              a.peakP95 = -30.0f;
              a.rmsP50 = -40.0f;
              a.loudnessP90 = -23.0f;
              a.peakMax = -18.0f;
          },
          true,
          { 12.0f, 0, 0, 0, 100, 5, 0 },
          "input",
          { { "under-driven for DRAVE's window", 16.8f },
            { "bounded: strong evidence widened the allowance", -4.8f } } },
        { "the ordinary safety limit",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              // Confidence 0.55 scales by 0.2 / 0.45, about 0.444, so 16.8 dB becomes 7.47 before
              // the bound of 6 dB applies. The bound therefore comes after the scaling, and its
              // note counts from the scaled value.
              c = false;
              a.confidence = 0.55f;
              a.peakP95 = -30.0f;
              a.rmsP50 = -40.0f;
          },
          true,
          { 6.0f, 0, 0, 0, 100, 5, 0 },
          "input",
          { { "under-driven for DRAVE's window", 16.8f },
            { "bounded to the ordinary safety limit", 6.0f - 16.8f * 0.2f / 0.45f } } },
        { "lowDev 0.8 is inside the dead zone",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              // A deviation of up to 0.8 dB leaves the band alone, with the edge itself included.
              c = false;
              a.lowDev = 0.8f;
          },
          true,
          { 4.0f, 0, 0, 0, 100, 5, 0 },
          "low",
          {} },
        { "lowDev 1.8",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              // Only the part beyond the dead zone counts, with a slope of 0.28 for the low band:
              // (1.8 - 0.8) * 0.28 = 0.28 dB of cut.
              c = false;
              a.lowDev = 1.8f;
          },
          true,
          { 4.0f, -0.28f, 0, 0, 100, 5, 0 },
          "low",
          { { "bass-heavy against pink", -0.28f } } },
        { "no low end is not invented",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              // The lift is worked out and logged first, (12 - 0.8) * 0.28 = 3.136 dB, and then
              // taken back in full. A very large lack of bass is read as a choice in the
              // arrangement and not as a fault to correct.
              c = false;
              a.lowDev = -12.0f;
          },
          true,
          { 4.0f, 0, 0, 0, 100, 5, 0 },
          "low",
          { { "bass-light against pink", 3.136f }, { "arrangement has no low end: not inventing one", -3.136f } } },
        { "a 3 dB cut softly limited",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              // Chosen so that the cut comes to exactly 3 dB. The note keeps that raw figure,
              // while the target passes through the soft limit with knee 1.5 and maximum 2 and
              // ends at 1.975106.
              c = false;
              a.lowDev = 0.8f + 3.0f / 0.28f;
          },
          true,
          { 4.0f, -1.975106f, 0, 0, 100, 5, 0 },
          "low",
          { { "bass-heavy against pink", -3.0f } } },
        { "a 3 dB lift softly limited",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              // The high band has a slope of 0.30: (10.8 - 0.8) * 0.30 = 3 dB, limited in the same
              // way as the low cut.
              c = false;
              a.highDev = -10.8f;
          },
          true,
          { 4.0f, 0, 0, 1.975106f, 100, 5, 0 },
          "high",
          { { "darker than pink", 3.0f } } },
        { "congested low-mid",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              // The mid band has a slope of 0.22: (2.8 - 0.8) * 0.22 = 0.44 dB of cut.
              c = false;
              a.midDev = 2.8f;
          },
          true,
          { 4.0f, 0, -0.44f, 0, 100, 5, 0 },
          "mid",
          { { "congested low-mid", -0.44f } } },
        { "hollow midrange",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              c = false;
              a.midDev = -1.8f;
          },
          true,
          { 4.0f, 0, 0.22f, 0, 100, 5, 0 },
          "mid",
          { { "hollow midrange", 0.22f } } },
        { "a harsh mix is never brightened",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              // The lift of 2.2 * 0.30 = 0.66 dB loses half the harshness, 0.25, which leaves
              // 0.41. Since that would still brighten a harsh mix, the third step removes the rest
              // and the band stays at 0.
              c = false;
              a.highDev = -3.0f;
              a.harshness = 0.5f;
          },
          true,
          { 4.0f, 0, 0, 0, 100, 5, 0 },
          "high",
          { { "darker than pink", 0.66f },
            { "presence spike the air band does not follow", -0.25f },
            { "never brighten a harsh mix", -0.41f } } },
        { "harshness cuts the high band",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              // The harshness term of 1.0 outweighs the 0.66 dB lift, and the sum of -0.34 is kept
              // because the last guard stops brightening only, not cuts.
              c = false;
              a.highDev = -3.0f;
              a.harshness = 2.0f;
          },
          true,
          { 4.0f, 0, 0, -0.34f, 100, 5, 0 },
          "high",
          { { "darker than pink", 0.66f }, { "presence spike the air band does not follow", -1.0f } } },
        { "transients halve the brightening",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              c = false;
              a.highDev = -3.0f;
              a.onsetRate = 5.0f;
          },
          true,
          { 4.0f, 0, 0, 0.33f, 100, 5, 0 },
          "high",
          { { "darker than pink", 0.66f }, { "transient-heavy: half the brightening", -0.33f } } },
        { "both ends lifted",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              // The raw lifts are 1.2 * 0.28 = 0.336 and 1.2 * 0.30 = 0.36. Both are scaled by
              // 0.7, and the shared note holds the 30 % taken from their sum, 0.3 * 0.696 =
              // 0.2088.
              c = false;
              a.lowDev = -2.0f;
              a.highDev = -2.0f;
          },
          true,
          { 4.0f, 0.2352f, 0, 0.252f, 100, 5, 0 },
          "low/high",
          { { "both ends lifted: scale the smile back", -0.2088f } } },
        { "dynamic, quiet material",
          [] (Analysis& a, Targets&, bool&, bool&)
          {
              // The two changes add up to 9, which the soft limit's knee of 25 lets through, so
              // character moves from 100 to 109. The crest and rms changes cancel in m, and the
              // input gain stays at 4 dB.
              a.crestP50 = 15.0f;
              a.peakP95 = -14.0f;
              a.rmsP50 = -29.0f;
          },
          true,
          { 4.0f, 0, 0, 0, 113.8f - 4.8f, 5, 0 },
          "character",
          { { "dynamic material", 6.6f }, { "quieter than the reference", 2.4f } } },
        { "very transient-heavy keeps the punch",
          [] (Analysis& a, Targets&, bool&, bool&)
          {
              // An onset rate of 7 removes the whole increase of 9, where the rate of 5 in the
              // next case still leaves part of it.
              a.crestP50 = 15.0f;
              a.rmsP50 = -29.0f;
              a.onsetRate = 7.0f;
          },
          true,
          { 4.0f, 0, 0, 0, 100, 5, 0 },
          "character",
          { { "dynamic material", 6.6f },
            { "quieter than the reference", 2.4f },
            { "very transient-heavy: keep the punch", -9.0f } } },
        { "transient-heavy limits the increase",
          [] (Analysis& a, Targets&, bool&, bool&)
          {
              // The increase of 16.6 is held to 8, and the note records the difference, -8.6. The
              // loudness share stops at 10 however quiet the material is.
              a.crestP50 = 15.0f;
              a.rmsP50 = -29.0f;
              a.loudness = -30.0f;
              a.onsetRate = 5.0f;
          },
          true,
          { 4.0f, 0, 0, 0, 108.0f, 5, 0 },
          "character",
          { { "dynamic material", 6.6f },
            { "quieter than the reference", 10.0f },
            { "transient-heavy: limit the increase", -8.6f } } },
        { "the leveller already works hard",
          [] (Analysis& a, Targets&, bool&, bool&)
          {
              // With this much levelling in progress no increase is allowed, so the 9 is taken
              // back to 0.
              a.crestP50 = 15.0f;
              a.rmsP50 = -29.0f;
              a.chrGrP50 = 6.0f;
          },
          true,
          { 4.0f, 0, 0, 0, 100, 5, 0 },
          "character",
          { { "dynamic material", 6.6f },
            { "quieter than the reference", 2.4f },
            { "leveller already working hard", -9.0f } } },
        { "the limiter already works hard",
          [] (Analysis& a, Targets&, bool&, bool&)
          {
              // Unlike the leveller rule, this one goes past zero: a ceiling of -5 turns the
              // increase of 9 into a decrease, and the note is -14.
              a.crestP50 = 15.0f;
              a.rmsP50 = -29.0f;
              a.limGrP90 = 4.0f;
          },
          true,
          { 4.0f, 0, 0, 0, 95.0f, 5, 0 },
          "character",
          { { "dynamic material", 6.6f },
            { "quieter than the reference", 2.4f },
            { "limiter already working hard", -14.0f } } },
        { "the limiter rule needs the limiter",
          [] (Analysis& a, Targets&, bool&, bool& l)
          {
              // The same reading as the row before, but with the limiter switched off it is
              // ignored and the increase of 9 stands.
              a.crestP50 = 15.0f;
              a.rmsP50 = -29.0f;
              a.limGrP90 = 4.0f;
              l = false;
          },
          true,
          { 4.0f, 0, 0, 0, 109.0f, 5, 0 },
          "character",
          { { "dynamic material", 6.6f }, { "quieter than the reference", 2.4f } } },
        { "already-loud material",
          [] (Analysis& a, Targets&, bool&, bool&)
          {
              // The loudness alone asks for -7.2, and the rule for loud material lowers that to at
              // least -8, hence the further -0.8. Here m = -3.6 is inside the window, so the input
              // gain is left at 0.
              a.loudness = -8.0f;
              a.peakP95 = -6.0f;
              a.rmsP50 = -12.0f;
              a.crestP50 = 12.0f;
          },
          true,
          { 0.0f, 0, 0, 0, 92.0f, 5, 0 },
          "character",
          { { "louder than the reference", -7.2f }, { "already-loud material", -0.8f } } },
        { "dense and loud, softly limited",
          [] (Analysis& a, Targets&, bool&, bool&)
          {
              // The sum of -22 is already below -8, so the rule for loud material adds no note. It
              // also passes the negative knee of 20: 20 + 10 (1 - e^-0.2) = 21.81, which gives
              // 78.19.
              a.loudness = -5.0f;
              a.peakP95 = -6.0f;
              a.rmsP50 = -12.0f;
              a.crestP50 = 6.0f;
          },
          true,
          { 0.0f, 0, 0, 0, 78.187308f, 5, 0 },
          "character",
          { { "already dense", -12.0f }, { "louder than the reference", -10.0f } } },
        { "bright and transient holds back",
          [] (Analysis& a, Targets&, bool&, bool&)
          {
              // The increase is first held to 8 and then multiplied by 0.7, giving 5.6. The order
              // matters: scaling 16.6 first would give 11.62, and the cap would then leave 8.
              a.crestP50 = 15.0f;
              a.rmsP50 = -29.0f;
              a.loudness = -30.0f;
              a.onsetRate = 5.0f;
              a.highDev = 1.8f;
          },
          true,
          { 4.0f, 0, 0, -0.3f, 105.6f, 5, 0 },
          "character",
          { { "dynamic material", 6.6f },
            { "quieter than the reference", 10.0f },
            { "transient-heavy: limit the increase", -8.6f },
            { "bright AND transient-heavy: hold back", -2.4f } } },
        { "the character switch off gives exactly 100",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              // The crest would raise character if the switch were on. It still counts for the
              // input gain: m = -12, so 3 * 0.8 = 2.4 dB.
              a.crestP50 = 15.0f;
              c = false;
          },
          true,
          { 2.4f, 0, 0, 0, 100, 5, 0 },
          "character",
          {} },
        { "confidence scales every change",
          [] (Analysis& a, Targets&, bool& c, bool&)
          {
              // The scale is (0.575 - 0.35) / 0.45 = 0.5, which halves the 4 dB of input and the
              // 0.28 dB cut alike. The note carries the factor itself and not a change in dB.
              c = false;
              a.confidence = 0.575f;
              a.lowDev = 1.8f;
          },
          true,
          { 2.0f, -0.14f, 0, 0, 100, 5, 0 },
          "all",
          { { "scaled by confidence", 0.5f } } },
        { "confidence 0.35 changes nothing",
          [] (Analysis& a, Targets& t, bool&, bool&)
          {
              // The lowest confidence that counts as valid gives a scale of 0. The result
              // therefore keeps the user's input gain of 2 dB, and the zero factor leaves no note.
              a.confidence = 0.35f;
              a.lowDev = 1.8f;
              a.crestP50 = 15.0f;
              t.inputGain = 2.0f;
          },
          true,
          { 2.0f, 0, 0, 0, 100, 5, 0 },
          "all",
          {} },
        { "the limiter and output pass through",
          [] (Analysis&, Targets& t, bool& c, bool&)
          {
              // The drive and output gain are handed on for the second stage to adjust. The user's
              // low setting of 4 dB is not: tone targets are worked out from the material alone
              // and replace what was set.
              c = false;
              t.limitDrive = 9.0f;
              t.outputGain = -3.0f;
              t.low = 4.0f;
          },
          true,
          { 4.0f, 0, 0, 0, 100, 9, -3 },
          "low",
          {} },
        { "confidence below 0.35",
          [] (Analysis& a, Targets&, bool&, bool&) { a.confidence = 0.3499f; },
          false,
          {},
          "input",
          {} },
        { "no frames", [] (Analysis& a, Targets&, bool&, bool&) { a.frameCount = 0; }, false, {}, "input", {} },
        { "a loudness that is not a number",
          [] (Analysis& a, Targets&, bool&, bool&) { a.loudness = NAN; },
          false,
          {},
          "input",
          { { "under-driven for DRAVE's window", 4.0f } } },
        { "an input gain that is not finite",
          [] (Analysis&, Targets& t, bool& c, bool&)
          {
              // An infinite gain makes the result invalid, so it cannot reach the parameters as a
              // target.
              c = false;
              t.inputGain = INFINITY;
          },
          false,
          {},
          "low",
          {} },
    };

    for (const auto& c : cases)
    {
        Analysis a = baseFirst();
        Targets current;
        bool characterOn = true;
        bool limiterOn = true;
        c.setUp (a, current, characterOn, limiterOn);
        ReasonLog log;
        // The rules must begin a fresh list, also when they return an invalid result; leftover
        // entries must not turn up among the notes compared below.
        log.reasonCount = 5; // left over from an earlier pass
        const auto result = vantor::learn::toneAndCharacterRules (a, current, characterOn, limiterOn, log);
        ASSERT_EQ (result.valid, c.valid) << c.name;
        expectNotes (notesFor (log, c.key), c.notes, c.name);
        if (! c.valid)
            continue;
        for (std::size_t k = 0; k < Targets::kSize; ++k)
            EXPECT_NEAR (result.targets[k], c.learned[k], 2e-4f) << c.name << ", field " << k;
    }
}

TEST (ToneAndCharacterRules, TheInputWindowWorkedExample)
{
    Analysis a = baseFirst();
    a.lowDev = 0.0f;
    ReasonLog log;
    const auto r = vantor::learn::toneAndCharacterRules (a, Targets {}, false, true, log);
    ASSERT_TRUE (r.valid);
    EXPECT_NEAR (r.dIn, 4.0f, 1e-5f);
    EXPECT_NEAR (r.targets.inputGain, 4.0f, 1e-5f);
    ASSERT_EQ (log.reasonCount, 1);
    EXPECT_STREQ (log.reasonNotes[0].key, "input");
    EXPECT_STREQ (log.reasonNotes[0].reason, "under-driven for DRAVE's window");
}

TEST (ToneAndCharacterRules, ClampsTheLearnedValuesToTheRanges)
{
    // m = -60 asks for 51 * 0.8 = 40.8 dB, less the 20 already set. Even the ordinary bound of 6
    // dB would bring the total to 26, so the 24 dB end of the range decides the result.
    Analysis a = baseFirst();
    a.peakP95 = -60.0f;
    a.rmsP50 = -70.0f;
    a.confidence = 1.0f;
    a.loudnessP90 = -40.0f;
    a.peakMax = -40.0f;
    Targets current;
    current.inputGain = 20.0f;
    ReasonLog log;
    const auto r = vantor::learn::toneAndCharacterRules (a, current, false, true, log);
    ASSERT_TRUE (r.valid);
    EXPECT_FLOAT_EQ (r.targets.inputGain, 24.0f);
}

// The finished master after the tone morph, as its second analysis sees it.
Analysis baseSecond()
{
    // A peak of -2 leaves 1.9 dB below a ceiling of -0.1. Confidence 0.4 scales by 0.05 / 0.45 =
    // 1/9, so rows that keep it expect a ninth of the logged amounts; the others set 0.8 to see
    // them in full.
    Analysis b;
    b.frameCount = 40;
    b.confidence = 0.4f;
    b.limGrP90 = 0.5f;
    b.outPeakMax = -2.0f;
    b.onsetRate = 2.0f;
    b.outCrestP50 = 10.0f;
    b.outRmsP50 = -12.0f;
    b.chrGrP50 = 2.0f;
    return b;
}

// The inputRaise is the gain change the first stage made. A tenth of it goes into the output trim,
// along with 0.12 of any rise in limiter drive: 0.1 * 4 + 0.12 * 1.9 = 0.628 dB in the first row.
struct LoudnessCase
{
    const char* name;
    std::function<void (Analysis&, float& inputRaise, bool& limiterOn, Targets& learned)> setUp;
    float limitDrive; // learned after the rules
    float outputGain;
    Notes limitNotes;
    Notes outputNotes;
};

TEST (LimiterAndOutputRules, ATableOfMasters)
{
    const LoudnessCase cases[] {
        { "unused headroom, scaled by a low confidence",
          [] (Analysis&, float&, bool&, Targets&) {},
          5.211111f,
          -0.069778f,
          { { "the finished master leaves headroom unused", 1.9f } },
          { { "safety trim for the learned gain", -0.628f } } },
        { "too little headroom to use",
          [] (Analysis& b, float&, bool&, Targets&) { b.outPeakMax = -0.6f; },
          5.0f,
          -0.4f / 9.0f,
          {},
          { { "safety trim for the learned gain", -0.4f } } },
        { "too much headroom to trust",
          [] (Analysis& b, float&, bool&, Targets&) { b.outPeakMax = -3.5f; },
          5.0f,
          -0.4f / 9.0f,
          {},
          { { "safety trim for the learned gain", -0.4f } } },
        { "limiter reduction exactly 3",
          [] (Analysis& b, float&, bool&, Targets&) { b.limGrP90 = 3.0f; },
          5.0f,
          -0.4f / 9.0f,
          {},
          { { "safety trim for the learned gain", -0.4f } } },
        { "limiter reduction exactly 1",
          [] (Analysis& b, float&, bool&, Targets&) { b.limGrP90 = 1.0f; },
          5.0f,
          -0.4f / 9.0f,
          {},
          { { "safety trim for the learned gain", -0.4f } } },
        { "heavy gain reduction",
          [] (Analysis& b, float&, bool&, Targets&)
          {
              // The excess over 3 dB of reduction is answered at 0.9 per dB: (5 - 3) * 0.9 = 1.8
              // dB less drive. A decrease earns no credit in the trim, which stays at the 0.4 dB
              // due to the input raise.
              b.limGrP90 = 5.0f;
              b.confidence = 0.8f;
          },
          3.2f,
          -0.4f,
          { { "the master is living in heavy gain reduction", -1.8f } },
          { { "safety trim for the learned gain", -0.4f } } },
        { "a large input correction leaves a margin",
          [] (Analysis& b, float& x, bool&, Targets&)
          {
              // The headroom of 1.0 dB less the 0.4 dB margin leaves a rise of 0.6. The trim is
              // then 1.0 + 0.12 * 0.6 = 1.072 dB, but the applied output change stops at -1, while
              // the note keeps the full amount.
              x = 10.0f;
              b.outPeakMax = -1.1f;
              b.confidence = 0.8f;
          },
          5.6f,
          -1.0f,
          { { "the finished master leaves headroom unused", 1.0f },
            { "margin for an unusually large INPUT correction", -0.4f } },
          { { "safety trim for the learned gain", -1.072f } } },
        { "transient-heavy keeps the punch",
          [] (Analysis& b, float&, bool&, Targets&)
          {
              // The rise is held to 0.75 dB. The trim follows the reduced rise and not the raw
              // headroom: 0.4 + 0.12 * 0.75 = 0.49.
              b.onsetRate = 5.0f;
              b.confidence = 0.8f;
          },
          5.75f,
          -0.49f,
          { { "the finished master leaves headroom unused", 1.9f }, { "transient-heavy: keep the punch", -1.15f } },
          { { "safety trim for the learned gain", -0.49f } } },
        { "already dense",
          [] (Analysis& b, float&, bool&, Targets&)
          {
              // A dense master gets no rise at all, so the trim falls back to the share of the
              // input raise.
              b.outCrestP50 = 8.0f;
              b.confidence = 0.8f;
          },
          5.0f,
          -0.4f,
          { { "the finished master leaves headroom unused", 1.9f }, { "the master is already dense", -1.9f } },
          { { "safety trim for the learned gain", -0.4f } } },
        { "already loud enough",
          [] (Analysis& b, float&, bool&, Targets&)
          {
              b.outRmsP50 = -8.0f;
              b.confidence = 0.8f;
          },
          5.0f,
          -0.4f,
          { { "the finished master leaves headroom unused", 1.9f }, { "the master is already loud enough", -1.9f } },
          { { "safety trim for the learned gain", -0.4f } } },
        { "the leveller already works hard",
          [] (Analysis& b, float&, bool&, Targets&)
          {
              // The same ceiling of 0.75 dB as for transient material.
              b.chrGrP50 = 6.0f;
              b.confidence = 0.8f;
          },
          5.75f,
          -0.49f,
          { { "the finished master leaves headroom unused", 1.9f },
            { "the leveller is already working hard", -1.15f } },
          { { "safety trim for the learned gain", -0.49f } } },
        { "limiter off: only the output trim",
          [] (Analysis& b, float&, bool& l, Targets&)
          {
              // Without the limiter its drive is neither changed nor logged, yet the input raise
              // still has to be offset at the output.
              l = false;
              b.confidence = 0.8f;
          },
          5.0f,
          -0.4f,
          {},
          { { "safety trim for the learned gain", -0.4f } } },
        { "no frames: nothing changes",
          [] (Analysis& b, float&, bool&, Targets&) { b.frameCount = 0; },
          5.0f,
          0.0f,
          {},
          {} },
        { "a drive below 2 dB may stay there",
          [] (Analysis& b, float&, bool&, Targets& t)
          {
              // The scaled rise is 0.5 dB, so the drive goes from 1 to 1.5. A lower bound of 2
              // must not pull it up further than the rule asked for.
              b.outPeakMax = -1.1f;
              b.confidence = 0.575f;
              t.limitDrive = 1.0f;
          },
          1.5f,
          -0.26f,
          { { "the finished master leaves headroom unused", 1.0f } },
          { { "safety trim for the learned gain", -0.52f } } },
        { "a drive above 8 dB does not rise",
          [] (Analysis& b, float&, bool&, Targets& t)
          {
              // The drive keeps its 10 dB instead of being pulled down to 8. The note and the trim
              // are still those of the proposed rise, so the output drops by 0.26 dB.
              b.outPeakMax = -1.1f;
              b.confidence = 0.575f;
              t.limitDrive = 10.0f;
          },
          10.0f,
          -0.26f,
          { { "the finished master leaves headroom unused", 1.0f } },
          { { "safety trim for the learned gain", -0.52f } } },
        { "a drive never rises past 8 dB",
          [] (Analysis& b, float&, bool&, Targets& t)
          {
              // 7 + 2.9 would be 9.9, so the drive stops at 8. The trim is worked out from the
              // unclamped rise: 0.4 + 0.12 * 2.9 = 0.748.
              b.outPeakMax = -3.0f;
              b.confidence = 0.8f;
              t.limitDrive = 7.0f;
          },
          8.0f,
          -0.748f,
          { { "the finished master leaves headroom unused", 2.9f } },
          { { "safety trim for the learned gain", -0.748f } } },
    };

    for (const auto& c : cases)
    {
        Analysis b = baseSecond();
        float x = 4.0f;
        bool limiterOn = true;
        // The first five values differ from the defaults, so the checks below notice if this stage
        // resets tone or character instead of handing them on.
        Targets learned { 4.0f, 1.0f, -0.5f, 0.5f, 110.0f, 5.0f, 0.0f };
        c.setUp (b, x, limiterOn, learned);
        ReasonLog log;
        const auto r = vantor::learn::limiterAndOutputRules (b, limiterOn, x, learned, log);
        expectNotes (notesFor (log, "limit"), c.limitNotes, c.name);
        expectNotes (notesFor (log, "output"), c.outputNotes, c.name);
        EXPECT_NEAR (r.targets.limitDrive, c.limitDrive, 1e-4f) << c.name;
        EXPECT_NEAR (r.targets.outputGain, c.outputGain, 1e-4f) << c.name;
        for (const std::size_t k : { 0u, 1u, 2u, 3u, 4u })
            EXPECT_FLOAT_EQ (r.targets[k], learned[k]) << c.name;
        // The from values must be the targets as they were before this stage, since the caller
        // needs both ends of the change.
        for (std::size_t k = 0; k < Targets::kSize; ++k)
            EXPECT_FLOAT_EQ (r.from[k], learned[k]) << c.name;
    }
}

TEST (LimiterAndOutputRules, TheWorkedExampleFigures)
{
    ReasonLog log;
    // The same figures as the first row of the table, read from the change fields: 1.9 / 9 = 0.211
    // and -0.628 / 9 = -0.0698.
    const auto r = vantor::learn::limiterAndOutputRules (baseSecond(), true, 4.0f, Targets {}, log);
    EXPECT_NEAR (r.dLimit, 0.211f, 5e-4f);
    EXPECT_NEAR (r.dOutput, -0.0698f, 5e-5f);
}
} // namespace

namespace
{
TEST (LearnPass, GoesOnAfterElevenSecondsAtConfidence055OrFortyAt035)
{
    struct Row
    {
        double kept;
        float confidence;
        bool goesOn;
    };
    // Both limits of a pair are inclusive and must hold together. Full confidence does not help at
    // 10.99 s, and 0.54 has to wait for the full 40 s, where 0.35 is enough.
    const Row rows[] {
        { 11.0, 0.55f, true },   { 10.99, 1.0f, false }, { 11.0, 0.5499f, false }, { 25.0, 0.6f, true },
        { 39.99, 0.54f, false }, { 40.0, 0.35f, true },  { 40.0, 0.3499f, false }, { 60.0, 1.0f, true },
    };
    for (const auto& r : rows)
        EXPECT_EQ (vantor::learn::LearnPass::goesOn (r.kept, r.confidence), r.goesOn)
            << r.kept << " s at " << r.confidence;
}
} // namespace
