/*
 * Checks the gain stage, the tone stage and the ramp and biquad code beneath them, working up from
 * the parts to the full chain. Expected filter responses come from analogue prototypes or directly
 * written formulas, and block processing is compared with slower sample-by-sample or
 * chunk-by-chunk references. Many comparisons are bit exact, because the stages must give the same
 * result however audio is cut into blocks, within the limits the split tests spell out. Processing
 * is in place, so a test copies its input first and runs stage and reference on separate copies.
 * Filter and ramp state carries over from call to call, which makes the order of process, reset
 * and prepare calls part of what is tested.
 */
#include "TestSignal.h"
#include "dsp/AudioView.h"
#include "dsp/Biquad.h"
#include "dsp/GainStage.h"
#include "dsp/LinearRamp.h"
#include "dsp/ToneBands.h"
#include "dsp/ToneStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{
using vantor::AudioView;
using vantor::Biquad;
using vantor::GainStage;
using vantor::LinearRamp;
using vantor::ToneSpec;
using vantor::ToneStage;
using vantor::test::sameBits;

constexpr double kPi = std::numbers::pi;

// Two channels of owned audio with a view onto them.
struct Stereo
{
    std::vector<float> left, right;
    // These point into left and right, so resizing either vector would leave them dangling until
    // bind() runs again.
    float* ptrs[2] { nullptr, nullptr };

    explicit Stereo (std::size_t n) : left (n, 0.0f), right (n, 0.0f) { bind(); }
    // The pointers must refer to this object's own vectors. A memberwise copy would leave them
    // aimed at the source, and processing the copy would then overwrite the input that a test
    // keeps for comparison. Declaring this constructor also suppresses the implicit move, so
    // returning or initialising by value either elides the copy or comes through here.
    Stereo (const Stereo& other) : left (other.left), right (other.right) { bind(); }
    Stereo& operator= (const Stereo&) = delete;

    void bind()
    {
        ptrs[0] = left.data();
        ptrs[1] = right.data();
    }

    // Gives a window of n frames starting at offset, with no bounds check: offset + n must not
    // exceed the vector length. Passing 0 channels keeps the frame count, which lets a test
    // advance a stage's ramp without giving it audio.
    AudioView view (int32_t offset, int32_t n, int32_t channels = 2)
    {
        offsetPtrs[0] = ptrs[0] + offset;
        offsetPtrs[1] = ptrs[1] + offset;
        return AudioView { offsetPtrs, channels, n };
    }

    AudioView whole (int32_t channels = 2) { return view (0, static_cast<int32_t> (left.size()), channels); }

    // Backing store for the pointer array handed to AudioView. It is a member because a local
    // array would be gone once view() returned. Each call to view() rewrites it, so use one view
    // before asking the same object for another with a different offset.
    float* offsetPtrs[2] { nullptr, nullptr };
};

Stereo stereoNoise (std::size_t n, float amplitude, uint32_t seed)
{
    Stereo s (n);
    vantor::test::interleavedNoise (s.left, s.right, amplitude, seed);
    return s;
}

bool allFinite (const std::vector<float>& v)
{
    return std::all_of (v.begin(), v.end(), [] (float x) { return std::isfinite (x); });
}

// ---------------------------------------------------------------------------------------------
// Cookbook analogue prototypes evaluated through the bilinear map, independent of the
// coefficient formulas: s = j tan(w/2) / tan(w0/2).

enum class Design
{
    lowShelf,
    peaking,
    highShelf,
    lowPass,
    highPass
};

const char* designName (Design d)
{
    switch (d)
    {
        case Design::lowShelf:
            return "lowShelf";
        case Design::peaking:
            return "peaking";
        case Design::highShelf:
            return "highShelf";
        case Design::lowPass:
            return "lowPass";
        case Design::highPass:
            return "highPass";
    }
    return "?";
}

// Maps a Design to the matching setter so that table-driven tests can treat all kinds alike. The
// two pass filters have no gain parameter, so db is ignored for them and their table rows simply
// carry 0.
void design (Biquad& bq, Design d, double fs, double f0, double q, double db)
{
    switch (d)
    {
        case Design::lowShelf:
            bq.setLowShelf (fs, f0, q, db);
            break;
        case Design::peaking:
            bq.setPeaking (fs, f0, q, db);
            break;
        case Design::highShelf:
            bq.setHighShelf (fs, f0, q, db);
            break;
        case Design::lowPass:
            bq.setLowPass (fs, f0, q);
            break;
        case Design::highPass:
            bq.setHighPass (fs, f0, q);
            break;
    }
}

double analyticDb (Design d, double fs, double f0, double q, double db, double f)
{
    // The exponent divides by 40, not 20, because A is the square root of the linear gain. A
    // peaking filter at its centre has s = j, where the expression reduces to A * A, so 6 dB in
    // gives 6 dB out.
    const double A = std::pow (10.0, db / 40.0);
    // Dividing by the tangent at f0 puts the corner at exactly s = j whatever the rate. Both f and
    // f0 must lie below half the rate for the tangents to stay positive and finite.
    const std::complex<double> s (0.0, std::tan (kPi * f / fs) / std::tan (kPi * f0 / fs));
    const std::complex<double> s2 = s * s;
    std::complex<double> h;
    switch (d)
    {
        case Design::lowShelf:
            // At s = 0 this is A * A, the full shelf gain, and for large s it tends to 1. At the
            // corner the fraction has magnitude 1, leaving A, which is half the gain in dB: a 6 dB
            // shelf reads 3 dB at f0.
            h = A * (s2 + std::sqrt (A) / q * s + A) / (A * s2 + std::sqrt (A) / q * s + 1.0);
            break;
        case Design::peaking:
            h = (s2 + s * (A / q) + 1.0) / (s2 + s / (A * q) + 1.0);
            break;
        case Design::highShelf:
            h = A * (A * s2 + std::sqrt (A) / q * s + 1.0) / (s2 + std::sqrt (A) / q * s + A);
            break;
        case Design::lowPass:
            h = 1.0 / (s2 + s / q + 1.0);
            break;
        case Design::highPass:
            h = s2 / (s2 + s / q + 1.0);
            break;
    }
    return 20.0 * std::log10 (std::abs (h));
}

// Response of the stored float coefficients, evaluated in double.
double coefficientDb (const Biquad& bq, double fs, double f)
{
    // One-sample delay on the unit circle. The stored set has no a0, so the denominator below
    // starts at 1, and a1 and a2 are added rather than subtracted; a sign change in the stored
    // convention would have to be mirrored here and in stable().
    const std::complex<double> z1 = std::polar (1.0, -2.0 * kPi * f / fs);
    const std::complex<double> z2 = z1 * z1;
    const auto num = static_cast<double> (bq.b0) + static_cast<double> (bq.b1) * z1 + static_cast<double> (bq.b2) * z2;
    const auto den = 1.0 + static_cast<double> (bq.a1) * z1 + static_cast<double> (bq.a2) * z2;
    return 20.0 * std::log10 (std::abs (num / den));
}

// Least-squares amplitude of a sinusoid of known frequency.
double fitAmplitude (const std::vector<float>& y, std::size_t from, double fs, double f)
{
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (std::size_t i = from; i < y.size(); ++i)
    {
        const double ph = 2.0 * kPi * f * static_cast<double> (i) / fs;
        const double s = std::sin (ph), c = std::cos (ph);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += static_cast<double> (y[i]) * s;
        yc += static_cast<double> (y[i]) * c;
    }
    // Becomes zero when sine and cosine cannot be told apart over the window, for example at half
    // the sample rate, where every sine term vanishes. The probes used here stay at or below 0.45
    // of the rate.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    return std::hypot (a, b);
}

// Measured gain in dB of a 0.5-amplitude sine through the filter on channel 1 once settled.
double measuredDb (Biquad bq, double fs, double f)
{
    // The first quarter second is discarded as transient and the next quarter second is measured.
    // At 48000 Hz that means fitting samples 12000 to 23999.
    const auto settle = static_cast<std::size_t> (0.25 * fs);
    const auto total = settle + static_cast<std::size_t> (0.25 * fs);
    std::vector<float> x (total);
    for (std::size_t i = 0; i < total; ++i)
        x[i] = static_cast<float> (0.5 * std::sin (2.0 * kPi * f * static_cast<double> (i) / fs));
    bq.reset();
    bq.process (x.data(), static_cast<int32_t> (total), 1);
    return 20.0 * std::log10 (fitAmplitude (x, settle, fs, f) / 0.5);
}

// Stability triangle of a second-order section with denominator 1 + a1 z^-1 + a2 z^-2: both poles
// lie inside the unit circle exactly when these two conditions hold. With a2 = 0.5, for instance,
// a1 must stay within -1.5 and 1.5.
bool stable (const Biquad& bq)
{
    const double a1 = static_cast<double> (bq.a1), a2 = static_cast<double> (bq.a2);
    return std::fabs (a2) < 1.0 && std::fabs (a1) < 1.0 + a2;
}

// ---------------------------------------------------------------------------------------------
// LinearRamp

struct LengthRow
{
    double ms;
    double rate;
    int32_t expected;
};

TEST (LinearRamp, LengthIsRoundedMillisecondsWithHalvesAwayFromZeroAndAtLeastOne)
{
    // The expected value is ms * rate / 1000, rounded. 50 ms at 22050 Hz is 1102.5 and must give
    // 1103, the row that separates halves away from zero from halves to even, which would give
    // 1102. 0.001 ms at 100 Hz rounds to 0 and is raised to 1, so dividing by the length to get a
    // step is always possible.
    const LengthRow rows[] = {
        { 20, 22050, 441 },   { 30, 22050, 662 },  { 50, 22050, 1103 }, { 20, 44100, 882 },
        { 30, 44100, 1323 },  { 50, 44100, 2205 }, { 20, 48000, 960 },  { 30, 48000, 1440 },
        { 50, 48000, 2400 },  { 20, 96000, 1920 }, { 30, 96000, 2880 }, { 20, 192000, 3840 },
        { 30, 192000, 5760 }, { 15, 100, 2 },      { 0.001, 100, 1 },   { 0, 48000, 1 },
    };
    for (const auto& r : rows)
        EXPECT_EQ (vantor::rampLength (r.ms, r.rate), r.expected) << r.ms << " ms at " << r.rate << " Hz";
}

// Adding 882 rounded steps would not reliably end on 0.7f, so exact equality after the last
// advance requires the ramp to take the target value itself at that point rather than trust the
// sum.
TEST (LinearRamp, LandsOnTheTargetBitExactlyAfterLengthSamples)
{
    LinearRamp ramp;
    ramp.length = 882;
    ramp.snap (0.1f);
    ramp.retarget (0.7f);
    EXPECT_EQ (ramp.remaining, 882);
    EXPECT_FLOAT_EQ (ramp.step, (0.7f - 0.1f) / 882.0f);

    for (int i = 0; i < 881; ++i)
        ramp.advance();
    EXPECT_EQ (ramp.remaining, 1);
    // One step is about 0.00068, so the tolerance of 0.001 allows for the single step still to
    // come plus accumulated rounding.
    EXPECT_NEAR (ramp.current, 0.7f, 1e-3f);
    ramp.advance();
    EXPECT_EQ (ramp.remaining, 0);
    EXPECT_EQ (ramp.current, 0.7f);

    // Settled: further advances hold the target.
    ramp.advance();
    EXPECT_EQ (ramp.current, 0.7f);
}

// A host may repeat the same setting for every block. If that restarted the ramp it would never
// arrive, so an equal target must leave remaining, step and current as they are: after 300 of 1000
// samples, 700 are left.
TEST (LinearRamp, SameTargetLeavesARunningRampAloneAndANewOneRestartsFromTheValueReached)
{
    LinearRamp ramp;
    ramp.length = 1000;
    ramp.snap (0.0f);
    ramp.retarget (1.0f);
    for (int i = 0; i < 300; ++i)
        ramp.advance();
    const float reached = ramp.current;
    const float step = ramp.step;

    ramp.retarget (1.0f);
    EXPECT_EQ (ramp.remaining, 700);
    EXPECT_EQ (ramp.step, step);
    EXPECT_EQ (ramp.current, reached);

    // A different target starts a full-length ramp from the value reached, about 0.3, not from the
    // old start or the old target. That keeps the value continuous, with no jump at the change.
    ramp.retarget (0.25f);
    EXPECT_EQ (ramp.remaining, 1000);
    EXPECT_EQ (ramp.current, reached);
    EXPECT_EQ (ramp.step, (0.25f - reached) / 1000.0f);
}

// NaN compares unequal even to itself, so an equality test for an unchanged target cannot match.
// After two advances 8 samples remain, and the second NaN puts the count back to 10.
TEST (LinearRamp, NaNTargetAlwaysRestartsTheRamp)
{
    LinearRamp ramp;
    ramp.length = 10;
    ramp.retarget (std::nanf (""));
    ramp.advance();
    ramp.advance();
    ramp.retarget (std::nanf (""));
    EXPECT_EQ (ramp.remaining, 10);
}

// ---------------------------------------------------------------------------------------------
// Biquad

TEST (Biquad, DefaultSectionIsTheIdentityAndResetKeepsCoefficients)
{
    Biquad bq;
    std::vector<float> x { 1.0f, -0.5f, 0.25f, 3.0f };
    const auto in = x;
    bq.process (x.data(), 4, 0);
    EXPECT_TRUE (sameBits (x, in));

    bq.setPeaking (48000.0, 1000.0, 1.0, 6.0);
    const Biquad designed = bq;
    // Puts a non-zero sample through both channels so that the reset has state to clear on each of
    // them.
    bq.processSample (1.0f, 0);
    bq.processSample (1.0f, 1);
    bq.reset();
    EXPECT_EQ (bq.z1[0], 0.0f);
    EXPECT_EQ (bq.z1[1], 0.0f);
    EXPECT_EQ (bq.z2[0], 0.0f);
    EXPECT_EQ (bq.z2[1], 0.0f);
    EXPECT_EQ (bq.b0, designed.b0);
    EXPECT_EQ (bq.a2, designed.a2);
}

struct DesignRow
{
    Design kind;
    double fs;
    double f0;
    double q;
    double db;
};

TEST (Biquad, EveryDesignMatchesItsAnalyticMagnitudeInCoefficientsAndOnASine)
{
    const DesignRow rows[] = {
        { Design::lowShelf, 48000, 180, 0.707, 6 },       { Design::lowShelf, 44100, 180, 0.707, -6 },
        { Design::lowShelf, 192000, 180, 0.707, 6 },      { Design::peaking, 48000, 640, 0.5, 6 },
        { Design::peaking, 96000, 640, 0.5, -6 },         { Design::peaking, 22050, 3000, 2.0, 4 },
        { Design::highShelf, 48000, 10000, 0.707, 6 },    { Design::highShelf, 22050, 10000, 0.707, -6 },
        { Design::highShelf, 44100, 5000, 0.707, -1.85 }, { Design::lowPass, 44100, 14000, 0.707, 0 },
        { Design::lowPass, 48000, 200, 0.707, 0 },        { Design::lowPass, 22050, 4000, 0.5, 0 },
        { Design::highPass, 48000, 200, 0.707, 0 },       { Design::highPass, 192000, 4000, 0.707, 0 },
    };
    // Two separate comparisons locate a failure: stored coefficients against the prototype tests
    // the design, and the measured sine against the stored coefficients tests the processing loop.
    // Measuring against the stored response keeps float rounding of the coefficients from counting
    // in the second check.
    for (const auto& r : rows)
    {
        Biquad bq;
        design (bq, r.kind, r.fs, r.f0, r.q, r.db);
        for (const double ratio : { 0.125, 0.5, 1.0, 2.0, 4.0 })
        {
            const double f = r.f0 * ratio;
            // Skips probes that are too low to settle and measure well or too close to half the
            // rate. A 10000 Hz shelf at 48000 Hz is probed at 1250, 5000, 10000 and 20000 Hz,
            // while 40000 Hz is dropped because the limit is 21600 Hz.
            if (f < 20.0 || f > 0.45 * r.fs)
                continue;
            const double expected = analyticDb (r.kind, r.fs, r.f0, r.q, r.db, f);
            const std::string where = std::string (designName (r.kind)) + " " + std::to_string (r.f0) + " Hz at "
                                      + std::to_string (r.fs) + " Hz, probe " + std::to_string (f) + " Hz";
            // Storing the coefficients as float moves a low corner at a high rate by ~0.01 dB.
            const double designTolerance = r.f0 / r.fs < 0.002 ? 0.02 : 0.002;
            const double stored = coefficientDb (bq, r.fs, f);
            EXPECT_NEAR (stored, expected, designTolerance) << where;
            EXPECT_NEAR (measuredDb (bq, r.fs, f), stored, 0.005) << where;
        }
    }
}

TEST (Biquad, ChannelsKeepSeparateStateAndSampleAndBlockStepsAgree)
{
    Biquad bq;
    bq.setLowShelf (48000.0, 180.0, 0.707, 6.0);
    auto sig = stereoNoise (2000, 0.5f, 7);
    std::vector<float> perSample (2000);
    // Copied before any audio is processed, so both filters begin with the same coefficients and
    // state.
    Biquad ref = bq;
    for (std::size_t i = 0; i < 2000; ++i)
        perSample[i] = ref.processSample (sig.left[i], 0);

    std::vector<float> silence (2000, 0.0f);
    bq.process (sig.left.data(), 2000, 0);
    // Runs after channel 0 has been driven with noise, so any state shared between the channels
    // would leak into this silence. FP_ZERO below accepts zero of either sign but rejects even a
    // subnormal residue.
    bq.process (silence.data(), 2000, 1);
    EXPECT_TRUE (sameBits (sig.left, perSample));
    EXPECT_TRUE (std::all_of (silence.begin(), silence.end(), [] (float v) { return std::fpclassify (v) == FP_ZERO; }));
}

// Three sections with distinct coefficients and settled, unequal states, so a swapped lane,
// section or state pair shows in the output.
struct CascadeFixture
{
    Biquad sections[3];
    // Points into this object's own sections. An implicit copy of the fixture would keep pointing
    // at the original's sections, so the tests build a new fixture from the same gain instead of
    // copying one.
    Biquad* pointers[3] { &sections[0], &sections[1], &sections[2] };

    explicit CascadeFixture (double gainDb)
    {
        sections[0].setLowShelf (48000.0, 120.0, 0.707, gainDb);
        sections[1].setPeaking (48000.0, 1500.0, 0.9, -gainDb);
        sections[2].setHighShelf (48000.0, 7000.0, 0.707, 0.5 * gainDb);
        // Each section gets the raw noise here, not the output of the one before, since the aim is
        // only to fill the states. Left and right differ, so the two state pairs differ too. The
        // seed is fixed because an actual and an expected fixture must start from the same state.
        auto warm = stereoNoise (300, 0.5f, 11);
        for (std::size_t i = 0; i < 300; ++i)
            for (auto& q : sections)
            {
                q.processSample (warm.left[i], 0);
                q.processSample (warm.right[i], 1);
            }
    }
};

// The plain form: every sample through every section in turn on its own state pair.
void referenceCascade (Biquad* const* sections, std::size_t count, int32_t state, std::vector<float>& x)
{
    for (float& v : x)
        for (std::size_t s = 0; s < count; ++s)
            v = sections[s]->processSample (v, state);
}

// Compares bytes rather than values, so zeros of opposite sign count as different. The sizes are
// right only while z1 and z2 are arrays held inside the Biquad.
bool sameState (const Biquad& a, const Biquad& b)
{
    return std::memcmp (a.z1, b.z1, sizeof (a.z1)) == 0 && std::memcmp (a.z2, b.z2, sizeof (a.z2)) == 0;
}

TEST (Biquad, CascadesMatchTheSampleBySampleFormBitForBitInOutputAndState)
{
    // Length 0 demands that an empty call leaves every state as it was. The short lengths and the
    // long one exercise any start-up or tail handling in the cascade as well as its steady
    // running.
    const std::size_t lengths[] = { 0, 1, 3, 64, 1000 };
    for (const std::size_t n : lengths)
    {
        SCOPED_TRACE (n);
        const Stereo input = stereoNoise (n, 0.9f, 5);

        // Stereo through three sections: channel c on state pair c of every section.
        CascadeFixture actual (6.0), expected (6.0);
        Stereo out = input;
        vantor::processCascade (actual.pointers, out.ptrs, 2, static_cast<int32_t> (n));
        std::vector<float> left = input.left, right = input.right;
        referenceCascade (expected.pointers, 3, 0, left);
        referenceCascade (expected.pointers, 3, 1, right);
        EXPECT_TRUE (sameBits (out.left, left));
        EXPECT_TRUE (sameBits (out.right, right));
        for (std::size_t s = 0; s < 3; ++s)
            EXPECT_TRUE (sameState (actual.sections[s], expected.sections[s])) << "section " << s;

        // Two signals through two different cascades, both on state pair 0 (the saturator's
        // mid and side); pair 1 stays untouched.
        CascadeFixture pairA (4.0), pairB (-3.0), refA (4.0), refB (-3.0);
        // The two cascades use different positions, sections 0 and 1 of one fixture and 1 and 2 of
        // the other, so mixing them up changes the output. The second reference below therefore
        // starts at pointers + 1.
        Biquad* const firstTwo[2] = { pairA.pointers[0], pairA.pointers[1] };
        Biquad* const otherTwo[2] = { pairB.pointers[1], pairB.pointers[2] };
        Stereo both = input;
        vantor::processCascadePair (firstTwo, 0, otherTwo, 0, both.left.data(), both.right.data(),
                                    static_cast<int32_t> (n));
        std::vector<float> a = input.left, b = input.right;
        referenceCascade (refA.pointers, 2, 0, a);
        referenceCascade (refB.pointers + 1, 2, 0, b);
        EXPECT_TRUE (sameBits (both.left, a));
        EXPECT_TRUE (sameBits (both.right, b));
        // Covers all three sections, including the one in each fixture that took no part, which
        // must still hold its warmed-up state.
        for (std::size_t s = 0; s < 3; ++s)
        {
            EXPECT_TRUE (sameState (pairA.sections[s], refA.sections[s])) << "first, section " << s;
            EXPECT_TRUE (sameState (pairB.sections[s], refB.sections[s])) << "second, section " << s;
        }
    }
}

// A corner at or above half the rate cannot be realised, so the design must fall back to 0.45 of
// the rate: 10000 Hz at 16000 Hz becomes 7200 Hz. The rows at 20000 Hz and with f0 = 11025 sit
// exactly on half the rate and pin down that the boundary itself is included.
TEST (Biquad, DesignAtOrAboveHalfTheRateIsMadeAtFortyFivePercentOfTheRateAndStaysStable)
{
    const DesignRow rows[] = {
        { Design::highShelf, 16000, 10000, 0.707, 6 },  { Design::highShelf, 20000, 10000, 0.707, -6 },
        { Design::highShelf, 16000, 10000, 0.707, -6 }, { Design::lowPass, 22050, 14000, 0.707, 0 },
        { Design::lowPass, 22050, 11025, 0.5, 0 },      { Design::highPass, 16000, 9000, 0.707, 0 },
        { Design::peaking, 22050, 12000, 0.5, 6 },      { Design::lowShelf, 16000, 8000, 0.707, 6 },
    };
    for (const auto& r : rows)
    {
        const std::string where =
            std::string (designName (r.kind)) + " " + std::to_string (r.f0) + " Hz at " + std::to_string (r.fs) + " Hz";
        Biquad bq, at45;
        design (bq, r.kind, r.fs, r.f0, r.q, r.db);
        design (at45, r.kind, r.fs, 0.45 * r.fs, r.q, r.db);
        // Exact equality is intended: the fallback must be the same design as an explicit request
        // for 0.45 * fs, not merely a similar one.
        EXPECT_EQ (bq.b0, at45.b0) << where;
        EXPECT_EQ (bq.b1, at45.b1) << where;
        EXPECT_EQ (bq.b2, at45.b2) << where;
        EXPECT_EQ (bq.a1, at45.a1) << where;
        EXPECT_EQ (bq.a2, at45.a2) << where;
        EXPECT_TRUE (stable (bq)) << where;

        // Two seconds of full-scale noise, then two seconds of silence: finite, and it dies out.
        const auto n = static_cast<std::size_t> (2.0 * r.fs);
        auto sig = stereoNoise (n, 1.0f, 11);
        bq.process (sig.left.data(), static_cast<int32_t> (n), 0);
        EXPECT_TRUE (allFinite (sig.left)) << where;
        std::vector<float> tail (n, 0.0f);
        // There is no reset after the noise, so this silence lets the filter ring out from a fully
        // excited state. A pole on or outside the unit circle would keep the tail from falling
        // below the limit.
        bq.process (tail.data(), static_cast<int32_t> (n), 0);
        EXPECT_TRUE (allFinite (tail)) << where;
        EXPECT_LT (std::fabs (tail.back()), 1e-6f) << where;
    }
}

// Direct transcription of the Cookbook formulas for the two designs that reach highest, to show
// that the usual rates are designed at the requested frequency.
void cookbookHighShelf (double fs, double f, double q, double db, double out[5])
{
    const double A = std::pow (10.0, db / 40.0), w0 = 2.0 * kPi * f / fs, cw = std::cos (w0);
    const double alpha = std::sin (w0) / (2.0 * q), k = 2.0 * std::sqrt (A) * alpha;
    const double a0 = (A + 1) - (A - 1) * cw + k;
    out[0] = A * ((A + 1) + (A - 1) * cw + k) / a0;
    out[1] = -2 * A * ((A - 1) + (A + 1) * cw) / a0;
    out[2] = A * ((A + 1) + (A - 1) * cw - k) / a0;
    out[3] = 2 * ((A - 1) - (A + 1) * cw) / a0;
    out[4] = ((A + 1) - (A - 1) * cw - k) / a0;
}

void cookbookLowPass (double fs, double f, double q, double out[5])
{
    const double w0 = 2.0 * kPi * f / fs, cw = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
    const double a0 = 1 + alpha;
    out[0] = (1 - cw) / 2 / a0;
    out[1] = (1 - cw) / a0;
    out[2] = (1 - cw) / 2 / a0;
    out[3] = -2 * cw / a0;
    out[4] = (1 - alpha) / a0;
}

TEST (Biquad, DesignsBelowHalfTheRateAreUnchangedAtTheUsualRates)
{
    struct Row
    {
        bool shelf;
        double fs;
        double f;
    };
    // The last two rows sit at about 0.476 and 0.479 of the rate, above the 0.45 fallback but
    // below one half. They show that the fallback begins at half the rate and that 0.45 is only
    // where it lands, so a plain clamp to 0.45 * fs would fail here.
    const Row rows[] = { { true, 44100, 10000 },  { true, 48000, 10000 },  { false, 44100, 14000 },
                         { false, 48000, 14000 }, { false, 44100, 21000 }, { true, 48000, 23000 } };
    for (const auto& r : rows)
    {
        double ref[5];
        Biquad bq;
        if (r.shelf)
        {
            cookbookHighShelf (r.fs, r.f, 0.707, 6.0, ref);
            bq.setHighShelf (r.fs, r.f, 0.707, 6.0);
        }
        else
        {
            cookbookLowPass (r.fs, r.f, 0.707, ref);
            bq.setLowPass (r.fs, r.f, 0.707);
        }
        const float got[5] { bq.b0, bq.b1, bq.b2, bq.a1, bq.a2 };
        for (int i = 0; i < 5; ++i)
            EXPECT_FLOAT_EQ (got[i], static_cast<float> (ref[i]))
                << r.f << " Hz at " << r.fs << " Hz, coefficient " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// GainStage

TEST (GainStage, RampLengthIsTwentyMillisecondsAndToneRampThirtyAtEachRate)
{
    struct Row
    {
        double rate;
        int32_t gainLength;
        int32_t toneLength;
    };
    const Row rows[] = { { 22050, 441, 662 },   { 44100, 882, 1323 },  { 48000, 960, 1440 },
                         { 88200, 1764, 2646 }, { 96000, 1920, 2880 }, { 192000, 3840, 5760 } };
    for (const auto& r : rows)
    {
        GainStage g;
        g.prepare (r.rate);
        ToneStage t (vantor::tune::kMidBand);
        t.prepare (r.rate);
        EXPECT_EQ (g.gain.length, r.gainLength) << r.rate;
        EXPECT_EQ (t.ramp.length, r.toneLength) << r.rate;
        EXPECT_EQ (t.sampleRate, r.rate);
    }
}

// No level is ever set, so this also requires the default setting to convert to a factor of
// exactly 1.
TEST (GainStage, SettledAtZeroDbLeavesTheAudioBitIdentical)
{
    GainStage g;
    g.prepare (48000.0);
    auto sig = stereoNoise (512, 0.5f, 3);
    const auto ref = sig;
    g.process (sig.whole());
    EXPECT_TRUE (sameBits (sig.left, ref.left));
    EXPECT_TRUE (sameBits (sig.right, ref.right));
}

TEST (GainStage, SettledAtMinusSixDbMultipliesEverySampleByOneSinglePrecisionFactor)
{
    GainStage g;
    // Written straight to the field before prepare, which must pick up the stored setting and
    // start there with no ramp. The factor is 10^(-6 / 20), about 0.501.
    g.db = -6.0f;
    g.prepare (48000.0);
    const float factor = g.gain.current;
    EXPECT_FLOAT_EQ (factor, static_cast<float> (std::pow (10.0, -0.3)));

    auto sig = stereoNoise (256, 0.5f, 5);
    const auto ref = sig;
    g.process (sig.whole());
    for (std::size_t i = 0; i < 256; ++i)
    {
        EXPECT_EQ (sig.left[i], ref.left[i] * factor);
        EXPECT_EQ (sig.right[i], ref.right[i] * factor);
    }
}

// The ramp is linear in the factor, not in dB. Feeding a constant 1 makes each output sample equal
// to the factor applied to it, so the ramp can be read directly from the buffer.
TEST (GainStage, ChangeRampsLinearlyInTheFactorOver960SamplesAt48kHz)
{
    GainStage g;
    g.prepare (48000.0);
    g.setTargetDb (-6.0f);
    const float target = g.gain.target;
    EXPECT_FLOAT_EQ (target, static_cast<float> (std::pow (10.0, -0.3)));

    Stereo ones (1200);
    std::fill (ones.left.begin(), ones.left.end(), 1.0f);
    std::fill (ones.right.begin(), ones.right.end(), 1.0f);
    g.process (ones.whole());

    // The first sample already carries one step; sample 960 of the ramp carries the target.
    const double slope = (static_cast<double> (target) - 1.0) / 960.0;
    // One step is about 0.00052, so a tolerance of 0.0001 is tight enough to catch a ramp that
    // starts one sample early or late. Index 0 must already be 1 + slope, and index 959, the 960th
    // sample, is the first to hold the target exactly.
    for (std::size_t i = 0; i < 959; ++i)
        ASSERT_NEAR (ones.left[i], 1.0 + slope * static_cast<double> (i + 1), 1e-4) << i;
    for (std::size_t i = 959; i < 1200; ++i)
    {
        ASSERT_EQ (ones.left[i], target) << i;
        ASSERT_EQ (ones.right[i], target) << i;
    }
    EXPECT_EQ (ones.left[0], 1.0f + (target - 1.0f) / 960.0f);
}

TEST (GainStage, RepeatedSettingKeepsTheRampAndANewOneRestartsAFullRamp)
{
    GainStage g;
    g.prepare (48000.0);
    g.setTargetDb (-6.0f);
    Stereo block (480);
    g.process (block.whole());
    EXPECT_EQ (g.gain.remaining, 480);

    g.setTargetDb (-6.0f);
    EXPECT_EQ (g.gain.remaining, 480);

    const float reached = g.gain.current;
    g.setTargetDb (6.0f);
    EXPECT_EQ (g.db, 6.0f);
    EXPECT_EQ (g.gain.remaining, 960);
    EXPECT_EQ (g.gain.current, reached);
    EXPECT_EQ (g.gain.step, (g.gain.target - reached) / 960.0f);
}

TEST (GainStage, ViewWithoutChannelsStillAdvancesAndEmptyBlockChangesNothing)
{
    GainStage g;
    g.prepare (48000.0);
    g.setTargetDb (12.0f);

    Stereo block (500);
    // The frames count as elapsed time even though there are no channels to write: 960 - 500
    // leaves 460. A stage fed such a view therefore stays in step with one that receives audio.
    g.process (block.view (0, 500, 0));
    EXPECT_EQ (g.gain.remaining, 460);

    const LinearRamp before = g.gain;
    g.process (block.view (0, 0, 2));
    EXPECT_EQ (g.gain.remaining, before.remaining);
    EXPECT_EQ (g.gain.current, before.current);
}

TEST (GainStage, PrepareAndResetStartExactlyAtTheStoredSettingWithoutARamp)
{
    GainStage g;
    EXPECT_EQ (g.gain.current, 0.0f); // gain 0 until prepared
    EXPECT_EQ (g.gain.length, 1);

    // Before prepare this can only be remembered as a setting. The following prepare computes the
    // real ramp length and jumps to the stored level.
    g.setTargetDb (6.0f);
    g.prepare (44100.0);
    EXPECT_EQ (g.gain.length, 882);
    EXPECT_EQ (g.gain.remaining, 0);
    EXPECT_EQ (g.gain.current, g.gain.target);
    EXPECT_FLOAT_EQ (g.gain.current, static_cast<float> (std::pow (10.0, 0.3)));

    // The same setting after prepare must not ramp: the conversions agree bit for bit.
    g.setTargetDb (6.0f);
    EXPECT_EQ (g.gain.remaining, 0);

    g.setTargetDb (-24.0f);
    Stereo block (100);
    // Leaves the ramp 100 samples into its 882, so the reset has to jump the remaining distance to
    // the -24 dB factor, about 0.063, while keeping the length that prepare worked out.
    g.process (block.whole());
    g.reset();
    EXPECT_EQ (g.gain.remaining, 0);
    EXPECT_EQ (g.gain.length, 882);
    EXPECT_FLOAT_EQ (g.gain.current, static_cast<float> (std::pow (10.0, -1.2)));
}

// Runs the stage over the signal in blocks given by sizes (cycled), applying settings at fixed
// sample positions, which must fall on block boundaries.
template <typename Stage>
void runSchedule (Stage& stage, Stereo& sig, const std::vector<int32_t>& sizes,
                  const std::vector<std::pair<int32_t, float>>& settings)
{
    const auto total = static_cast<int32_t> (sig.left.size());
    int32_t pos = 0;
    std::size_t k = 0;
    std::size_t next = 0;
    while (pos < total)
    {
        // Applies every setting that is due before the next block starts, so a change takes effect
        // exactly at its sample position. The list must be sorted by position.
        while (next < settings.size() && settings[next].first <= pos)
            stage.setTargetDb (settings[next++].second);
        int32_t n = std::min (sizes[k++ % sizes.size()], total - pos);
        // Cuts the block short at the next setting, which is what puts settings on block
        // boundaries. Even a single size of 6000 with settings at 1000, 1500 and 4000 therefore
        // runs as 1000, 500, 2500 and 2000. Settings already due have been consumed, so n stays
        // above 0 as long as the sizes are positive.
        if (next < settings.size())
            n = std::min (n, settings[next].first - pos);
        stage.process (sig.view (pos, n));
        pos += n;
    }
}

std::vector<int32_t> randomSizes (uint32_t seed, int32_t multiple)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int32_t> dist (1, 300);
    std::vector<int32_t> sizes (64);
    // Rounds up to the next multiple: with 32, a draw of 33 becomes 64 and 300 becomes 320, while
    // a multiple of 1 changes nothing. The standard does not fix the distribution's algorithm, so
    // the sizes may differ between standard libraries and no test may depend on particular ones.
    for (auto& s : sizes)
        s = multiple * ((dist (rng) + multiple - 1) / multiple);
    return sizes;
}

TEST (GainStage, RandomBlockSplitsGiveTheSameOutputAsOneBlock)
{
    // The change at 1500 arrives 500 samples into the 960-sample ramp begun at 1000, so a restart
    // in mid-ramp is covered as well as ramps that run to their end. Gain moves per sample, so any
    // split must give identical bits.
    const std::vector<std::pair<int32_t, float>> settings {
        { 0, 0.0f }, { 1000, -12.0f }, { 1500, 9.0f }, { 4000, 0.0f }
    };
    const auto input = stereoNoise (6000, 0.5f, 21);

    GainStage whole;
    whole.prepare (48000.0);
    auto ref = input;
    runSchedule (whole, ref, { 6000 }, settings);

    for (const uint32_t seed : { 1u, 2u, 3u })
    {
        GainStage split;
        split.prepare (48000.0);
        auto out = input;
        runSchedule (split, out, randomSizes (seed, 1), settings);
        EXPECT_TRUE (sameBits (out.left, ref.left)) << seed;
        EXPECT_TRUE (sameBits (out.right, ref.right)) << seed;
    }
}

// ---------------------------------------------------------------------------------------------
// ToneStage

TEST (ToneStage, BandTablesHoldTheirShelfPeakAndShelfDesigns)
{
    struct Row
    {
        ToneSpec spec;
        int32_t type;
        double freq;
        double q;
    };
    const Row rows[] = { { vantor::tune::kLowBand, 0, 180.0, 0.707 },
                         { vantor::tune::kMidBand, 1, 640.0, 0.5 },
                         { vantor::tune::kHighBand, 2, 10000.0, 0.707 } };
    for (const auto& r : rows)
    {
        EXPECT_EQ (r.spec.type, r.type);
        EXPECT_EQ (r.spec.freqHz, r.freq);
        EXPECT_EQ (r.spec.q, r.q);
        // Before prepare the stage carries placeholder values only: 48000 Hz, a ramp length of 1
        // and an identity filter, with the band's design not yet made.
        const ToneStage t (r.spec);
        EXPECT_EQ (t.spec.type, r.type);
        EXPECT_EQ (t.sampleRate, 48000.0);
        EXPECT_EQ (t.ramp.length, 1);
        EXPECT_EQ (t.filter.b0, 1.0f);
        EXPECT_EQ (t.filter.a1, 0.0f);
    }
}

TEST (ToneStage, SettledBandsAtSixDbMeasureTheirDesignedGain)
{
    struct Row
    {
        ToneSpec spec;
        double rate;
        float db;
        double probe;
    };
    // Some probes lie where the gain is partial. The low shelf at 180 Hz and the high shelf at
    // 10000 Hz are read at their corners, where -6 dB gives -3 dB, while the peak at 640 Hz shows
    // its full 6 dB.
    const Row rows[] = {
        { vantor::tune::kLowBand, 48000, 6.0f, 40.0 },     { vantor::tune::kLowBand, 44100, -6.0f, 180.0 },
        { vantor::tune::kMidBand, 48000, 6.0f, 640.0 },    { vantor::tune::kMidBand, 96000, -6.0f, 2000.0 },
        { vantor::tune::kHighBand, 48000, 6.0f, 18000.0 }, { vantor::tune::kHighBand, 44100, -6.0f, 10000.0 }
    };
    for (const auto& r : rows)
    {
        ToneStage t (r.spec);
        // Setting the level before prepare makes prepare design the filter at its final gain, so
        // no ramp has to be run before measuring.
        t.setTargetDb (r.db);
        t.prepare (r.rate);
        const Design kind = r.spec.type == 0   ? Design::lowShelf
                            : r.spec.type == 1 ? Design::peaking
                                               : Design::highShelf;
        const double expected = analyticDb (kind, r.rate, r.spec.freqHz, r.spec.q, static_cast<double> (r.db), r.probe);
        EXPECT_NEAR (measuredDb (t.filter, r.rate, r.probe), expected, 0.01) << r.spec.freqHz << " at " << r.rate;
    }
}

// Reference for one chunk: the band's design at dB, run over the chunk with carried state.
void referenceChunk (Biquad& ref, const ToneSpec& spec, double rate, float db, Stereo& sig, int32_t p, int32_t n)
{
    // Keeps the filter memory across the redesign. Restoring it makes the reference independent of
    // what the setters do to the state, and matches a stage that changes coefficients under a
    // running signal without clearing it.
    const Biquad stateOnly = ref;
    design (ref,
            spec.type == 0   ? Design::lowShelf
            : spec.type == 1 ? Design::peaking
                             : Design::highShelf,
            rate, spec.freqHz, spec.q, static_cast<double> (db));
    ref.z1[0] = stateOnly.z1[0];
    ref.z1[1] = stateOnly.z1[1];
    ref.z2[0] = stateOnly.z2[0];
    ref.z2[1] = stateOnly.z2[1];
    ref.process (sig.left.data() + p, n, 0);
    ref.process (sig.right.data() + p, n, 1);
}

TEST (ToneStage, HundredSampleRampBlockRunsInChunksOf32With32And32And4AndEndOfChunkCoefficients)
{
    ToneStage t (vantor::tune::kMidBand);
    t.prepare (48000.0);
    t.setTargetDb (6.0f);
    const float step = t.ramp.step;
    EXPECT_EQ (step, 6.0f / 1440.0f);

    const auto input = stereoNoise (100, 0.5f, 9);
    auto out = input;
    t.process (out.whole());
    EXPECT_EQ (t.ramp.remaining, 1340);

    auto expected = input;
    Biquad ref;
    float value = 0.0f;
    const int32_t chunks[][2] = { { 0, 32 }, { 32, 32 }, { 64, 32 }, { 96, 4 } };
    for (const auto& c : chunks)
    {
        // Must move by count * step in one float addition per chunk, as the stage is expected to.
        // Adding the step sample by sample could round differently and break both the equality on
        // current and the bit comparison of the output.
        value += static_cast<float> (c[1]) * step;
        referenceChunk (ref, vantor::tune::kMidBand, 48000.0, value, expected, c[0], c[1]);
    }
    EXPECT_EQ (t.ramp.current, value);
    EXPECT_TRUE (sameBits (out.left, expected.left));
    EXPECT_TRUE (sameBits (out.right, expected.right));
}

TEST (ToneStage, RampEndingInsideAChunkGivesThatWholeChunkTheTargetCoefficients)
{
    const ToneSpec spec = vantor::tune::kHighBand;
    ToneStage t (spec);
    t.prepare (48000.0);
    t.setTargetDb (-6.0f);

    // Uses up 1430 of the 1440 ramp samples on silence, so the ramp ends 10 samples into the next
    // block while the filter memory is still zero.
    Stereo lead (1430);
    t.process (lead.whole());
    EXPECT_EQ (t.ramp.remaining, 10);
    const Biquad carried = t.filter;

    const auto input = stereoNoise (40, 0.5f, 4);
    auto out = input;
    t.process (out.whole());
    EXPECT_EQ (t.ramp.remaining, 0);
    EXPECT_EQ (t.ramp.current, -6.0f);

    auto expected = input;
    Biquad ref = carried;
    // The first chunk is not cut at sample 10: all 32 samples use the -6 dB design, and the
    // remaining 8 run on the same coefficients.
    referenceChunk (ref, spec, 48000.0, -6.0f, expected, 0, 32);
    referenceChunk (ref, spec, 48000.0, -6.0f, expected, 32, 8);
    EXPECT_TRUE (sameBits (out.left, expected.left));
    EXPECT_TRUE (sameBits (out.right, expected.right));
}

TEST (ToneStage, SettledStageFiltersWithTheCoefficientsItHoldsAndDesignsNothing)
{
    ToneStage t (vantor::tune::kLowBand);
    t.setTargetDb (3.0f);
    t.prepare (48000.0);
    // A settled block must not redesign: a marked coefficient survives it.
    t.filter.b0 = 2.0f;
    Stereo sig (64);
    // With cleared state the first output of an impulse is just b0, so reading 2 shows that the
    // marked coefficient was really used and not only left in place.
    sig.left[0] = 1.0f;
    t.process (sig.whole());
    EXPECT_EQ (t.filter.b0, 2.0f);
    EXPECT_EQ (sig.left[0], 2.0f);
}

// At 0 dB the numerator and denominator are the same polynomial, so the filter should do nothing.
// The bit comparison asks for more than equal coefficients: the rounded state updates must cancel
// exactly too, at every listed rate.
TEST (ToneStage, ZeroDbDesignsCancelExactlyAndPassAudioBitIdentical)
{
    for (const ToneSpec& spec : { vantor::tune::kLowBand, vantor::tune::kMidBand, vantor::tune::kHighBand })
        for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            ToneStage t (spec);
            t.prepare (rate);
            EXPECT_EQ (t.filter.b0, 1.0f) << spec.type << " " << rate;
            EXPECT_EQ (t.filter.b1, t.filter.a1) << spec.type << " " << rate;
            EXPECT_EQ (t.filter.b2, t.filter.a2) << spec.type << " " << rate;
            EXPECT_NE (t.filter.a1, 0.0f); // a real filter runs, not the identity

            auto sig = stereoNoise (1024, 0.5f, 17);
            const auto ref = sig;
            t.process (sig.whole());
            EXPECT_TRUE (sameBits (sig.left, ref.left)) << spec.type << " " << rate;
            EXPECT_TRUE (sameBits (sig.right, ref.right)) << spec.type << " " << rate;
        }
}

// Type 7 matches none of the bands. The 2000 samples outlast the 1440-sample ramp, so audio must
// pass untouched both during the ramp and after it, and the ramp must still count down to 0.
TEST (ToneStage, UnknownBandTypePassesAudioThroughUnchanged)
{
    ToneStage t (ToneSpec { 7, 1000.0, 0.707 });
    t.prepare (48000.0);
    t.setTargetDb (6.0f);
    auto sig = stereoNoise (2000, 0.5f, 8);
    const auto ref = sig;
    t.process (sig.whole());
    EXPECT_TRUE (sameBits (sig.left, ref.left));
    EXPECT_TRUE (sameBits (sig.right, ref.right));
    EXPECT_EQ (t.ramp.remaining, 0);
}

TEST (ToneStage, ViewWithoutChannelsAdvancesTheRampAndCoefficientsChunkByChunk)
{
    ToneStage t (vantor::tune::kLowBand);
    t.prepare (48000.0);
    t.setTargetDb (6.0f);
    Stereo sig (100);
    t.process (sig.view (0, 100, 0));
    EXPECT_EQ (t.ramp.remaining, 1340);

    Biquad expected;
    // After 100 samples the ramp stands near 0.417 dB. The coefficients must be those for that
    // value, so a later block with audio continues from the right point.
    expected.setLowShelf (48000.0, 180.0, 0.707, static_cast<double> (t.ramp.current));
    EXPECT_EQ (t.filter.b0, expected.b0);
    EXPECT_EQ (t.filter.a1, expected.a1);

    const ToneStage before = t;
    t.process (sig.view (0, 0, 2));
    EXPECT_EQ (t.ramp.remaining, before.ramp.remaining);
    EXPECT_EQ (t.filter.b0, before.filter.b0);
}

TEST (ToneStage, RepeatedSettingKeepsTheRampAndResetSnapsWithClearedState)
{
    ToneStage t (vantor::tune::kMidBand);
    t.prepare (44100.0);
    t.setTargetDb (-6.0f);
    auto sig = stereoNoise (320, 0.5f, 2);
    t.process (sig.whole());
    // 30 ms at 44100 Hz is 1323 samples, less the 320 processed. Repeating the setting keeps 1003,
    // while the new target of 2 dB starts again at 1323.
    EXPECT_EQ (t.ramp.remaining, 1003);
    t.setTargetDb (-6.0f);
    EXPECT_EQ (t.ramp.remaining, 1003);
    t.setTargetDb (2.0f);
    EXPECT_EQ (t.ramp.remaining, 1323);

    // Called with the ramp to 2 dB still at its full length, so the reset must jump to the target
    // and redesign for it as well as clear the filter memory.
    t.reset();
    EXPECT_EQ (t.ramp.remaining, 0);
    EXPECT_EQ (t.ramp.current, 2.0f);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (t.filter.z1[c], 0.0f);
        EXPECT_EQ (t.filter.z2[c], 0.0f);
    }
    Biquad expected;
    expected.setPeaking (44100.0, 640.0, 0.5, 2.0);
    EXPECT_EQ (t.filter.b0, expected.b0);
    EXPECT_EQ (t.filter.a2, expected.a2);

    // A new preparation forgets the audio too, and designs for the new rate.
    t.process (sig.whole());
    t.prepare (48000.0);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (t.filter.z1[c], 0.0f);
        EXPECT_EQ (t.filter.z2[c], 0.0f);
    }
    expected.setPeaking (48000.0, 640.0, 0.5, 2.0);
    EXPECT_EQ (t.filter.b0, expected.b0);
}

TEST (ToneStage, BlockSplitsOnChunkBoundariesOrWhileSettledGiveTheSameOutputAsOneBlock)
{
    // Chunks are aligned to each block, so ramping output is split-invariant for splits in
    // multiples of 32; once settled any split is.
    const std::vector<std::pair<int32_t, float>> settings { { 0, 0.0f }, { 640, 5.0f }, { 1600, -6.0f } };
    const auto input = stereoNoise (8000, 0.5f, 31);

    ToneStage whole (vantor::tune::kHighBand);
    whole.prepare (48000.0);
    auto ref = input;
    runSchedule (whole, ref, { 8000 }, settings);

    for (const uint32_t seed : { 4u, 5u })
    {
        ToneStage split (vantor::tune::kHighBand);
        split.prepare (48000.0);
        auto out = input;
        runSchedule (split, out, randomSizes (seed, 32), settings);
        EXPECT_TRUE (sameBits (out.left, ref.left)) << seed;
        EXPECT_TRUE (sameBits (out.right, ref.right)) << seed;
    }

    ToneStage settledWhole (vantor::tune::kLowBand), settledSplit (vantor::tune::kLowBand);
    settledWhole.setTargetDb (4.0f);
    settledSplit.setTargetDb (4.0f);
    settledWhole.prepare (44100.0);
    settledSplit.prepare (44100.0);
    auto a = input, b = input;
    runSchedule (settledWhole, a, { 8000 }, {});
    // Both stages were prepared at 4 dB and receive no settings, so no ramp runs and sizes of any
    // length are allowed.
    runSchedule (settledSplit, b, randomSizes (6, 1), {});
    EXPECT_TRUE (sameBits (a.left, b.left));
    EXPECT_TRUE (sameBits (a.right, b.right));
}

// ---------------------------------------------------------------------------------------------
// Both stages

bool silentWithoutSubnormals (const std::vector<float>& v)
{
    return std::all_of (v.begin(), v.end(), [] (float x) { return std::fpclassify (x) == FP_ZERO; });
}

TEST (GainToneStages, SilenceInGivesExactSilenceOutEvenWhileRamping)
{
    for (const double rate : { 22050.0, 48000.0, 192000.0 })
    {
        GainStage g;
        g.prepare (rate);
        g.setTargetDb (24.0f);
        ToneStage low (vantor::tune::kLowBand), mid (vantor::tune::kMidBand), high (vantor::tune::kHighBand);
        for (ToneStage* t : { &low, &mid, &high })
        {
            t->prepare (rate);
            t->setTargetDb (6.0f);
        }
        // A fifth of a second, 9600 samples at 48000 Hz, is longer than both the 960-sample gain
        // ramp and the 1440-sample tone ramp, so silence is checked during the ramps and after
        // them.
        Stereo sig (static_cast<std::size_t> (rate / 5.0));
        for (int32_t p = 0; p < static_cast<int32_t> (sig.left.size()); p += 512)
        {
            const int32_t n = std::min (512, static_cast<int32_t> (sig.left.size()) - p);
            // The stages run in place on the same frames, so each one receives the output of the
            // one before it.
            g.process (sig.view (p, n));
            low.process (sig.view (p, n));
            mid.process (sig.view (p, n));
            high.process (sig.view (p, n));
        }
        EXPECT_TRUE (silentWithoutSubnormals (sig.left)) << rate;
        EXPECT_TRUE (silentWithoutSubnormals (sig.right)) << rate;
    }
}

TEST (GainToneStages, ExtremeSettingsAtEveryRateStayFinite)
{
    for (const double rate : { 16000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        GainStage in, out;
        in.prepare (rate);
        out.prepare (rate);
        ToneStage low (vantor::tune::kLowBand), mid (vantor::tune::kMidBand), high (vantor::tune::kHighBand);
        for (ToneStage* t : { &low, &mid, &high })
            t->prepare (rate);

        auto sig = stereoNoise (static_cast<std::size_t> (rate), 1.0f, 13);
        const auto total = static_cast<int32_t> (sig.left.size());
        int32_t p = 0;
        bool up = true;
        while (p < total)
        {
            // Swing every setting between its extremes every block.
            in.setTargetDb (up ? 24.0f : -24.0f);
            out.setTargetDb (up ? 12.0f : -24.0f);
            for (ToneStage* t : { &low, &mid, &high })
                t->setTargetDb (up ? 6.0f : -6.0f);
            // Reverses direction for the next block. With 777 samples per block, both ramps finish
            // at 16000 and 22050 Hz, while from 44100 Hz upward they are longer than a block and
            // get turned round part way. 777 is also no multiple of 32, so a full block ends in a
            // chunk of 9.
            up = ! up;
            const int32_t n = std::min (777, total - p);
            in.process (sig.view (p, n));
            low.process (sig.view (p, n));
            mid.process (sig.view (p, n));
            high.process (sig.view (p, n));
            out.process (sig.view (p, n));
            p += n;
        }
        EXPECT_TRUE (allFinite (sig.left)) << rate;
        EXPECT_TRUE (allFinite (sig.right)) << rate;
        // The high band is the one whose corner can pass half the rate: at 16000 Hz its 10000 Hz
        // is above 8000 Hz, so this also covers the 0.45 fallback while the gain is moving.
        EXPECT_TRUE (stable (high.filter)) << rate;
    }
}
} // namespace
