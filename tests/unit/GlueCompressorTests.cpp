#include "BiquadResponse.h"
#include "TestSignal.h"
#include "dsp/FloatsDiffer.h"
#include "dsp/GlueCompressor.h"
#include "dsp/GlueGains.h"
#include "dsp/PostTone.h"
#include "dsp/Smoothing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{
using vantor::AudioView;
using vantor::GlueCompressor;
using vantor::PostTone;
namespace tune = vantor::tune;

const tune::Calibration* const kCal = &tune::kFactoryCalibration;

using vantor::test::noise;
using vantor::test::responseDb;
using vantor::test::sameBits;
using vantor::test::Signal;
using vantor::test::toneAmplitude;

std::size_t bitMismatches (const std::vector<float>& a, const std::vector<float>& b)
{
    std::size_t bad = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        bad += sameBits (a[i], b[i]) ? 0u : 1u;
    return bad;
}

// ---------------------------------------------------------------------------------------------

TEST (GlueCompressor, CurveValuesFollowEachBlocksDrive)
{
    GlueCompressor comp;
    comp.prepare (48000.0, kCal);
    EXPECT_FLOAT_EQ (comp.getThresholdDb(), -25.6f); // prepared at the construction drive of 1

    std::vector<float> x = noise (64, 0.1f, 1);
    float* p[1] { x.data() };
    comp.process (AudioView { p, 1, 64 }, 0.75f);
    EXPECT_FLOAT_EQ (comp.getBlockDrive(), 0.75f);
    EXPECT_FLOAT_EQ (comp.getThresholdDb(), -23.8f);
    EXPECT_FLOAT_EQ (comp.getRatio(), 1.325f);
    EXPECT_FLOAT_EQ (comp.getAmount(), 0.85f);

    comp.process (AudioView { p, 1, 64 }, 1.9f);
    EXPECT_FLOAT_EQ (comp.getThresholdDb(), -28.6f);
    EXPECT_FLOAT_EQ (comp.getRatio(), 1.848f);
    EXPECT_FLOAT_EQ (comp.getAmount(), 1.18f);

    // A new preparation starts from the last block's drive.
    comp.prepare (44100.0, kCal);
    EXPECT_FLOAT_EQ (comp.getThresholdDb(), -28.6f);
}

// Detector response at a quarter of the sample rate, from the same designs the detector uses.
std::complex<double> detectorAtQuarterRate (const tune::Calibration& k, double rate)
{
    vantor::Biquad hp;
    vantor::Biquad lp;
    hp.setHighPass (rate, k.detectorHighPassHz, 0.707);
    lp.setLowPass (rate, k.detectorLowPassHz, 0.707);
    // z = j: z^-1 = -j, z^-2 = -1.
    auto response = [] (const vantor::Biquad& bq)
    {
        const std::complex<double> num (static_cast<double> (bq.b0) - static_cast<double> (bq.b2),
                                        -static_cast<double> (bq.b1));
        const std::complex<double> den (1.0 - static_cast<double> (bq.a2), -static_cast<double> (bq.a1));
        return num / den;
    };
    return response (hp) * response (lp);
}

// Samples of a tone at a quarter of the rate whose detector output has constant power `power`.
std::vector<float> constantPowerTone (const tune::Calibration& k, double rate, double power, std::size_t length)
{
    const std::complex<double> h = detectorAtQuarterRate (k, rate);
    const double amplitude = std::sqrt (2.0 * power) / std::abs (h);
    const double phase = std::numbers::pi / 4.0 - std::arg (h);
    std::vector<float> x (length);
    for (std::size_t i = 0; i < length; ++i)
        x[i] = static_cast<float> (amplitude * std::sin (std::numbers::pi / 2.0 * static_cast<double> (i % 4) + phase));
    return x;
}

// The factory tuning with the blend's whole weight on one envelope, and the detector's band
// opened from 10 Hz to 40 % of the rate: a steady tone then reaches the envelopes as a steady
// power from its first samples. The factory band rings for a millisecond or two at the onset,
// which would blur the 5 ms rise.
tune::Calibration oneEnvelope (char envelope, double rate)
{
    tune::Calibration k = tune::kFactoryCalibration;
    k.weightA = envelope == 'A' ? 1.0f : 0.0f;
    k.weightC = envelope == 'C' ? 1.0f : 0.0f;
    k.detectorHighPassHz = 10.0;
    k.detectorLowPassHz = 0.4 * rate;
    return k;
}

// A second and a half of a steady power at drive 1: long enough for the release to forget how
// the tone began.
void standOn (GlueCompressor& comp, const tune::Calibration& k, double rate, double power)
{
    std::vector<float> x = constantPowerTone (k, rate, power, static_cast<std::size_t> (1.5 * rate));
    for (std::size_t start = 0; start < x.size(); start += 512)
    {
        float* p[1] { x.data() + start };
        comp.process (AudioView { p, 1, static_cast<int32_t> (std::min<std::size_t> (512, x.size() - start)) }, 1.0f);
    }
}

// Milliseconds of `input`, fed one sample at a time, until the reduction first reaches `mark`
// from below (rising) or from above; the whole input's length if it never does.
double millisecondsToReach (GlueCompressor& comp, std::vector<float> input, double rate, float mark, bool rising)
{
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        float* p[1] { input.data() + i };
        comp.process (AudioView { p, 1, 1 }, 1.0f);
        const float gr = comp.getGrTotal();
        if (rising ? gr >= mark : gr <= mark)
            return 1000.0 * static_cast<double> (i + 1) / rate;
    }
    return 1000.0 * static_cast<double> (input.size()) / rate;
}

struct EnvelopeCase
{
    char envelope;
    double attackMs;
};

TEST (GlueCompressor, EachEnvelopeRisesWithItsOwnAttackAndFallsWithTheSharedRelease)
{
    // After a step from silence an envelope reaches 1 - 1/e of the new power in one attack time;
    // after a step down to silence, 1/e of the old one in one release time. The reduction grows
    // with the envelope, so each moment is when the reduction reaches what an envelope settled on
    // that power gives; attacks of 0 settle one at once. 10 dB over the threshold of drive 1, both
    // marks lie above the knee's lower end. A time constant taken from another field, or from
    // another rate than the one prepared, is off by a factor.
    const EnvelopeCase cases[] = { { 'A', 40.0 }, { 'B', 1800.0 }, { 'C', 5.0 } };
    const double releaseMs = 105.0;
    const double power = std::pow (10.0, (-25.6 + 10.0) / 10.0);
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "envelope " << c.envelope << " at " << rate);
            const tune::Calibration k = oneEnvelope (c.envelope, rate);
            tune::Calibration instant = k;
            instant.attackAMs = instant.attackBMs = instant.attackCMs = 0.0;
            const auto settledReduction = [&] (double p)
            {
                GlueCompressor comp;
                comp.prepare (rate, &instant);
                standOn (comp, instant, rate, p);
                return comp.getGrTotal();
            };
            const float riseMark = settledReduction (power * (1.0 - 1.0 / std::numbers::e));
            const float fallMark = settledReduction (power / std::numbers::e);
            const auto samplesOf = [rate] (double ms) { return static_cast<std::size_t> (2.0 * ms * 0.001 * rate); };

            GlueCompressor rising;
            rising.prepare (rate, &k);
            const double attackMs = millisecondsToReach (
                rising, constantPowerTone (k, rate, power, samplesOf (c.attackMs)), rate, riseMark, true);
            EXPECT_NEAR (attackMs, c.attackMs, 0.02 * c.attackMs);

            GlueCompressor falling;
            falling.prepare (rate, &instant);
            standOn (falling, instant, rate, power);
            const double fallMs =
                millisecondsToReach (falling, std::vector<float> (samplesOf (releaseMs), 0.0f), rate, fallMark, false);
            EXPECT_NEAR (fallMs, releaseMs, 0.02 * releaseMs);
        }
}

struct KneeCase
{
    double sampleRate;
    float drive;
    double overDb; // detector level relative to the threshold
};

TEST (GlueCompressor, GainReductionFollowsTheSoftKnee)
{
    // A tone at a quarter of the rate whose phase puts the detector output at +-a, +-a: its power
    // is constant, so all three envelopes settle on it and the reduction is the knee's at that
    // level, whatever the weights.
    const KneeCase cases[] = {
        { 48000.0, 1.0f, -30.0 }, { 48000.0, 1.0f, -16.5 }, { 48000.0, 1.0f, -8.0 }, { 48000.0, 1.0f, 0.0 },
        { 48000.0, 1.0f, 8.0 },   { 48000.0, 1.0f, 16.5 },  { 48000.0, 1.0f, 24.0 }, { 48000.0, 2.0f, 0.0 },
        { 48000.0, 2.0f, 12.0 },  { 48000.0, 0.5f, 10.0 },  { 44100.0, 1.0f, 5.0 },  { 96000.0, 1.5f, -4.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.sampleRate << " drive " << c.drive << " over " << c.overDb);
        const double threshold = static_cast<double> (tune::interpolateCurve (kCal->thresholdDbCurve, c.drive));
        const double ratio = static_cast<double> (tune::interpolateCurve (kCal->ratioCurve, c.drive));
        const double amount = static_cast<double> (tune::interpolateCurve (kCal->amountCurve, c.drive));
        const double slope = 1.0 - 1.0 / ratio;
        const double knee = 33.0;
        const double o = c.overDb;
        const double knee0 =
            o <= -knee / 2 ? 0.0 : (o >= knee / 2 ? slope * o : slope * (o + knee / 2) * (o + knee / 2) / (2 * knee));
        const double expectedGr = knee0 * amount;

        const double power = std::pow (10.0, (threshold + o) / 10.0) - 1e-12;
        GlueCompressor comp;
        comp.prepare (c.sampleRate, kCal);
        const std::size_t length = static_cast<std::size_t> (20.0 * c.sampleRate); // B settles in 1.8 s steps
        const std::vector<float> in = constantPowerTone (*kCal, c.sampleRate, power, length);
        std::vector<float> out = in;
        for (std::size_t start = 0; start < length; start += 512)
        {
            float* p[1] { out.data() + start };
            comp.process (AudioView { p, 1, static_cast<int32_t> (std::min<std::size_t> (512, length - start)) },
                          c.drive);
        }

        std::size_t last = length - 1;
        for (std::size_t i = length - 4; i < length; ++i)
            if (std::fabs (in[i]) > std::fabs (in[last]))
                last = i;
        const double measuredGr = -20.0 * std::log10 (static_cast<double> (out[last]) / static_cast<double> (in[last]));
        EXPECT_NEAR (measuredGr, expectedGr, 0.01);
        EXPECT_NEAR (static_cast<double> (comp.getGrTotal()), expectedGr, 0.01);
        if (c.drive > 0.99f && c.drive < 1.01f && o > -0.5 && o < 0.5)
        {
            EXPECT_NEAR (measuredGr, 1.30, 0.01); // s x W / 8 at 100 %
        }
    }
}

TEST (GlueCompressor, GainReductionBlendsThreeEnvelopesOnProgramMaterial)
{
    // Bursts of noise at changing levels against a double-precision model written from the
    // published figures: detector 0.5 (l + r) + 0.125 (l - r) through the band-pass, attacks of
    // 40, 1800 and 5 ms with a shared 105 ms release, weights 0.35 / 0.40 / 0.25, knee 33 dB.
    const double rate = 48000.0;
    const float drive = 1.5f;
    const double threshold = -27.0;
    const double slope = 1.0 - 1.0 / 1.64;
    const double amount = 1.1;
    auto knee = [&] (double env)
    {
        const double o = 10.0 * std::log10 (env + 1e-12) - threshold;
        return o <= -16.5 ? 0.0 : (o >= 16.5 ? slope * o : slope * (o + 16.5) * (o + 16.5) / 66.0);
    };
    auto coef = [&] (double ms) { return std::exp (-1.0 / (ms * 0.001 * rate)); };
    const double attack[3] = { coef (40.0), coef (1800.0), coef (5.0) };
    const double weight[3] = { 0.35, 0.40, 0.25 };
    const double release = coef (105.0);

    const float levels[] = { 0.05f, 0.8f, 0.2f, 0.0f, 1.0f, 0.3f, 0.0f, 0.6f, 0.02f, 0.9f };
    const std::size_t burst = static_cast<std::size_t> (0.3 * rate);
    const std::vector<float> l = noise (burst * std::size (levels), 1.0f, 11);
    const std::vector<float> r = noise (burst * std::size (levels), 1.0f, 12);
    Signal s (2, l.size());
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        const float level = levels[i / burst];
        s.channel[0][i] = level * l[i];
        s.channel[1][i] = level * (0.5f * l[i] + 0.5f * r[i]);
    }

    vantor::Biquad hp;
    vantor::Biquad lp;
    hp.setHighPass (rate, 300.0, 0.707);
    lp.setLowPass (rate, 3000.0, 0.707);
    double env[3] { 0.0, 0.0, 0.0 };

    GlueCompressor comp;
    comp.prepare (rate, kCal);
    double worst = 0.0;
    double largest = 0.0;
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        const float d = 0.5f * (s.channel[0][i] + s.channel[1][i]) + 0.125f * (s.channel[0][i] - s.channel[1][i]);
        const double y = static_cast<double> (lp.processSample (hp.processSample (d, 0), 0));
        const double p = y * y;
        double expected = 0.0;
        for (int k = 0; k < 3; ++k)
        {
            const double c = p > env[k] ? attack[k] : release;
            env[k] = p + c * (env[k] - p);
            expected += weight[k] * knee (env[k]);
        }
        expected *= amount;

        comp.process (s.view (i, 1), drive);
        worst = std::max (worst, std::fabs (static_cast<double> (comp.getGrTotal()) - expected));
        largest = std::max (largest, expected);
    }
    EXPECT_LT (worst, 0.02);
    EXPECT_GT (largest, 3.0);
}

struct DetectorCase
{
    float left;
    float right;
    float monoEquivalent; // the mono level whose detector signal is the same
};

// The wide lanes chosen at run time must give the baseline's results bit for bit, in the knee,
// on both sides of it and at the extremes of the envelope power, at every lane remainder.
TEST (GlueCompressor, GainsInTheWidestLanesAreTheBaselinesBitForBit)
{
    vantor::GlueCurve curve;
    curve.thresholdDb = -18.0f;
    curve.slope = 1.0f - 1.0f / 2.5f;
    curve.kneeDb = 10.0f;
    curve.weightA = 0.5f;
    curve.weightC = 0.2f;
    curve.weightB = 1.0f - curve.weightA - curve.weightC;
    curve.amount = 0.8f;

    std::mt19937 rng (3u);
    std::uniform_real_distribution<float> powerDb (-130.0f, 30.0f);
    const auto power = [&] { return std::pow (10.0f, 0.1f * powerDb (rng)); };
    for (const int32_t n : { 1, 7, 8, 9, 31, 64 })
    {
        SCOPED_TRACE (n);
        std::vector<float> a (static_cast<std::size_t> (n)), b (a), c (a);
        for (std::size_t i = 0; i < a.size(); ++i)
        {
            a[i] = power();
            b[i] = power();
            c[i] = power();
        }
        a[0] = 0.0f; // silence
        b[0] = 1e30f;
        std::vector<float> wideA = a, baseA = a, wideGains (a.size()), baseGains (a.size());
        vantor::glueGains (curve, wideA.data(), b.data(), c.data(), wideGains.data(), n);
        vantor::glueGainsBaseline (curve, baseA.data(), b.data(), c.data(), baseGains.data(), n);
        for (std::size_t i = 0; i < a.size(); ++i)
        {
            EXPECT_EQ (std::bit_cast<uint32_t> (wideA[i]), std::bit_cast<uint32_t> (baseA[i])) << i;
            EXPECT_EQ (std::bit_cast<uint32_t> (wideGains[i]), std::bit_cast<uint32_t> (baseGains[i])) << i;
        }
    }
}

// The compressor written out sample by sample: the mid/side detector mix, the high-pass and then
// the low-pass, the three envelopes, and the baseline gain computer one sample at a time.
struct PlainGlue
{
    const tune::Calibration& k = tune::kFactoryCalibration;
    vantor::Biquad highPass, lowPass;
    float attack[3] {}, release = 0.0f, env[3] {}, grTotal = 0.0f;

    explicit PlainGlue (double rate)
    {
        highPass.setHighPass (rate, k.detectorHighPassHz, 0.707);
        lowPass.setLowPass (rate, k.detectorLowPassHz, 0.707);
        attack[0] = vantor::smoothingCoef (k.attackAMs, rate);
        attack[1] = vantor::smoothingCoef (k.attackBMs, rate);
        attack[2] = vantor::smoothingCoef (k.attackCMs, rate);
        release = vantor::smoothingCoef (k.releaseMs, rate);
    }

    void process (AudioView view, float drive)
    {
        vantor::GlueCurve curve;
        curve.thresholdDb = tune::interpolateCurve (k.thresholdDbCurve, drive);
        curve.slope = 1.0f - 1.0f / tune::interpolateCurve (k.ratioCurve, drive);
        curve.kneeDb = k.kneeDb;
        curve.weightA = k.weightA;
        curve.weightC = k.weightC;
        curve.weightB = 1.0f - k.weightA - k.weightC;
        curve.amount = tune::interpolateCurve (k.amountCurve, drive);
        for (int32_t i = 0; i < view.numSamples; ++i)
        {
            const float l = view.channels[0][i];
            const float r = view.numChannels >= 2 ? view.channels[1][i] : l;
            const float d = 0.5f * (l + r) * k.detectorMidWeight + 0.5f * (l - r) * k.detectorSideWeight;
            const float y = lowPass.processSample (highPass.processSample (d, 0), 0);
            const float p = y * y;
            for (int e = 0; e < 3; ++e)
                env[e] = p + (p > env[e] ? attack[e] : release) * (env[e] - p);
            float reduction = env[0], gain = 1.0f;
            vantor::glueGainsBaseline (curve, &reduction, &env[1], &env[2], &gain, 1);
            grTotal = reduction;
            for (int32_t c = 0; c < view.numChannels; ++c)
                view.channels[c][i] *= gain;
        }
    }
};

TEST (GlueCompressor, OutputAndReductionMatchTheSampleBySampleFormBitForBit)
{
    for (const int32_t channels : { 1, 2 })
        for (const std::size_t block : { 1u, 63u, 64u, 65u, 300u })
        {
            SCOPED_TRACE (std::to_string (channels) + " channels, blocks of " + std::to_string (block));
            GlueCompressor glue;
            glue.prepare (44100.0, &tune::kFactoryCalibration);
            PlainGlue plain (44100.0);
            Signal actual (channels, 4410);
            std::mt19937 rng (9u);
            std::normal_distribution<float> dist (0.0f, 0.4f);
            for (int32_t c = 0; c < channels; ++c)
                for (float& x : actual.channel[c])
                    x = dist (rng);
            Signal expected = actual;
            for (std::size_t p = 0; p < actual.length(); p += block)
            {
                const auto n = std::min (block, actual.length() - p);
                glue.process (actual.view (p, n), 1.5f);
                plain.process (expected.view (p, n), 1.5f);
                ASSERT_EQ (std::bit_cast<uint32_t> (glue.getGrTotal()), std::bit_cast<uint32_t> (plain.grTotal)) << p;
            }
            EXPECT_GT (plain.grTotal, 0.5f); // the compressor is working, not passing through
            for (int32_t c = 0; c < channels; ++c)
                for (std::size_t i = 0; i < actual.length(); ++i)
                    ASSERT_EQ (std::bit_cast<uint32_t> (actual.channel[c][i]),
                               std::bit_cast<uint32_t> (expected.channel[c][i]))
                        << c << " " << i;
        }
}

TEST (GlueCompressor, DetectorMixesMidWithAQuarterOfTheSide)
{
    const DetectorCase cases[] = { { 1.0f, 1.0f, 1.0f }, { 4.0f, -4.0f, 1.0f }, { 2.0f, 0.0f, 1.25f } };
    const std::vector<float> x = noise (24000, 0.4f, 3);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.left << " / " << c.right);
        GlueCompressor mono;
        GlueCompressor stereo;
        mono.prepare (48000.0, kCal);
        stereo.prepare (48000.0, kCal);
        Signal m (1, x.size());
        Signal s (2, x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            m.channel[0][i] = c.monoEquivalent * x[i];
            s.channel[0][i] = c.left * x[i];
            s.channel[1][i] = c.right * x[i];
        }
        std::size_t grMismatches = 0;
        float largestGr = 0.0f;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            mono.process (m.view (i, 1), 2.0f);
            stereo.process (s.view (i, 1), 2.0f);
            grMismatches += sameBits (mono.getGrTotal(), stereo.getGrTotal()) ? 0u : 1u;
            largestGr = std::max (largestGr, stereo.getGrTotal());
        }
        EXPECT_EQ (grMismatches, 0u);
        EXPECT_GT (largestGr, 1.0f);
        // The one gain applies to both channels.
        std::size_t bad = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            if (c.right < 0.0f)
                bad += sameBits (s.channel[1][i], -s.channel[0][i]) ? 0u : 1u;
            else if (c.right > 0.0f)
                bad += sameBits (s.channel[1][i], s.channel[0][i]) ? 0u : 1u;
        }
        EXPECT_EQ (bad, 0u);
        if (c.left > 0.99f && c.left < 1.01f && c.right > 0.99f)
        {
            EXPECT_EQ (bitMismatches (s.channel[0], m.channel[0]), 0u);
        }
    }
}

struct InactiveCase
{
    float drive;
    bool on;
};

TEST (GlueCompressor, InactiveGainIsExactlyOne)
{
    const InactiveCase cases[] = { { 0.0f, true }, { 1.0f, false }, { 2.0f, false }, { 0.0f, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "drive " << c.drive << " on " << c.on);
        GlueCompressor comp;
        comp.prepare (48000.0, kCal);
        comp.setCharacterOn (c.on);
        const std::vector<float> l = noise (9600, 4.0f, 5);
        const std::vector<float> r = noise (9600, 4.0f, 6);
        Signal s (2, l.size());
        s.channel[0] = l;
        s.channel[1] = r;
        for (std::size_t start = 0; start < l.size(); start += 480)
            comp.process (s.view (start, 480), c.drive);
        EXPECT_EQ (bitMismatches (s.channel[0], l), 0u);
        EXPECT_EQ (bitMismatches (s.channel[1], r), 0u);
        EXPECT_EQ (comp.getGrTotal(), 0.0f);
    }
}

TEST (GlueCompressor, EnvelopesRunWhileOffSoSwitchingOnResumesSettled)
{
    const std::vector<float> x = noise (48000, 0.8f, 7);
    GlueCompressor always;
    GlueCompressor switched;
    always.prepare (48000.0, kCal);
    switched.prepare (48000.0, kCal);
    switched.setCharacterOn (false);
    std::vector<float> a = x;
    std::vector<float> b = x;
    const std::size_t switchAt = 24000;
    for (std::size_t start = 0; start < x.size(); start += 480)
    {
        if (start == switchAt)
            switched.setCharacterOn (true);
        float* pa[1] { a.data() + start };
        float* pb[1] { b.data() + start };
        always.process (AudioView { pa, 1, 480 }, 1.0f);
        switched.process (AudioView { pb, 1, 480 }, 1.0f);
    }
    const std::vector<float> tailA (a.begin() + switchAt, a.end());
    const std::vector<float> tailB (b.begin() + switchAt, b.end());
    EXPECT_EQ (bitMismatches (tailA, tailB), 0u);
    EXPECT_GT (always.getGrTotal(), 0.5f);
}

TEST (GlueCompressor, ResetClearsTheDetectorAndEnvelopes)
{
    GlueCompressor fresh;
    GlueCompressor used;
    fresh.prepare (48000.0, kCal);
    used.prepare (48000.0, kCal);
    std::vector<float> hot = noise (9600, 4.0f, 8);
    float* ph[1] { hot.data() };
    used.process (AudioView { ph, 1, 9600 }, 2.0f);
    EXPECT_GT (used.getGrTotal(), 1.0f);
    used.reset();
    EXPECT_EQ (used.getGrTotal(), 0.0f);

    const std::vector<float> x = noise (9600, 0.7f, 9);
    std::vector<float> a = x;
    std::vector<float> b = x;
    float* pa[1] { a.data() };
    float* pb[1] { b.data() };
    fresh.process (AudioView { pa, 1, 9600 }, 2.0f);
    used.process (AudioView { pb, 1, 9600 }, 2.0f);
    EXPECT_EQ (bitMismatches (a, b), 0u);
}

TEST (GlueCompressor, SilenceGivesNoReductionAndStaysExactlyZero)
{
    GlueCompressor comp;
    comp.prepare (44100.0, kCal);
    Signal s (2, 4410);
    comp.process (s.view (0, 4410), 2.0f);
    EXPECT_EQ (comp.getGrTotal(), 0.0f);
    std::size_t nonZero = 0;
    for (int32_t c = 0; c < 2; ++c)
        for (const float v : s.channel[c])
            nonZero += std::fpclassify (v) == FP_ZERO ? 0u : 1u;
    EXPECT_EQ (nonZero, 0u);
}

// ---------------------------------------------------------------------------------------------

// Cookbook magnitudes in double, straight from the forms: peaking and high shelf.
double peakingDb (double f, double rate, double f0, double q, double gainDb)
{
    const double a = std::pow (10.0, gainDb / 40.0);
    const double w0 = 2.0 * std::numbers::pi * f0 / rate;
    const double alpha = std::sin (w0) / (2.0 * q);
    const std::complex<double> z1 = std::polar (1.0, -2.0 * std::numbers::pi * f / rate);
    const std::complex<double> num = (1.0 + alpha * a) - 2.0 * std::cos (w0) * z1 + (1.0 - alpha * a) * z1 * z1;
    const std::complex<double> den = (1.0 + alpha / a) - 2.0 * std::cos (w0) * z1 + (1.0 - alpha / a) * z1 * z1;
    return 20.0 * std::log10 (std::abs (num / den));
}

double highShelfDb (double f, double rate, double f0, double gainDb)
{
    const double a = std::pow (10.0, gainDb / 40.0);
    const double w0 = 2.0 * std::numbers::pi * f0 / rate;
    const double cw = std::cos (w0);
    const double alpha = std::sin (w0) / 1.414;
    const double k = 2.0 * std::sqrt (a) * alpha;
    const std::complex<double> z1 = std::polar (1.0, -2.0 * std::numbers::pi * f / rate);
    const std::complex<double> num = a * ((a + 1.0) + (a - 1.0) * cw + k) - 2.0 * a * ((a - 1.0) + (a + 1.0) * cw) * z1
                                     + a * ((a + 1.0) + (a - 1.0) * cw - k) * z1 * z1;
    const std::complex<double> den = ((a + 1.0) - (a - 1.0) * cw + k) + 2.0 * ((a - 1.0) - (a + 1.0) * cw) * z1
                                     + ((a + 1.0) - (a - 1.0) * cw - k) * z1 * z1;
    return 20.0 * std::log10 (std::abs (num / den));
}

// A post tone standing at drive with no glide pending, as after the chain's preparation.
void settle (PostTone& post, double rate, float drive)
{
    post.prepare (rate, kCal);
    post.applyCurves (drive);
    post.reset();
}

TEST (PostTone, ResponseIsThePeakTimesTheShelfTimesTheMakeup)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const float drive : { 0.5f, 1.0f, 2.0f })
            for (const double f : { 100.0, 1000.0, 3000.0, 5000.0, 10000.0, 15000.0 })
            {
                SCOPED_TRACE (testing::Message() << "rate " << rate << " drive " << drive << " f " << f);
                PostTone post;
                settle (post, rate, drive);
                const double tone = static_cast<double> (tune::interpolateCurve (kCal->toneCurve, drive));
                const double makeupDb = static_cast<double> (tune::interpolateCurve (kCal->makeupDbCurve, drive));
                const double expectedDb = peakingDb (f, rate, 1000.0, static_cast<double> (0.7f), 1.0 * tone)
                                          + highShelfDb (f, rate, 5000.0, -1.85 * tone) + makeupDb;

                const std::size_t settleSamples = static_cast<std::size_t> (0.2 * rate);
                const std::size_t window = static_cast<std::size_t> (0.1 * rate); // whole cycles of every f
                Signal s (2, settleSamples + window);
                for (std::size_t i = 0; i < s.length(); ++i)
                    s.channel[0][i] = s.channel[1][i] = static_cast<float> (
                        0.25 * std::sin (2.0 * std::numbers::pi * f * static_cast<double> (i) / rate));
                const std::vector<float> in = s.channel[0];
                for (std::size_t start = 0; start < s.length(); start += 441)
                    post.process (s.view (start, std::min<std::size_t> (441, s.length() - start)), true);
                for (int32_t c = 0; c < 2; ++c)
                {
                    const double measuredDb = 20.0
                                              * std::log10 (toneAmplitude (s.channel[c], settleSamples, window, f, rate)
                                                            / toneAmplitude (in, settleSamples, window, f, rate));
                    EXPECT_NEAR (measuredDb, expectedDb, 0.01);
                }
            }
}

struct ToneGainCase
{
    float drive;
    double peakDb;  // lift of the peaking filter at 1 kHz
    double shelfDb; // the shelf far above 5 kHz
};

TEST (PostTone, PeakAndShelfGainsFollowTheToneCurve)
{
    const ToneGainCase cases[] = {
        { 0.0f, 0.0, 0.0 }, { 0.5f, 0.5, -0.925 }, { 1.0f, 1.0, -1.85 }, { 2.0f, 1.05, -1.9425 }
    };
    const double rate = 192000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.drive);
        PostTone post;
        settle (post, rate, c.drive);
        EXPECT_NEAR (responseDb (post.getPeak(), rate, 1000.0), c.peakDb, 1e-4);
        EXPECT_NEAR (responseDb (post.getShelf(), rate, 5000.0), 0.5 * c.shelfDb, 1e-4); // half at the corner
        EXPECT_NEAR (responseDb (post.getShelf(), rate, 90000.0), c.shelfDb, 0.01);
    }
}

struct MakeupLengthCase
{
    double sampleRate;
    int32_t length;
};

TEST (PostTone, PreparationSnapsTheMakeupAtTheHundredPercentGain)
{
    const MakeupLengthCase cases[] = { { 44100.0, 2205 }, { 48000.0, 2400 }, { 96000.0, 4800 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        PostTone post;
        post.prepare (c.sampleRate, kCal);
        EXPECT_EQ (post.getMakeup().length, c.length);
        EXPECT_EQ (post.getMakeup().remaining, 0);
        EXPECT_FLOAT_EQ (post.getMakeup().current, PostTone::makeupGain (2.5f));
        EXPECT_FLOAT_EQ (PostTone::makeupGain (2.5f), 1.3335214f);
    }
}

// DC passes both filters at unity, so with an unchanged tone (1.05 from drive 1.5 to 2) the
// output of a DC input is the makeup gain itself, sample by sample.
struct DcRig
{
    PostTone post;
    float dcGain = 0.0f; // the filters' DC gain in float, measured before the glide

    DcRig()
    {
        settle (post, 48000.0, 1.5f);
        std::vector<float> dc (48000, 1.0f);
        run (dc, true);
        dcGain = dc.back() / PostTone::makeupGain (3.65f);
        post.applyCurves (2.0f);
    }

    void run (std::vector<float>& x, bool active, std::size_t block = 100)
    {
        for (std::size_t start = 0; start < x.size(); start += block)
        {
            float* p[1] { x.data() + start };
            post.process (AudioView { p, 1, static_cast<int32_t> (std::min (block, x.size() - start)) }, active);
        }
    }
};

TEST (PostTone, MakeupGlidesPerSampleOverFiftyMilliseconds)
{
    DcRig rig;
    EXPECT_NEAR (rig.dcGain, 1.0f, 1e-5f);
    const float from = PostTone::makeupGain (3.65f);
    const float to = PostTone::makeupGain (4.75f);
    EXPECT_EQ (rig.post.getMakeup().remaining, 2400);

    std::vector<float> y (2399, 1.0f);
    rig.run (y, true);
    // Every sample moves by one step: the first already carries one, none stands still.
    const double step = static_cast<double> (rig.dcGain) * static_cast<double> (to - from) / 2400.0;
    EXPECT_NEAR (static_cast<double> (y[0]), static_cast<double> (rig.dcGain * from) + step, 0.05 * step);
    for (std::size_t k = 1; k < y.size(); ++k)
        ASSERT_NEAR (static_cast<double> (y[k] - y[k - 1]), step, 0.05 * step) << k;
    EXPECT_EQ (rig.post.getMakeup().remaining, 1);
    EXPECT_TRUE (vantor::floatsDiffer (rig.post.getMakeup().current, to));

    std::vector<float> last (100, 1.0f);
    rig.run (last, true);
    EXPECT_TRUE (sameBits (rig.post.getMakeup().current, to)); // sample 2400 lands on the target
    EXPECT_NEAR (last.back(), rig.dcGain * to, 1e-6f);

    // The same curves again leave the settled makeup alone.
    rig.post.applyCurves (2.0f);
    EXPECT_EQ (rig.post.getMakeup().remaining, 0);
}

TEST (PostTone, InactiveLeavesAudioAloneWhileTheMakeupGlidesByBlocks)
{
    DcRig rig;
    const float to = PostTone::makeupGain (4.75f);
    const std::vector<float> x = noise (512 * 4, 0.9f, 10);
    std::vector<float> y = x;
    rig.run (y, false, 512);
    EXPECT_EQ (bitMismatches (x, y), 0u);
    EXPECT_EQ (rig.post.getMakeup().remaining, 352); // 2400 - 4 x 512

    std::vector<float> more (512, 0.3f);
    rig.run (more, false, 512);
    EXPECT_TRUE (sameBits (rig.post.getMakeup().current, to));

    // Back on, the filters resume from the state they were left in and the makeup applies at once
    // at the value it glided to.
    std::vector<float> dc (64, 1.0f);
    rig.run (dc, true, 64);
    EXPECT_NEAR (dc[0], rig.dcGain * to, 1e-5f);
    EXPECT_NEAR (dc[63], rig.dcGain * to, 1e-5f);
}

TEST (PostTone, ResetSnapsTheMakeupToTheLastCurves)
{
    DcRig rig;
    std::vector<float> y (1000, 1.0f);
    rig.run (y, true);
    rig.post.reset();
    EXPECT_EQ (rig.post.getMakeup().remaining, 0);
    EXPECT_TRUE (sameBits (rig.post.getMakeup().current, PostTone::makeupGain (4.75f)));

    // Cleared filters: silence stays exactly silent.
    std::vector<float> silence (480, 0.0f);
    rig.run (silence, true);
    std::size_t nonZero = 0;
    for (const float v : silence)
        nonZero += std::fpclassify (v) == FP_ZERO ? 0u : 1u;
    EXPECT_EQ (nonZero, 0u);
}
} // namespace
