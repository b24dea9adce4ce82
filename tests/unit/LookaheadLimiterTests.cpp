#include "TestSignal.h"
#include "dsp/LimiterNeeds.h"
#include "dsp/LookaheadLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using vantor::AudioView;
using vantor::LookaheadLimiter;
using vantor::test::noise;
using vantor::test::sameBits;
using Channels = std::vector<std::vector<float>>;

// -0.1 dBFS, converted the way the limiter does it.
const float kCeiling = static_cast<float> (std::pow (10.0, 0.05 * static_cast<double> (-0.1f)));
constexpr double kPi = 3.14159265358979323846;

// The chain's order at preparation: prepare, settings, reset.
void start (LookaheadLimiter& limiter, double rate, int32_t maxBlock, bool on, float driveDb)
{
    limiter.prepare (rate, maxBlock);
    limiter.setParams (on, driveDb);
    limiter.reset();
}

// Runs [begin, end) of every channel through in one view.
void runView (LookaheadLimiter& limiter, Channels& ch, size_t begin, size_t end)
{
    std::vector<float*> ptrs;
    for (auto& c : ch)
        ptrs.push_back (c.data() + begin);
    AudioView view;
    view.channels = ptrs.data();
    view.numChannels = static_cast<int32_t> (ch.size());
    view.numSamples = static_cast<int32_t> (end - begin);
    limiter.process (view);
}

// Runs everything in blocks of `block` samples, repeating the settings before every block as the
// chain does; returns the largest gain-reduction reading seen.
float runBlocks (LookaheadLimiter& limiter, Channels& ch, size_t block, bool on, float driveDb)
{
    float maxGr = 0.0f;
    const size_t n = ch.front().size();
    for (size_t pos = 0; pos < n; pos += block)
    {
        limiter.setParams (on, driveDb);
        runView (limiter, ch, pos, std::min (n, pos + block));
        maxGr = std::max (maxGr, limiter.getBlockGrDb());
    }
    return maxGr;
}

std::vector<float> sine (size_t n, double rate, double hz, float amplitude)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * static_cast<float> (std::sin (2.0 * kPi * hz * static_cast<double> (i) / rate));
    return x;
}

std::vector<float> square (size_t n, size_t halfPeriod, float amplitude)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = (i / halfPeriod) % 2 == 0 ? amplitude : -amplitude;
    return x;
}

std::vector<float> impulses (size_t n, size_t period, float amplitude)
{
    std::vector<float> x (n, 0.0f);
    for (size_t i = period / 2; i < n; i += period)
        x[i] = amplitude;
    return x;
}

float peakOf (const std::vector<float>& x, size_t begin = 0, size_t end = std::numeric_limits<size_t>::max())
{
    float p = 0.0f;
    for (size_t i = begin; i < std::min (end, x.size()); ++i)
        p = std::max (p, std::fabs (x[i]));
    return p;
}

bool allFinite (const Channels& ch)
{
    for (const auto& c : ch)
        for (float v : c)
            if (! std::isfinite (v))
                return false;
    return true;
}

size_t samplesFor (double rate, double seconds) { return static_cast<size_t> (std::lround (rate * seconds)); }

// Runs a mono signal one sample per block at 0 dB drive and returns the linear gain that each
// sample's reading shows.
std::vector<double> gainPerSample (LookaheadLimiter& limiter, const std::vector<float>& x)
{
    std::vector<double> gain (x.size());
    Channels one { { 0.0f } };
    for (size_t i = 0; i < x.size(); ++i)
    {
        one[0][0] = x[i];
        limiter.setParams (true, 0.0f);
        runView (limiter, one, 0, 1);
        gain[i] = std::pow (10.0, -static_cast<double> (limiter.getBlockGrDb()) / 20.0);
    }
    return gain;
}

// The gain that the limiter's formulas give, in double precision, when a single need `depth`
// enters the minimum window at sample `at` of a limiter at rest: the minimum holds it for
// `window` samples, two moving averages of `smooth` samples each shape the target's return to
// unity (the target is the lower of the second average and the minimum), the attack is
// instant, and the release coefficient blends 120 ms into 420 ms by the average reduction
// (time constant 800 ms) over 6 dB.
std::vector<double> gainAfterOneNeed (double rate, size_t window, size_t smooth, size_t at, double depth, size_t count)
{
    const auto coef = [rate] (double ms)
    { return static_cast<double> (static_cast<float> (std::exp (-1.0 / (ms * 0.001 * rate)))); };
    const double fast = coef (120.0);
    const double slow = coef (420.0);
    const double averaging = coef (800.0);

    std::vector<double> minimum (count, 1.0);
    for (size_t t = at; t < std::min (count, at + window); ++t)
        minimum[t] = depth;
    const auto movingAverage = [smooth] (const std::vector<double>& x)
    {
        std::vector<double> y (x.size());
        for (size_t t = 0; t < x.size(); ++t)
        {
            double sum = 0.0;
            for (size_t j = 0; j < smooth; ++j)
                sum += t >= j ? x[t - j] : 1.0;
            y[t] = sum / static_cast<double> (smooth);
        }
        return y;
    };
    const auto second = movingAverage (movingAverage (minimum));

    std::vector<double> gain (count);
    double g = 1.0;
    double averageGrDb = 0.0;
    for (size_t t = 0; t < count; ++t)
    {
        const double target = std::min (second[t], minimum[t]);
        if (g > target)
        {
            g = target;
        }
        else
        {
            const double k = fast + (slow - fast) * std::min (averageGrDb / 6.0, 1.0);
            g = target + k * (g - target);
        }
        const double gDb = 20.0 * std::log10 (g);
        averageGrDb = averaging * (averageGrDb + gDb) - gDb;
        gain[t] = g;
    }
    return gain;
}
} // namespace

TEST (LimiterSettings, DefaultTuningHoldsTheLimiterFigures)
{
    const auto& s = vantor::tune::kLimiterDefault;
    EXPECT_FLOAT_EQ (s.ceilingDb, -0.1f);
    EXPECT_TRUE (s.truePeak);
    EXPECT_DOUBLE_EQ (s.lookaheadMs, 4.0);
    EXPECT_DOUBLE_EQ (s.fastReleaseMs, 120.0);
    EXPECT_DOUBLE_EQ (s.slowReleaseMs, 420.0);
    EXPECT_DOUBLE_EQ (s.averageGrMs, 800.0);
    EXPECT_FLOAT_EQ (s.slowGrDb, 6.0f);
    EXPECT_FLOAT_EQ (s.smoothingFactor, 1.0f);
    EXPECT_FLOAT_EQ (s.punch, 0.7f);
    EXPECT_FLOAT_EQ (s.maxThresholdRaiseDb, 3.0f);
    EXPECT_DOUBLE_EQ (s.powerSmoothMs, 20.0);
    EXPECT_FLOAT_EQ (s.crestLowDb, 1.5f);
    EXPECT_FLOAT_EQ (s.crestHighDb, 7.0f);
    EXPECT_NEAR (kCeiling, 0.98855f, 5e-6f);
}

struct SizeRow
{
    double rate;
    int32_t lookahead;      // N
    int32_t smooth;         // M
    int32_t latency;        // the limiter's own delay
    int32_t processorDelay; // with the character stage's round trip
};

class LookaheadLimiterSizes : public ::testing::TestWithParam<SizeRow>
{
};

TEST_P (LookaheadLimiterSizes, LookaheadAveragesAndLatencyFollowTheRate)
{
    const auto row = GetParam();
    LookaheadLimiter limiter;
    start (limiter, row.rate, 256, true, 5.0f);
    EXPECT_EQ (limiter.getLookahead(), row.lookahead);
    EXPECT_EQ (limiter.getSmoothSamples(), row.smooth);
    EXPECT_EQ (limiter.getLatency(), row.latency);
    EXPECT_EQ (limiter.getLookahead() + 38, row.processorDelay);

    // The switch never moves the delay.
    limiter.setParams (false, 5.0f);
    limiter.reset();
    EXPECT_EQ (limiter.getLatency(), row.latency);
}

INSTANTIATE_TEST_SUITE_P (
    Rates, LookaheadLimiterSizes,
    ::testing::Values (SizeRow { 22050.0, 88, 44, 107, 126 }, SizeRow { 44100.0, 176, 88, 195, 214 },
                       SizeRow { 48000.0, 192, 96, 211, 230 }, SizeRow { 88200.0, 353, 177, 372, 391 },
                       SizeRow { 96000.0, 384, 192, 403, 422 }, SizeRow { 192000.0, 768, 384, 787, 806 },
                       SizeRow { 100.0, 1, 1, 20, 39 }));

class LookaheadLimiterDelay : public ::testing::TestWithParam<double>
{
};

TEST_P (LookaheadLimiterDelay, AQuietImpulseLeavesExactlyTheLatencyLateWithTheLimiterOnOrOff)
{
    const double rate = GetParam();
    const size_t at = 7;
    Channels out[2];
    for (int pass = 0; pass < 2; ++pass)
    {
        const bool on = pass == 0;
        LookaheadLimiter limiter;
        // With the switch off the drive setting must not reach the audio.
        const float driveDb = on ? 0.0f : 6.0f;
        start (limiter, rate, 128, on, driveDb);
        Channels ch (2, std::vector<float> (2048, 0.0f));
        ch[0][at] = 0.5f;
        ch[1][at] = -0.25f;
        runBlocks (limiter, ch, 128, on, driveDb);

        const auto expected = at + static_cast<size_t> (limiter.getLatency());
        const auto peakAt = static_cast<size_t> (std::max_element (ch[0].begin(), ch[0].end()) - ch[0].begin());
        EXPECT_EQ (peakAt, expected) << (on ? "on" : "off");
        double sum = 0.0;
        for (float v : ch[0])
            sum += static_cast<double> (v);
        EXPECT_NEAR (sum, 0.5, 1e-4) << (on ? "on" : "off");
        EXPECT_NEAR (ch[1][expected] / ch[0][expected], -0.5f, 1e-6f);
        EXPECT_FLOAT_EQ (limiter.getBlockGrDb(), 0.0f);
        out[pass] = ch;
    }
    // Below the ceiling at 0 dB the limiter is transparent: bit for bit the off path.
    EXPECT_TRUE (sameBits (out[0], out[1]));
}

INSTANTIATE_TEST_SUITE_P (Rates, LookaheadLimiterDelay,
                          ::testing::Values (22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0));

enum class Shape
{
    noise,      // detail: the seed
    square,     // detail: the half period in seconds; 0 gives DC
    fastSquare, // detail: the half period in samples
    impulses,   // detail: the period in samples
};

// Two channels of test material: one shape, and per channel an amplitude (a negative one flips
// the wave) and the detail that the shape reads.
struct Material
{
    Shape shape;
    float amplitude[2];
    double detail[2];
};

// The material's channels with every amplitude scaled by `level`.
Channels render (const Material& m, size_t n, double rate, float level)
{
    Channels ch (2);
    for (size_t c = 0; c < ch.size(); ++c)
    {
        const float a = level * m.amplitude[c];
        const double d = m.detail[c];
        switch (m.shape)
        {
            case Shape::noise:
                ch[c] = noise (n, a, static_cast<uint32_t> (d));
                break;
            case Shape::square:
                ch[c] = d > 0.0 ? square (n, samplesFor (rate, d), a) : std::vector<float> (n, a);
                break;
            case Shape::fastSquare:
                ch[c] = square (n, static_cast<size_t> (d), a);
                break;
            case Shape::impulses:
                ch[c] = impulses (n, static_cast<size_t> (d), a);
                break;
        }
    }
    return ch;
}

// Hot material for the ceiling: noise at +20 dBFS, squares of two periods, full-scale squares
// at half the Nyquist rate (inter-sample peaks), impulse trains of two heights.
const Material kHotNoise { Shape::noise, { 10.0f, 10.0f }, { 1, 2 } };
const Material kSquares { Shape::square, { 1.0f, 1.0f }, { 0.005, 0.0013 } };
const Material kFastSquares { Shape::fastSquare, { 1.0f, -1.0f }, { 1, 2 } };
const Material kImpulses { Shape::impulses, { 8.0f, -3.0f }, { 997, 1499 } };

struct CeilingRow
{
    double rate;
    size_t block;
    const Material* material;
};

class LookaheadLimiterCeiling : public ::testing::TestWithParam<CeilingRow>
{
};

TEST_P (LookaheadLimiterCeiling, NoOutputSampleExceedsTheCeilingAtFullDrive)
{
    const auto row = GetParam();
    Channels ch = render (*row.material, samplesFor (row.rate, 0.25), row.rate, 1.0f);

    LookaheadLimiter limiter;
    start (limiter, row.rate, 512, true, 12.0f);
    const float maxGr = runBlocks (limiter, ch, row.block, true, 12.0f);

    ASSERT_TRUE (allFinite (ch));
    EXPECT_LE (peakOf (ch[0]), kCeiling);
    EXPECT_LE (peakOf (ch[1]), kCeiling);
    EXPECT_GT (maxGr, 1.0f);
}

INSTANTIATE_TEST_SUITE_P (
    RatesBlocksAndMaterial, LookaheadLimiterCeiling,
    ::testing::Values (CeilingRow { 22050.0, 64, &kHotNoise }, CeilingRow { 44100.0, 1, &kHotNoise },
                       CeilingRow { 48000.0, 512, &kHotNoise }, CeilingRow { 96000.0, 333, &kHotNoise },
                       CeilingRow { 192000.0, 512, &kHotNoise }, CeilingRow { 44100.0, 512, &kSquares },
                       CeilingRow { 192000.0, 7, &kSquares }, CeilingRow { 22050.0, 100, &kFastSquares },
                       CeilingRow { 48000.0, 512, &kFastSquares }, CeilingRow { 48000.0, 1, &kImpulses },
                       CeilingRow { 88200.0, 256, &kImpulses }, CeilingRow { 192000.0, 512, &kImpulses }));

struct TruePeakRow
{
    double rate;
    uint32_t seed;
};

class LookaheadLimiterTruePeak : public ::testing::TestWithParam<TruePeakRow>
{
};

TEST_P (LookaheadLimiterTruePeak, TheOversampledClipKeepsInterSamplePeaksOfHotNoiseNearTheCeiling)
{
    // Without the clip at four times the rate, only the base-rate samples are held and the
    // peaks between them of +20 dBFS noise at full drive reach about 1.6 to 1.8 dB over.
    const auto row = GetParam();
    const size_t n = samplesFor (row.rate, 0.5);
    Channels ch { noise (n, 10.0f, row.seed) };
    LookaheadLimiter limiter;
    start (limiter, row.rate, 480, true, 12.0f);
    runBlocks (limiter, ch, 480, true, 12.0f);

    vantor::Oversampler4x meter;
    meter.prepare (static_cast<int32_t> (n));
    meter.upsample (ch[0].data(), static_cast<int32_t> (n));
    float truePeak = 0.0f;
    for (size_t i = 0; i < 4 * n; ++i)
        truePeak = std::max (truePeak, std::fabs (meter.buf4x[i]));
    EXPECT_LE (20.0f * std::log10 (truePeak / kCeiling), 1.2f);
    EXPECT_LE (peakOf (ch[0]), kCeiling);
}

INSTANTIATE_TEST_SUITE_P (Rates, LookaheadLimiterTruePeak,
                          ::testing::Values (TruePeakRow { 22050.0, 1 }, TruePeakRow { 44100.0, 3 },
                                             TruePeakRow { 96000.0, 1 }, TruePeakRow { 192000.0, 3 }));

struct PunchRow
{
    const char* what;
    bool click;         // a lone spike after silence, else a steady 1 kHz sine
    float overDb;       // peak above the ceiling
    float expectedGrDb; // the gain's reduction
};

class LookaheadLimiterPunch : public ::testing::TestWithParam<PunchRow>
{
};

TEST_P (LookaheadLimiterPunch, TheGainReductionFollowsTheCrestOfTheMaterial)
{
    const auto row = GetParam();
    const double rate = 48000.0;
    const size_t n = samplesFor (rate, 0.5);
    const float peak = kCeiling * std::pow (10.0f, row.overDb / 20.0f);
    Channels ch (2);
    if (row.click)
    {
        ch[0].assign (n, 0.0f);
        ch[0][n / 2] = peak;
        ch[1].assign (n, 0.0f);
    }
    else
    {
        // The loud side is the right one: the left must still follow its gain.
        ch[0] = sine (n, rate, 1000.0, 0.1f);
        ch[1] = sine (n, rate, 1000.0, peak);
    }

    LookaheadLimiter limiter;
    start (limiter, rate, 480, true, 0.0f);
    float lastGr = 0.0f;
    float maxGr = 0.0f;
    for (size_t pos = 0; pos < n; pos += 480)
    {
        limiter.setParams (true, 0.0f);
        runView (limiter, ch, pos, pos + 480);
        lastGr = limiter.getBlockGrDb();
        maxGr = std::max (maxGr, lastGr);
    }

    if (row.click)
    {
        EXPECT_NEAR (maxGr, row.expectedGrDb, 0.02f);
    }
    else
    {
        EXPECT_NEAR (lastGr, row.expectedGrDb, 0.05f);
        const size_t settled = n / 2;
        EXPECT_LE (peakOf (ch[1], settled), kCeiling);
        EXPECT_GE (peakOf (ch[1], settled), kCeiling * 0.99f);
        EXPECT_NEAR (peakOf (ch[0], settled), 0.1f * std::pow (10.0f, -row.expectedGrDb / 20.0f), 0.002f);
    }
}

// A sine's crest against sqrt(2 x power) is 0 dB: no raise. A lone click has a huge crest and
// gets the full 0.7 x 3 dB raise, leaving the rest to the clips.
INSTANTIATE_TEST_SUITE_P (Crest, LookaheadLimiterPunch,
                          ::testing::Values (PunchRow { "sine3dB", false, 3.0f, 3.0f },
                                             PunchRow { "sine9dB", false, 9.0f, 9.0f },
                                             PunchRow { "click6dB", true, 6.0f, 3.9f },
                                             PunchRow { "click12dB", true, 12.0f, 9.9f }),
                          [] (const ::testing::TestParamInfo<PunchRow>& row) { return std::string (row.param.what); });

struct CrestRow
{
    float bed;   // DC under the spike; its power sets the crest's reference
    float spike; // added on one sample
};

class LookaheadLimiterCrest : public ::testing::TestWithParam<CrestRow>
{
};

TEST_P (LookaheadLimiterCrest, ACrestBetweenOneAndAHalfAndSevenDbRaisesTheThresholdInProportion)
{
    const auto row = GetParam();
    const double rate = 48000.0;
    const size_t n = samplesFor (rate, 0.6);
    Channels ch { std::vector<float> (n, row.bed) };
    ch[0][samplesFor (rate, 0.5)] += row.spike;

    LookaheadLimiter limiter;
    start (limiter, rate, 480, true, 0.0f);
    const float maxGr = runBlocks (limiter, ch, 480, true, 0.0f);

    // Against the settled bed the smoothed power is bed^2, so the crest is peak / (sqrt 2 x bed);
    // the raise is 0.7 x 3 dB x (crest - 1.5 dB) / 5.5 dB.
    const double peak = static_cast<double> (row.bed + row.spike);
    const double crestDb = 20.0 * std::log10 (peak / (std::sqrt (2.0) * static_cast<double> (row.bed)));
    const double share = std::clamp ((crestDb - 1.5) / 5.5, 0.0, 1.0);
    const double expected = 20.0 * std::log10 (peak / static_cast<double> (kCeiling)) - 0.7 * 3.0 * share;
    EXPECT_GT (share, 0.1);
    EXPECT_LT (share, 0.9);
    EXPECT_NEAR (maxGr, expected, 0.03);
}

INSTANTIATE_TEST_SUITE_P (Shares, LookaheadLimiterCrest,
                          ::testing::Values (CrestRow { 0.6f, 0.55f }, CrestRow { 0.6f, 0.784f },
                                             CrestRow { 0.5f, 0.95f }));

class LookaheadLimiterPowerSmoothing : public ::testing::TestWithParam<double>
{
};

TEST_P (LookaheadLimiterPowerSmoothing, AfterALevelStepTheRaiseFadesAsThePeakPowerCatchesUpOverTwentyMilliseconds)
{
    const double rate = GetParam();
    LookaheadLimiter limiter;
    start (limiter, rate, 512, true, 0.0f);

    // A settled DC bed of 0.1, then DC at 2.0, about 6.1 dB over the ceiling.
    const double bed = 0.1;
    const double level = 2.0;
    const size_t step = samplesFor (rate, 0.5);
    std::vector<float> x (step + samplesFor (rate, 0.03), static_cast<float> (bed));
    std::fill (x.begin() + static_cast<std::ptrdiff_t> (step), x.end(), static_cast<float> (level));
    const auto gain = gainPerSample (limiter, x);
    size_t first = 0;
    while (first < gain.size() && ! (gain[first] < 1.0))
        ++first;
    ASSERT_GT (first, step);
    ASSERT_LT (first, step + 12);

    // From the step on the smoothed peak power climbs from bed^2 towards level^2 with a 20 ms
    // time constant, so the crest against sqrt(2 x power) falls from far above 7 dB to -3 dB and
    // the raise 0.7 x 3 dB x (crest - 1.5 dB) / 5.5 dB fades with it. The needs only deepen, so
    // once the edge's ringing has left the 4 ms window the gain is the current need. With 60 ms
    // the raise would still be complete at 6 ms; with 10 ms it would be gone by 5 ms.
    const double c = static_cast<double> (static_cast<float> (std::exp (-1.0 / (0.02 * rate))));
    for (double ms : { 5.0, 6.0, 8.0, 12.0 })
    {
        const size_t d = samplesFor (rate, ms * 0.001);
        const double power = level * level + (bed * bed - level * level) * std::pow (c, static_cast<double> (d + 1));
        const double crestDb = 20.0 * std::log10 (level / std::sqrt (2.0 * power));
        const double share = std::clamp ((crestDb - 1.5) / 5.5, 0.0, 1.0);
        const double expectedDb = 20.0 * std::log10 (level / static_cast<double> (kCeiling)) - 0.7 * 3.0 * share;
        EXPECT_NEAR (-20.0 * std::log10 (gain[first + d]), expectedDb, 0.02) << ms << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, LookaheadLimiterPowerSmoothing, ::testing::Values (44100.0, 96000.0));

class LookaheadLimiterLookahead : public ::testing::TestWithParam<double>
{
};

TEST_P (LookaheadLimiterLookahead, GainFallsAboutNMinusNineAndAHalfSamplesBeforeThePeakLeavesTheDelay)
{
    const double rate = GetParam();
    LookaheadLimiter limiter;
    start (limiter, rate, 256, true, 0.0f);
    const auto lookahead = static_cast<size_t> (limiter.getLookahead());
    const auto latency = static_cast<size_t> (limiter.getLatency());

    // Quiet DC, settled, then one spike well over the ceiling. One-sample blocks, so each
    // reading is the gain of that sample.
    const size_t spikeAt = 4 * latency + 100;
    Channels ch { std::vector<float> (spikeAt + 4 * latency, 0.1f) };
    ch[0][spikeAt] = 2.0f;
    size_t firstReduced = 0;
    float reducedGain = 1.0f;
    for (size_t i = 0; i < ch[0].size(); ++i)
    {
        limiter.setParams (true, 0.0f);
        runView (limiter, ch, i, i + 1);
        if (firstReduced == 0 && limiter.getBlockGrDb() > 0.01f)
        {
            firstReduced = i;
            reducedGain = std::pow (10.0f, -limiter.getBlockGrDb() / 20.0f);
        }
    }

    // The spike leaves the delay line N samples after it came in; the upsampled detector sees
    // it 9.5 samples late.
    ASSERT_GT (firstReduced, 0u);
    const size_t leavesDelay = spikeAt + lookahead;
    EXPECT_GE (leavesDelay - firstReduced, lookahead - 10);
    EXPECT_LE (leavesDelay - firstReduced, lookahead - 9);

    // On the audio: the delayed DC times the gain goes through the oversampled pass, whose
    // linear-phase round trip brings the first reduced sample out 19 samples later. Until the
    // pass's ringing reaches ahead of it the audio is untouched, and the step from 0.1 down to
    // 0.1 x gain crosses its midpoint between 18 and 19 samples after the first reduced sample
    // (the gain holds for the whole window); fully reduced long before the spike comes out.
    const auto roundTrip = static_cast<size_t> (vantor::Oversampler4x::kRoundTripSamples);
    for (size_t j = firstReduced; j + 14 <= firstReduced + roundTrip; ++j)
        EXPECT_NEAR (ch[0][j], 0.1f, 1e-6f) << j - firstReduced;
    const float midpoint = 0.05f * (1.0f + reducedGain);
    EXPECT_LT (reducedGain, 0.7f);
    EXPECT_GT (ch[0][firstReduced + roundTrip - 1], midpoint);
    EXPECT_LT (ch[0][firstReduced + roundTrip], midpoint);
    const size_t peakOut = spikeAt + latency;
    EXPECT_LT (ch[0][peakOut - (lookahead - 30)], 0.07f);
    EXPECT_LE (peakOf (ch[0]), kCeiling);
}

INSTANTIATE_TEST_SUITE_P (Rates, LookaheadLimiterLookahead, ::testing::Values (44100.0, 48000.0, 96000.0));

struct ReleaseRow
{
    double rate;
    float burstLevel; // DC, crest -3 dB: no punch
    double burstSeconds;
    double lowestMs; // bounds of the release time constant just after the burst
    double highestMs;
};

class LookaheadLimiterRelease : public ::testing::TestWithParam<ReleaseRow>
{
};

TEST_P (LookaheadLimiterRelease, GainHoldsThroughTheWindowThenReleasesAtTheProgramDependentRate)
{
    const auto row = GetParam();
    LookaheadLimiter limiter;
    start (limiter, row.rate, 512, true, 0.0f);
    const auto lookahead = static_cast<size_t> (limiter.getLookahead());

    // A DC burst over the ceiling, then quiet DC below it.
    const size_t burst = samplesFor (row.rate, row.burstSeconds);
    Channels ch { std::vector<float> (burst, row.burstLevel) };
    runBlocks (limiter, ch, 512, true, 0.0f);
    const float burstGr = limiter.getBlockGrDb();
    EXPECT_NEAR (burstGr, 20.0f * std::log10 (row.burstLevel / kCeiling), 0.01f);

    // One-sample blocks: each reading is the gain of that sample.
    const size_t tail = samplesFor (row.rate, 0.2);
    std::vector<float> gr (tail);
    Channels one { { 0.25f } };
    for (size_t i = 0; i < tail; ++i)
    {
        one[0][0] = 0.25f;
        limiter.setParams (true, 0.0f);
        runView (limiter, one, 0, 1);
        gr[i] = limiter.getBlockGrDb();
    }

    // The last loud needs (the detector's ringing at the edge makes them a little deeper) stay
    // in the minimum window for N samples.
    EXPECT_GE (gr[lookahead / 2], burstGr - 0.01f);

    // Past the window and the two averages the target is back at unity and only the one-pole
    // release is left: fit its time constant on the linear gain.
    const size_t t1 = samplesFor (row.rate, 0.02);
    const size_t t2 = samplesFor (row.rate, 0.07);
    const double g1 = std::pow (10.0, -static_cast<double> (gr[t1]) / 20.0);
    const double g2 = std::pow (10.0, -static_cast<double> (gr[t2]) / 20.0);
    const double tauMs = static_cast<double> (t2 - t1) / std::log ((1.0 - g1) / (1.0 - g2)) / row.rate * 1000.0;
    EXPECT_GE (tauMs, row.lowestMs);
    EXPECT_LE (tauMs, row.highestMs);
}

// About 1 dB for 0.1 s leaves the average reduction near 0 dB, so the release is close to the
// fast 120 ms (the release itself adds a little to the average); 12 dB for three seconds push
// the average past 6 dB: fully slow, 420 ms. In between, 12 dB for 0.25 s and 6 dB for 0.6 s
// leave the 800 ms average at about 3.25 dB, near half of 6 dB, and it keeps climbing towards
// the still deep reduction during the fit: the blend of the two coefficients then gives about
// 213 ms and 201 ms. An average twice as slow or fast, or a blend over 9 dB, lands far outside
// (about 157, 420 and 169 ms for the first).
INSTANTIATE_TEST_SUITE_P (Bursts, LookaheadLimiterRelease,
                          ::testing::Values (ReleaseRow { 48000.0, 1.1f, 0.1, 120.0, 126.0 },
                                             ReleaseRow { 96000.0, 1.1f, 0.1, 120.0, 126.0 },
                                             ReleaseRow { 48000.0, 4.0f, 3.0, 416.0, 424.0 },
                                             ReleaseRow { 44100.0, 4.0f, 3.0, 416.0, 424.0 },
                                             ReleaseRow { 48000.0, 4.0f, 0.25, 210.0, 216.0 },
                                             ReleaseRow { 96000.0, 2.0f, 0.6, 198.0, 204.0 }));

class LookaheadLimiterSpikeRecovery : public ::testing::TestWithParam<double>
{
};

TEST_P (LookaheadLimiterSpikeRecovery, AfterOneSpikeTheGainHoldsForTheWindowThenRisesThroughTwoMovingAverages)
{
    // A lone spike after silence: only one detector sample needs any reduction (its neighbours'
    // interpolated peaks stay under the raised threshold), so the minimum holds that need for
    // exactly N samples, and the two moving averages of M samples turn its return to unity into
    // an S-shaped ramp, one quadratic over M samples and its mirror image over the next M; the
    // release follows that ramp, not the minimum. Each one-sample reading must follow the
    // formulas sample by sample over 4N samples: a window one sample longer or shorter moves
    // the gain by about 2.5e-5 to 5e-5, a single average or none by 2e-3 or more.
    const double rate = GetParam();
    LookaheadLimiter limiter;
    start (limiter, rate, 256, true, 0.0f);
    const auto lookahead = static_cast<size_t> (limiter.getLookahead());
    const auto smooth = static_cast<size_t> (limiter.getSmoothSamples());

    const size_t spikeAt = 1000;
    std::vector<float> x (spikeAt + 6 * lookahead, 0.0f);
    x[spikeAt] = 1.8f;
    const auto gain = gainPerSample (limiter, x);

    size_t first = 0;
    while (first < gain.size() && ! (gain[first] < 1.0))
        ++first;
    ASSERT_LT (first, spikeAt + 12);
    ASSERT_GT (first, spikeAt);
    // Crest far above 7 dB: the full 2.1 dB raise.
    const double depth = gain[first];
    EXPECT_NEAR (depth, static_cast<double> (kCeiling) * std::pow (10.0, 2.1 / 20.0) / 1.8, 2e-3);

    const size_t count = first + 4 * lookahead;
    const auto expected = gainAfterOneNeed (rate, lookahead, smooth, first, depth, count);
    double worst = 0.0;
    size_t worstAt = 0;
    for (size_t t = 0; t < count; ++t)
    {
        const double d = std::fabs (gain[t] - expected[t]);
        if (d > worst)
        {
            worst = d;
            worstAt = t;
        }
    }
    EXPECT_LT (worst, 5e-6) << "at " << static_cast<long> (worstAt) - static_cast<long> (first);
    // Past the window and both averages the gain is still far from unity: most of the way back
    // is the release's.
    EXPECT_GT (gain[count - 1], depth + 0.01);
    EXPECT_LT (gain[count - 1], 0.9);
}

INSTANTIATE_TEST_SUITE_P (Rates, LookaheadLimiterSpikeRecovery, ::testing::Values (44100.0, 48000.0, 96000.0));

struct DriveRow
{
    double rate;
    int32_t rampLength;
};

class LookaheadLimiterDrive : public ::testing::TestWithParam<DriveRow>
{
};

TEST_P (LookaheadLimiterDrive, DriveGlidesLinearlyOverTwentyMillisecondsAndIgnoresRepeatedSettings)
{
    const auto row = GetParam();
    LookaheadLimiter limiter;
    start (limiter, row.rate, 64, true, 0.0f);
    const auto latency = static_cast<size_t> (limiter.getLatency());
    const auto len = static_cast<size_t> (row.rampLength);

    const float level = 0.01f;
    const float target = std::pow (10.0f, 0.05f * 12.0f);
    const size_t change = 640; // a block boundary, long after the DC onset has settled
    Channels x { std::vector<float> (change + latency + len + 400, level) };
    for (size_t pos = 0; pos < x[0].size(); pos += 64)
    {
        // Set every block, as the chain does: only the first change may start the ramp.
        limiter.setParams (true, pos >= change ? 12.0f : 0.0f);
        runView (limiter, x, pos, std::min (x[0].size(), pos + 64));
    }

    // Output sample rampOut + k carries k + 1 steps of the ramp.
    const auto expectedAt = [&] (size_t k)
    {
        const double steps = std::min (static_cast<double> (k + 1), static_cast<double> (len));
        return level
               * static_cast<float> (1.0 + (static_cast<double> (target) - 1.0) * steps / static_cast<double> (len));
    };
    const size_t rampOut = change + latency;
    EXPECT_NEAR (x[0][rampOut - 20], level, 1e-6f);
    for (size_t k : { size_t { 20 }, len / 4, len / 2, len - 21 })
        EXPECT_NEAR (x[0][rampOut + k], expectedAt (k), 2e-6f) << k;
    EXPECT_NEAR (x[0][rampOut + len + 20], level * target, 2e-6f);
    EXPECT_NEAR (x[0].back(), level * target, 2e-6f);
}

INSTANTIATE_TEST_SUITE_P (Rates, LookaheadLimiterDrive,
                          ::testing::Values (DriveRow { 44100.0, 882 }, DriveRow { 48000.0, 960 },
                                             DriveRow { 96000.0, 1920 }));

TEST (LookaheadLimiterSwitch, SwitchingOffWhileReducingReadsZeroAtOnceAndReleasesWithoutClipping)
{
    const double rate = 48000.0;
    LookaheadLimiter limiter;
    start (limiter, rate, 480, true, 6.0f);
    Channels ch { sine (samplesFor (rate, 3.0), rate, 500.0, 1.5f) };
    const size_t onPart = samplesFor (rate, 0.5);
    float grOn = 0.0f;
    for (size_t pos = 0; pos < onPart; pos += 480)
    {
        limiter.setParams (true, 6.0f);
        runView (limiter, ch, pos, pos + 480);
        grOn = limiter.getBlockGrDb();
    }
    EXPECT_GT (grOn, 9.0f); // 1.5 x 2 against the ceiling

    std::vector<float> grOff;
    for (size_t pos = onPart; pos < ch[0].size(); pos += 480)
    {
        limiter.setParams (false, 6.0f);
        runView (limiter, ch, pos, pos + 480);
        grOff.push_back (limiter.getBlockGrDb());
    }
    for (float g : grOff)
        EXPECT_FLOAT_EQ (g, 0.0f);

    EXPECT_LE (peakOf (ch[0], 0, onPart), kCeiling);
    // The gain releases instead of jumping back: a jump would let the delayed, still driven
    // peaks through at 3.0, then 1.5 once the drive has glided to 0 dB.
    EXPECT_LT (peakOf (ch[0], onPart, onPart + samplesFor (rate, 0.1)), 1.0f);
    // At the end the drive is gone (0 dB) and nothing clips the 1.5 peak.
    EXPECT_NEAR (peakOf (ch[0], ch[0].size() - 4800), 1.5f, 0.01f);
}

struct SplitRow
{
    int32_t preparedBlock;
    bool randomSplits; // else one view of the whole signal
};

class LookaheadLimiterSplits : public ::testing::TestWithParam<SplitRow>
{
};

TEST_P (LookaheadLimiterSplits, AnyBlockSplitGivesTheSameOutputAsOneBlock)
{
    const auto row = GetParam();
    const double rate = 44100.0;
    const size_t n = 6000;
    Channels input { noise (n, 4.0f, 11), sine (n, rate, 330.0, 1.2f) };
    for (size_t i = 2000; i < 2600; ++i)
        input[0][i] *= 0.05f; // a quiet gap, so the release and averages run too

    // Reference: one view, prepared for all of it; the drive ramp runs across the whole signal.
    Channels reference = input;
    LookaheadLimiter whole;
    start (whole, rate, static_cast<int32_t> (n), true, 0.0f);
    whole.setParams (true, 9.0f);
    runView (whole, reference, 0, n);

    Channels split = input;
    LookaheadLimiter pieces;
    start (pieces, rate, row.preparedBlock, true, 0.0f);
    pieces.setParams (true, 9.0f);
    if (row.randomSplits)
    {
        std::mt19937 rng (5);
        const auto most = static_cast<size_t> (std::max (1, row.preparedBlock));
        std::uniform_int_distribution<size_t> len (1, most);
        float maxGr = 0.0f;
        for (size_t pos = 0; pos < n;)
        {
            const size_t end = std::min (n, pos + len (rng));
            pieces.setParams (true, 9.0f);
            runView (pieces, split, pos, end);
            maxGr = std::max (maxGr, pieces.getBlockGrDb());
            pos = end;
        }
        EXPECT_FLOAT_EQ (maxGr, whole.getBlockGrDb());
    }
    else
    {
        // Longer than the prepared maximum: the limiter must cut it up itself.
        runView (pieces, split, 0, n);
        EXPECT_FLOAT_EQ (pieces.getBlockGrDb(), whole.getBlockGrDb());
    }
    EXPECT_TRUE (sameBits (split, reference));
}

INSTANTIATE_TEST_SUITE_P (Blocks, LookaheadLimiterSplits,
                          ::testing::Values (SplitRow { 6000, true }, SplitRow { 64, true }, SplitRow { 1, true },
                                             SplitRow { 64, false }, SplitRow { 0, false }, SplitRow { -5, false }));

class LookaheadLimiterSilence : public ::testing::TestWithParam<double>
{
};

TEST_P (LookaheadLimiterSilence, SilenceGivesExactSilenceWithoutSubnormalsAlsoAfterLoudMaterial)
{
    const double rate = GetParam();
    LookaheadLimiter limiter;
    start (limiter, rate, 512, true, 12.0f);

    Channels quiet (2, std::vector<float> (samplesFor (rate, 0.1), 0.0f));
    EXPECT_FLOAT_EQ (runBlocks (limiter, quiet, 512, true, 12.0f), 0.0f);
    for (const auto& c : quiet)
        for (float v : c)
            ASSERT_EQ (std::bit_cast<uint32_t> (v), 0u);

    Channels loud { noise (samplesFor (rate, 0.1), 5.0f, 7), noise (samplesFor (rate, 0.1), 5.0f, 8) };
    runBlocks (limiter, loud, 512, true, 12.0f);

    Channels after (2, std::vector<float> (samplesFor (rate, 2.0), 0.0f));
    runBlocks (limiter, after, 512, true, 12.0f);
    const auto flushed = static_cast<size_t> (limiter.getLatency() + 32);
    for (const auto& c : after)
    {
        for (size_t i = 0; i < c.size(); ++i)
        {
            ASSERT_NE (std::fpclassify (c[i]), FP_SUBNORMAL) << i;
            if (i >= flushed)
            {
                ASSERT_EQ (c[i], 0.0f) << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, LookaheadLimiterSilence, ::testing::Values (22050.0, 48000.0, 192000.0));

struct ExtremeRow
{
    double rate;
    float level;
    const Material* material; // at unit level
};

// The same shapes at absurd levels: noise, DC against a slow square, squares at and near half
// the Nyquist rate, impulse trains of both signs.
const Material kLevelNoise { Shape::noise, { 1.0f, 1.0f }, { 21, 22 } };
const Material kLevelDcAndSquare { Shape::square, { 1.0f, 1.0f }, { 0.0, 0.01 } };
const Material kLevelFastSquares { Shape::fastSquare, { 1.0f, 1.0f }, { 1, 3 } };
const Material kLevelImpulses { Shape::impulses, { 1.0f, -1.0f }, { 301, 77 } };

class LookaheadLimiterExtreme : public ::testing::TestWithParam<ExtremeRow>
{
};

TEST_P (LookaheadLimiterExtreme, ExtremeInputStaysFiniteAndUnderTheCeiling)
{
    const auto row = GetParam();
    Channels ch = render (*row.material, samplesFor (row.rate, 0.2), row.rate, row.level);

    LookaheadLimiter limiter;
    start (limiter, row.rate, 256, true, 12.0f);
    const float maxGr = runBlocks (limiter, ch, 256, true, 12.0f);
    ASSERT_TRUE (allFinite (ch));
    EXPECT_LE (peakOf (ch[0]), kCeiling);
    EXPECT_LE (peakOf (ch[1]), kCeiling);
    EXPECT_TRUE (std::isfinite (maxGr));
    EXPECT_LE (maxGr, 180.0f);
}

INSTANTIATE_TEST_SUITE_P (RatesAndLevels, LookaheadLimiterExtreme,
                          ::testing::Values (ExtremeRow { 22050.0, 1e30f, &kLevelNoise },
                                             ExtremeRow { 192000.0, 1e30f, &kLevelNoise },
                                             ExtremeRow { 44100.0, 1e6f, &kLevelDcAndSquare },
                                             ExtremeRow { 96000.0, 1e20f, &kLevelDcAndSquare },
                                             ExtremeRow { 22050.0, 1.0f, &kLevelFastSquares },
                                             ExtremeRow { 192000.0, 1.0f, &kLevelFastSquares },
                                             ExtremeRow { 48000.0, 1e15f, &kLevelImpulses },
                                             ExtremeRow { 88200.0, 1e36f, &kLevelImpulses }));

TEST (LookaheadLimiterExtremeReading, AGainBelowOneBillionthReadsOneHundredEightyDb)
{
    LookaheadLimiter limiter;
    start (limiter, 48000.0, 256, true, 0.0f);
    Channels ch { std::vector<float> (4096, 1e20f) };
    EXPECT_FLOAT_EQ (runBlocks (limiter, ch, 256, true, 0.0f), 180.0f);
}

class LookaheadLimiterRecovery : public ::testing::TestWithParam<float>
{
};

TEST_P (LookaheadLimiterRecovery, AbsurdInputLeavesNoLastingTraceOnThePunch)
{
    const float absurd = GetParam();
    const double rate = 48000.0;
    const size_t settle = samplesFor (rate, 10.0);

    // The click after ten seconds of silence, once on a fresh limiter and once after a burst
    // of absurd samples: the crest rule must still raise the threshold afterwards.
    auto clickRun = [&] (bool poison)
    {
        LookaheadLimiter limiter;
        start (limiter, rate, 512, true, 12.0f);
        Channels ch { std::vector<float> (settle + 9600, 0.0f) };
        if (poison)
            for (size_t i = 100; i < 340; ++i)
                ch[0][i] = (i % 2 == 0) ? absurd : -absurd;
        // A quiet bed shows the gain over the whole release, and a click +12 dB drive takes
        // about 6 dB over the ceiling.
        for (size_t i = settle - 4800; i < ch[0].size(); ++i)
            ch[0][i] = 0.05f;
        ch[0][settle + 1000] = 0.5f;
        runBlocks (limiter, ch, 512, true, 12.0f);
        return std::vector<float> (ch[0].begin() + static_cast<std::ptrdiff_t> (settle), ch[0].end());
    };

    const auto fresh = clickRun (false);
    const auto poisoned = clickRun (true);
    ASSERT_EQ (fresh.size(), poisoned.size());
    float worst = 0.0f;
    for (size_t i = 0; i < fresh.size(); ++i)
        worst = std::max (worst, std::fabs (fresh[i] - poisoned[i]));
    EXPECT_LT (worst, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P (Levels, LookaheadLimiterRecovery,
                          ::testing::Values (1e30f, std::numeric_limits<float>::infinity(),
                                             std::numeric_limits<float>::quiet_NaN()));

TEST (LookaheadLimiterChannels, MonoRunsLikeEitherSideOfIdenticalStereo)
{
    const double rate = 48000.0;
    Channels stereo { noise (4000, 3.0f, 31), noise (4000, 3.0f, 31) };
    Channels mono { stereo[0] };

    LookaheadLimiter a;
    start (a, rate, 256, true, 6.0f);
    runBlocks (a, stereo, 256, true, 6.0f);
    LookaheadLimiter b;
    start (b, rate, 256, true, 6.0f);
    runBlocks (b, mono, 256, true, 6.0f);

    EXPECT_TRUE (sameBits (Channels { stereo[0] }, mono));
    EXPECT_TRUE (sameBits (Channels { stereo[1] }, mono));
}

TEST (LookaheadLimiterChannels, AThirdChannelIsLeftUntouched)
{
    LookaheadLimiter limiter;
    start (limiter, 48000.0, 256, true, 6.0f);
    Channels ch { noise (1000, 3.0f, 41), noise (1000, 3.0f, 42), noise (1000, 3.0f, 43) };
    const auto third = ch[2];
    runBlocks (limiter, ch, 256, true, 6.0f);
    EXPECT_TRUE (sameBits (Channels { ch[2] }, Channels { third }));
    EXPECT_LE (peakOf (ch[0]), kCeiling);
}

TEST (LookaheadLimiterLifecycle, NothingIsProcessedBeforePreparation)
{
    LookaheadLimiter limiter;
    Channels ch { noise (300, 3.0f, 51) };
    const auto before = ch;
    runView (limiter, ch, 0, 300);
    EXPECT_TRUE (sameBits (ch, before));
    EXPECT_FLOAT_EQ (limiter.getBlockGrDb(), 0.0f);
}

TEST (LookaheadLimiterLifecycle, ResetGivesTheSameOutputAsAFreshPreparation)
{
    const double rate = 96000.0;
    Channels input { noise (5000, 4.0f, 61), noise (5000, 2.0f, 62) };

    LookaheadLimiter fresh;
    start (fresh, rate, 512, true, 3.0f);
    Channels a = input;
    runBlocks (fresh, a, 512, true, 3.0f);

    LookaheadLimiter reused;
    start (reused, rate, 512, true, 3.0f);
    Channels junk { noise (7000, 9.0f, 63), noise (7000, 9.0f, 64) };
    runBlocks (reused, junk, 512, true, 3.0f);
    reused.reset();
    Channels b = input;
    runBlocks (reused, b, 512, true, 3.0f);

    EXPECT_TRUE (sameBits (a, b));
}

struct ResetDriveRow
{
    bool on;
    float driveDb;
};

class LookaheadLimiterResetDrive : public ::testing::TestWithParam<ResetDriveRow>
{
};

TEST_P (LookaheadLimiterResetDrive, AResetAfterNewSettingsStartsTheVeryFirstSampleAtTheFullDrive)
{
    // The chain's preparation: settings, then reset, then blocks that repeat the same settings.
    // Quiet impulses on the first sample and inside what a 20 ms glide would still be ramping
    // must both leave with the whole drive (the sum of the round trip's response is 1).
    const auto row = GetParam();
    const double rate = 48000.0;
    LookaheadLimiter limiter;
    start (limiter, rate, 64, row.on, row.driveDb);
    const auto latency = static_cast<size_t> (limiter.getLatency());
    const float expected = row.on ? std::pow (10.0f, 0.05f * row.driveDb) : 1.0f;

    const size_t second = 300;
    Channels ch { std::vector<float> (second + latency + 100, 0.0f) };
    ch[0][0] = 0.2f;
    ch[0][second] = 0.2f;
    EXPECT_FLOAT_EQ (runBlocks (limiter, ch, 64, row.on, row.driveDb), 0.0f);

    double firstSum = 0.0;
    double secondSum = 0.0;
    for (size_t i = 0; i < ch[0].size(); ++i)
        (i < second ? firstSum : secondSum) += static_cast<double> (ch[0][i]);
    EXPECT_NEAR (firstSum, 0.2 * static_cast<double> (expected), 1e-4);
    EXPECT_NEAR (secondSum, 0.2 * static_cast<double> (expected), 1e-4);
    // No glide between them: the second impulse leaves exactly like the first.
    for (size_t k = 0; k < 40; ++k)
        EXPECT_FLOAT_EQ (ch[0][second + latency + k], ch[0][latency + k]) << k;
}

// Off, the drive setting must not reach the audio at all.
INSTANTIATE_TEST_SUITE_P (Settings, LookaheadLimiterResetDrive,
                          ::testing::Values (ResetDriveRow { true, 12.0f }, ResetDriveRow { true, 6.0f },
                                             ResetDriveRow { false, 12.0f }));

// The needs run in the widest lanes the processor has; on every row, in every lane position and
// remainder, they must be the baseline's bit for bit: peaks from silence to overload, crests
// from none to far beyond the full raise, the limiter on and off.
TEST (LookaheadLimiterNeeds, TheWidestLanesGiveTheBaselinesNeedsBitForBit)
{
    vantor::NeedShape shape;
    shape.crestLowDb = 1.5f;
    shape.crestSpan = 5.5f;
    shape.raisePerShare = 0.7f * 3.0f;
    shape.ceiling = kCeiling;
    std::mt19937 rng (21u);
    std::uniform_real_distribution<float> levelDb (-140.0f, 40.0f);
    std::uniform_real_distribution<float> crestDb (-3.0f, 20.0f);
    for (const bool on : { true, false })
        for (const size_t n : { size_t { 1 }, size_t { 7 }, size_t { 8 }, size_t { 9 }, size_t { 64 }, size_t { 257 } })
        {
            SCOPED_TRACE (testing::Message() << "on " << on << ", " << n << " samples");
            shape.on = on;
            shape.punching = on;
            std::vector<float> peaks (n), powers (n);
            for (size_t i = 0; i < n; ++i)
            {
                peaks[i] = std::pow (10.0f, 0.05f * levelDb (rng));
                const float rms = peaks[i] / std::pow (10.0f, 0.05f * crestDb (rng));
                powers[i] = 0.5f * rms * rms;
            }
            peaks[0] = 0.0f; // silence, with whatever power the smoothing left
            if (n > 2)
                powers[1] = 0.0f; // a first peak after silence: no power yet
            std::vector<float> wide = peaks, base = peaks;
            vantor::limiterNeeds (shape, wide.data(), powers.data(), n);
            vantor::limiterNeedsBaseline (shape, base.data(), powers.data(), n);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ (std::bit_cast<uint32_t> (wide[i]), std::bit_cast<uint32_t> (base[i])) << i;
        }
}
