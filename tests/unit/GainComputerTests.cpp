/*
 * Checks fast logarithm and gain code in three layers: the bare functions against the standard
 * library, the compressor and limiter against local reference versions, and the whole chain
 * against one assembled from reference parts. Each comparison feeds identical samples to both
 * sides, block by block and in place, then measures the largest sample difference. The reference
 * structs keep filter, envelope, queue and averaging state between calls, so blocks must be passed
 * in order from a freshly built object. Output peaks of the real limiter and chain are also held
 * to a fixed ceiling.
 */
#include "TestSignal.h"
#include "dsp/Decibels.h"
#include "dsp/FastMath.h"
#include "dsp/LimiterSettings.h"
#include "dsp/Oversampler4x.h"
#include "dsp/VantorChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

// The glue compressor and the limiter compute their gains with approximated logarithms and
// powers. These tests run them beside the library-call forms they replace and bound the
// difference, at each stage and at the chain's output.
namespace
{
using vantor::AudioView;
using vantor::test::Signal;
using vantor::test::WhiteNoise;
namespace tune = vantor::tune;

TEST (GainComputerMath, TheApproximationsStayWithinAFewMillionthsOfTheLibraryForms)
{
    std::mt19937 rng (4);
    std::uniform_real_distribution<float> mantissa (1.0f, 2.0f);
    std::uniform_int_distribution<int> exponent (-40, 10);
    std::uniform_real_distribution<float> decibels (-200.0f, 60.0f);
    for (int k = 0; k < 200000; ++k)
    {
        // Drawing mantissa and exponent separately gives each octave from 2^-40 to 2^10 equal
        // weight; a plain uniform draw would almost never land on small values.
        const float x = std::ldexp (mantissa (rng), exponent (rng));
        ASSERT_NEAR (vantor::fastLog2 (x), std::log2 (static_cast<double> (x)), 2e-6) << x;
        const float dB = decibels (rng);
        const double exact = std::pow (10.0, static_cast<double> (dB) / 20.0);
        // Gains here run from 1e-10 at -200 dB to 1000 at 60 dB, so the quotient is tested: an
        // absolute bound would pass any tiny result at the low end.
        ASSERT_NEAR (vantor::fastDbToGain (dB) / exact, 1.0, 2e-6) << dB; // the float argument dominates
    }
    EXPECT_EQ (vantor::fastDbToGain (0.0f), 1.0f); // no punch, no reduction: exactly unity
    EXPECT_EQ (vantor::fastLog2 (1.0f), 0.0f);
}

// The limiter's average adds scale x log2(gain) to its decayed value; the scales are the
// limiter's at its rates and a unit scale, which shows the logarithm's own error.
TEST (GainComputerMath, TheScaledLogarithmAddsWithinAFewHundredMillionthsOfTheLibraryForm)
{
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> mantissa (1.0f, 2.0f);
    std::uniform_int_distribution<int> exponent (-30, 3);
    std::uniform_real_distribution<float> partials (-2.0f, 20.0f);
    // Rate 0 is no sample rate but the marker that selects the unit scale below.
    for (const double rate : { 22050.0, 48000.0, 192000.0, 0.0 })
    {
        // Expanding the limiter's update, c * (avg + g) - g equals c * avg + (c - 1) * g, and g in
        // dB is 6.0206 * log2(gain). Hence the factor (c - 1) * 6.0206.
        const float scale =
            rate > 0.0 ? (vantor::smoothingCoef (tune::kLimiterDefault.averageGrMs, rate) - 1.0f) * 6.02059991f : 1.0f;
        SCOPED_TRACE (scale);
        vantor::ScaledLog2 log2;
        log2.setScale (scale);
        // The allowance grows with the scale and with the magnitudes being added, as float
        // rounding does. With scale 1, partial 0 and x = 0.5 it is 5e-8 + 1.2e-7 + 1.2e-7 =
        // 2.9e-7; at x = 1 only the 5e-8 remains.
        const auto bound = [scale] (double partial, double x)
        {
            const double share = static_cast<double> (scale) * std::log2 (x);
            // 3e-8 of truncation and a few roundings at log2's magnitude, then the sums' roundings.
            return std::fabs (scale) * (5e-8 + 1.2e-7 * std::fabs (std::log2 (x)))
                   + 1.2e-7 * (std::fabs (partial) + std::fabs (share));
        };
        const auto check = [&] (float partial, float x)
        {
            const double exact = static_cast<double> (partial) + static_cast<double> (scale) * std::log2 (x);
            ASSERT_NEAR (log2.addTo (partial, x), exact, bound (partial, x)) << partial << " " << x;
        };
        for (int k = 0; k < 200000; ++k)
            check (partials (rng), std::ldexp (mantissa (rng), exponent (rng)));
        // Every slice edge, where the table changes, and just below it.
        for (int32_t j = 0; j <= vantor::ScaledLog2::kSlices; ++j)
        {
            // Edges are spaced evenly from 0.5 up to 1. The last one would come out as exactly 1,
            // so the largest float below 1 stands in for it.
            const float x = j == vantor::ScaledLog2::kSlices
                                ? std::nextafter (1.0f, 0.0f)
                                : 0.5f + static_cast<float> (j) / (2.0f * vantor::ScaledLog2::kSlices);
            check (0.0f, x);
            check (3.0f, std::nextafter (x, 0.0f));
        }
        // A gain of 1 adds nothing at all: a limiter at rest averages no reduction.
        for (const float partial : { 0.0f, 1e-30f, 2.5f, 6.0f })
            EXPECT_EQ (log2.addTo (partial, 1.0f), partial);
    }
}

// The glue compressor's per-sample arithmetic with the library calls, as first written.
struct ReferenceGlue
{
    // The compressor under test is prepared with this same calibration object, so a difference at
    // the output comes from arithmetic and not from settings.
    const tune::Calibration& k = tune::kFactoryCalibration;
    vantor::Biquad highPass;
    vantor::Biquad lowPass;
    float attackA = 0, attackB = 0, attackC = 0, release = 0;
    // Three followers track the same detector power with separate attacks and one shared release;
    // their knee results are later mixed by weight.
    float envA = 0, envB = 0, envC = 0;

    explicit ReferenceGlue (double rate)
    {
        highPass.setHighPass (rate, k.detectorHighPassHz, 0.707);
        lowPass.setLowPass (rate, k.detectorLowPassHz, 0.707);
        attackA = vantor::smoothingCoef (k.attackAMs, rate);
        attackB = vantor::smoothingCoef (k.attackBMs, rate);
        attackC = vantor::smoothingCoef (k.attackCMs, rate);
        release = vantor::smoothingCoef (k.releaseMs, rate);
    }

    // One-pole step from e towards p: a coefficient of 0 jumps straight to p, and 1 holds e. With
    // e = 0, p = 1 and attack 0.9 the result is 1 + 0.9 * (0 - 1) = 0.1.
    static float follow (float e, float p, float attack, float rel) { return p + (p > e ? attack : rel) * (e - p); }

    float knee (float e, float threshold, float slope) const
    {
        // The envelope is a squared signal, hence 10 and not 20 times the logarithm. The small
        // offset keeps silence finite, at -120 dB.
        const float o = 10.0f * std::log10 (e + 1e-12f) - threshold;
        const float w = k.kneeDb;
        if (o <= -w / 2)
            return 0.0f;
        if (o >= w / 2)
            return slope * o;
        // The quadratic meets both straight parts: 0 at o = -w/2 and slope * w/2 at o = w/2. With
        // slope 0.5, w = 6 and o = 0 it gives 0.5 * 9 / 12 = 0.375 dB. A zero width returns
        // earlier, so it does not divide by zero.
        return slope * (o + w / 2) * (o + w / 2) / (2.0f * w);
    }

    void process (AudioView view, float drive)
    {
        // The curves are read once per call, so drive is constant within a block. A ratio of 4
        // gives a slope of 0.75, the share of the overshoot to remove; a ratio of 1 gives 0.
        const float threshold = tune::interpolateCurve (k.thresholdDbCurve, drive);
        const float slope = 1.0f - 1.0f / tune::interpolateCurve (k.ratioCurve, drive);
        const float amount = tune::interpolateCurve (k.amountCurve, drive);
        for (int32_t i = 0; i < view.numSamples; ++i)
        {
            const float l = view.channels[0][i];
            const float r = view.channels[1][i];
            // One detector signal is built from weighted mid and side, and it alone feeds the
            // filters, so only their channel 0 state is used.
            const float d = 0.5f * (l + r) * k.detectorMidWeight + 0.5f * (l - r) * k.detectorSideWeight;
            const float y = lowPass.processSample (highPass.processSample (d, 0), 0);
            envA = follow (envA, y * y, attackA, release);
            envB = follow (envB, y * y, attackB, release);
            envC = follow (envC, y * y, attackC, release);
            // The middle envelope takes whatever weight the other two leave, so the three sum to
            // one before the amount scales the reduction.
            const float gr = (k.weightA * knee (envA, threshold, slope) + k.weightC * knee (envC, threshold, slope)
                              + (1.0f - k.weightA - k.weightC) * knee (envB, threshold, slope))
                             * amount;
            // gr is a positive reduction in dB: 6 gives a gain of about 0.5. Both channels get the
            // same gain, which keeps the stereo balance.
            const float gain = std::pow (10.0f, -gr / 20.0f);
            view.channels[0][i] = l * gain;
            view.channels[1][i] = r * gain;
        }
    }
};

// Program-like material: noise bursts of changing level over a low tone, with silences.
Signal programMaterial (double rate, double seconds, float level, uint32_t seed)
{
    const auto length = static_cast<std::size_t> (rate * seconds);
    Signal s (2, length);
    WhiteNoise draw (1.0f, seed);
    for (std::size_t i = 0; i < length; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // The slow sine moves the level between 0.1 and 1.0 of its peak, and the last 0.3 s of
        // each 1.5 s falls to 2 percent, so attack and release both get exercised.
        const float envelope = level * static_cast<float> (0.55 + 0.45 * std::sin (2.0 * std::numbers::pi * 0.7 * t))
                               * (std::fmod (t, 1.5) < 1.2 ? 1.0f : 0.02f);
        const float tone = 0.5f * static_cast<float> (std::sin (2.0 * std::numbers::pi * 110.0 * t));
        // The tone is common to both channels while each takes its own noise draw, so the signal
        // has side content as well as mid.
        s.channel[0][i] = envelope * (tone + 0.6f * draw());
        s.channel[1][i] = envelope * (tone + 0.6f * draw());
    }
    return s;
}

TEST (GainComputer, TheGlueCompressorStaysWithinAMillionthOfTheLibraryForm)
{
    for (const float drive : { 0.5f, 1.0f, 2.0f })
    {
        SCOPED_TRACE (drive);
        vantor::GlueCompressor glue;
        glue.prepare (48000.0, &tune::kFactoryCalibration);
        ReferenceGlue reference (48000.0);

        Signal fast = programMaterial (48000.0, 3.0, 0.8f, 2);
        // Copied before either side runs, because both overwrite their input.
        Signal exact = fast;
        for (std::size_t p = 0; p < fast.length(); p += 500)
        {
            const auto n = std::min<std::size_t> (500, fast.length() - p);
            glue.process (fast.view (p, n), drive);
            reference.process (exact.view (p, n), drive);
        }
        for (int32_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < fast.length(); ++i)
                ASSERT_NEAR (fast.channel[c][i], exact.channel[c][i], 1e-6f) << c << " " << i;
    }
}

// The limiter's gain computation with the library calls, as first written; its oversamplers
// and delay are the library's own (pinned bit for bit elsewhere).
struct ReferenceLimiter
{
    tune::LimiterSettings s = tune::kLimiterDefault;
    int32_t n = 1, m = 1;
    vantor::DelayLine delay[2];
    vantor::Oversampler4x detect[2], audio[2];
    // minValues and minTimes form one ring buffer, a queue whose values rise from head to tail, so
    // the head is the window's minimum.
    std::vector<float> minValues, average1, average2, peaks, work[2];
    std::vector<int64_t> minTimes;
    int32_t head = 0, tail = 0, index1 = 0, index2 = 0;
    int64_t counter = 0;
    float sum1 = 0, sum2 = 0, gain = 1, averageGrDb = 0, power = 0, driveGain = 1, ceiling = 1;
    float fastCoef = 0, slowCoef = 0, averageCoef = 0, powerCoef = 0;

    ReferenceLimiter (double rate, int32_t block, float driveDb)
    {
        s.punch = 0.7f;
        n = vantor::lengthInSamples (s.lookaheadMs * 0.001 * rate);
        // Two averages of m samples in series span 2m - 1. With a smoothing factor of 1 and n =
        // 240, m is about 120 and the span 239, just inside the lookahead.
        m = vantor::lengthInSamples (static_cast<double> (n) * 0.5 * static_cast<double> (s.smoothingFactor));
        for (int c = 0; c < 2; ++c)
        {
            delay[c].prepare (n, n + 9);
            detect[c].prepare (block);
            audio[c].prepare (block);
            work[c].assign (static_cast<std::size_t> (block), 0.0f);
        }
        minValues.assign (static_cast<std::size_t> (n + 2), 0.0f);
        minTimes.assign (static_cast<std::size_t> (n + 2), 0);
        average1.assign (static_cast<std::size_t> (m), 1.0f);
        average2.assign (static_cast<std::size_t> (m), 1.0f);
        // Each running sum must equal the contents of its ring. Filled with ones and summing to m,
        // they start at a mean of 1, no reduction; zeros would start the output muted.
        sum1 = sum2 = static_cast<float> (m);
        peaks.assign (static_cast<std::size_t> (block), 0.0f);
        driveGain = vantor::dbToGain (driveDb);
        ceiling = static_cast<float> (std::pow (10.0, 0.05 * static_cast<double> (s.ceilingDb)));
        fastCoef = vantor::smoothingCoef (s.fastReleaseMs, rate);
        slowCoef = vantor::smoothingCoef (s.slowReleaseMs, rate);
        averageCoef = vantor::smoothingCoef (s.averageGrMs, rate);
        powerCoef = vantor::smoothingCoef (s.powerSmoothMs, rate);
    }

    // Takes at most the block size given to the constructor, since work and peaks are sized by it.
    // The work buffers hold the driven input, then the delayed and gained signal, then the
    // downsampled output.
    void process (AudioView view)
    {
        const auto count = static_cast<std::size_t> (view.numSamples);
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < count; ++i)
                work[c][i] = view.channels[c][i] * driveGain;
        std::fill (peaks.begin(), peaks.end(), 0.0f);
        for (int c = 0; c < 2; ++c)
        {
            detect[c].upsample (work[c].data(), view.numSamples);
            // Four oversampled values fold into each input sample, and both channels share one
            // peak, so the gain is linked.
            for (std::size_t i = 0; i < 4 * count; ++i)
                peaks[i / 4] = std::max (peaks[i / 4], std::fabs (detect[c].buf4x[i]));
        }
        const int32_t slots = n + 2;
        for (std::size_t i = 0; i < count; ++i)
        {
            const float p = peaks[i];
            power = p * p + powerCoef * (power - p * p);
            float u = 0.0f;
            if (p > 1e-6f)
            {
                // A steady peak level p settles at power = p * p, so crest tends to 1 / sqrt(2),
                // about -3 dB; a sudden peak reads higher until power catches up.
                const float crest = p / std::max (std::sqrt (2.0f * power), 1e-6f);
                const float crestDb = crest > 1e-9f ? 20.0f * std::log10 (crest) : -180.0f;
                u = std::clamp ((crestDb - s.crestLowDb) / (s.crestHighDb - s.crestLowDb), 0.0f, 1.0f);
            }
            // Peakier material gets a higher threshold, by at most maxThresholdRaiseDb * punch.
            // With a maximum of 4 dB, punch 0.7 and u = 0.5 the raise is 1.4 dB, a factor of
            // 1.175. The later clamps hold what this lets through.
            const float thr = ceiling * std::pow (10.0f, s.maxThresholdRaiseDb * s.punch * u / 20.0f);
            const float need = thr < p ? thr / p : 1.0f;
            // Entries no smaller than the new need can't be the minimum again, as the new one
            // outlives them. Queue 0.5, 0.8, 0.9 with need 0.7 becomes 0.5, 0.7.
            while (head != tail)
            {
                const int32_t back = tail == 0 ? slots - 1 : tail - 1;
                if (minValues[static_cast<std::size_t> (back)] < need)
                    break;
                tail = back;
            }
            minValues[static_cast<std::size_t> (tail)] = need;
            minTimes[static_cast<std::size_t> (tail)] = counter;
            tail = (tail + 1) % slots;
            // One expiry per sample suffices, because times rise along the queue and one sample
            // enters per step. With n = 3 and counter 5, times 3 to 5 stay. Up to n + 1 entries
            // exist before this, so n + 2 slots keep full distinct from empty.
            if (minTimes[static_cast<std::size_t> (head)] <= counter - n)
                head = (head + 1) % slots;
            const float mn = minValues[static_cast<std::size_t> (head)];
            sum1 += mn - average1[static_cast<std::size_t> (index1)];
            average1[static_cast<std::size_t> (index1)] = mn;
            index1 = (index1 + 1) % m;
            const float a1 = sum1 / static_cast<float> (m);
            sum2 += a1 - average2[static_cast<std::size_t> (index2)];
            average2[static_cast<std::size_t> (index2)] = a1;
            index2 = (index2 + 1) % m;
            // Taking the smaller value makes the target drop at once with the window minimum,
            // while the peak is still in the delay; the averages only shape the rise afterwards.
            const float target = std::min (sum2 / static_cast<float> (m), mn);
            if (gain > target)
                gain = target;
            else
            {
                // The longer the recent reduction has lasted, the slower the release: an average
                // of half slowGrDb gives a coefficient halfway between fast and slow. It uses the
                // average up to the previous sample.
                const float slow = std::min (averageGrDb / s.slowGrDb, 1.0f);
                gain = target + (fastCoef + (slowCoef - fastCoef) * slow) * (gain - target);
            }
            const float gDb = gain > 1e-9f ? 20.0f * std::log10 (gain) : -180.0f;
            // Equals averageCoef * old + (1 - averageCoef) * (-gDb), so a constant gain of -6 dB
            // settles at +6.
            averageGrDb = averageCoef * (averageGrDb + gDb) - gDb;
            for (int c = 0; c < 2; ++c)
                work[c][i] = delay[c].push (work[c][i]) * gain;
            ++counter;
        }
        for (int c = 0; c < 2; ++c)
        {
            audio[c].upsample (work[c].data(), view.numSamples);
            for (std::size_t j = 0; j < 4 * count; ++j)
                audio[c].buf4x[j] = std::clamp (audio[c].buf4x[j], -ceiling, ceiling);
            audio[c].downsample (work[c].data(), view.numSamples);
            // Filtering during downsampling can overshoot the clamped peaks, so the ceiling is
            // applied again at the base rate.
            for (std::size_t i = 0; i < count; ++i)
                view.channels[c][i] = std::clamp (work[c][i], -ceiling, ceiling);
        }
    }
};

constexpr float kCeiling = 0.98855309f;

TEST (GainComputer, TheLimiterStaysWithinATenThousandthOfTheLibraryFormAndUnderTheCeiling)
{
    for (const float driveDb : { 0.0f, 5.0f, 12.0f })
    {
        SCOPED_TRACE (driveDb);
        vantor::LookaheadLimiter limiter;
        limiter.prepare (48000.0, 256);
        limiter.setParams (true, driveDb);
        limiter.reset();
        ReferenceLimiter reference (48000.0, 256, driveDb);

        Signal fast = programMaterial (48000.0, 3.0, 1.0f, 3);
        Signal exact = fast;
        // 144000 samples make 562 full blocks and a final one of 128, so a short block is covered
        // too.
        for (std::size_t p = 0; p < fast.length(); p += 256)
        {
            const auto n = std::min<std::size_t> (256, fast.length() - p);
            limiter.process (fast.view (p, n));
            reference.process (exact.view (p, n));
        }
        float worst = 0.0f;
        for (int32_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < fast.length(); ++i)
            {
                // The ceiling has no tolerance, and only the fast output is checked against it.
                ASSERT_LE (std::fabs (fast.channel[c][i]), kCeiling);
                worst = std::max (worst, std::fabs (fast.channel[c][i] - exact.channel[c][i]));
            }
        EXPECT_LT (worst, 1e-4f);
        std::printf ("largest difference at the limiter's output, drive %g dB: %g\n", static_cast<double> (driveDb),
                     static_cast<double> (worst));
    }
}

// The whole chain against the same chain with the two reference gain computers in place of the
// glue compressor and the limiter: every other stage is the chain's own.
TEST (GainComputer, TheChainOutputStaysWithinATenThousandthOfTheLibraryFormsAndUnderTheCeiling)
{
    constexpr double rate = 44100.0;
    constexpr int32_t block = 128;
    const vantor::ChainParams params { 6.0f, 2.0f, -1.0f, 3.0f, 1.6f, true, true, 8.0f, 0.0f };

    auto chain = std::make_unique<vantor::VantorChain>();
    chain->prepare ({ rate, block, 2 });
    chain->setParams (params);
    chain->reset();

    // This chain's own process is not called. Its stages supply everything except the two gain
    // computers, with their own state, and must run in the order below.
    auto stages = std::make_unique<vantor::VantorChain>(); // its stages, driven one by one
    stages->prepare ({ rate, block, 2 });
    stages->setParams (params);
    stages->reset();
    ReferenceGlue glue (rate);
    ReferenceLimiter limiter (rate, block, params.limitDriveDb);

    Signal fast = programMaterial (rate, 4.0, 0.7f, 8);
    Signal exact = fast;
    // Only whole blocks run: 176400 samples give 1378 blocks, and the last 16 samples stay
    // unprocessed on both sides. The comparison loop leaves them out too.
    for (std::size_t p = 0; p + block <= fast.length(); p += block)
    {
        chain->process (fast.view (p, block));

        const AudioView v = exact.view (p, block);
        stages->inputGain.process (v);
        vantor::ToneStage::processBands (stages->lowTone, stages->midTone, stages->highTone, v);
        auto& character = stages->character;
        // Advanced once per block, so the reference compressor receives the drive value that this
        // block's step yields.
        const float drive = character.drive.advanceBlock (block);
        character.saturator.process (v, true);
        glue.process (v, drive);
        character.postTone.process (v, true);
        limiter.process (v);
        stages->outputGain.process (v);
    }
    float worst = 0.0f;
    for (int32_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < fast.length() / block * block; ++i)
        {
            ASSERT_LE (std::fabs (fast.channel[c][i]), kCeiling);
            worst = std::max (worst, std::fabs (fast.channel[c][i] - exact.channel[c][i]));
        }
    EXPECT_LT (worst, 1e-4f);
    RecordProperty ("worstDifference", std::to_string (worst));
    std::printf ("largest difference at the chain's output: %g\n", static_cast<double> (worst));
}
} // namespace
