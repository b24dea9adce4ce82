#include "dsp/GlueCompressor.h"

#include "dsp/FloatsDiffer.h"
#include "dsp/GlueGains.h"
#include "dsp/Smoothing.h"

#include <algorithm>

#include <cmath>

namespace vantor
{
namespace
{
// The Cookbook's Q that gives alpha = sin(w0) / 1.414.
constexpr double kDetectorQ = 0.707;

#if ! defined(__SSE2__)
float follow (float envelope, float power, float attack, float release) noexcept
{
    const float c = power > envelope ? attack : release;
    return power + c * (envelope - power);
}
#endif
} // namespace

void GlueCompressor::prepare (double newSampleRate, const tune::Calibration* newCalibration) noexcept
{
    calibration = newCalibration;
    sampleRate = newSampleRate;
    highPass.setHighPass (sampleRate, calibration->detectorHighPassHz, kDetectorQ);
    lowPass.setLowPass (sampleRate, calibration->detectorLowPassHz, kDetectorQ);
    attackCoefA = smoothingCoef (calibration->attackAMs, sampleRate);
    attackCoefB = smoothingCoef (calibration->attackBMs, sampleRate);
    attackCoefC = smoothingCoef (calibration->attackCMs, sampleRate);
    releaseCoef = smoothingCoef (calibration->releaseMs, sampleRate);
    reset();
    interpolateCurves (blockDrive);
}

void GlueCompressor::reset() noexcept
{
    highPass.reset();
    lowPass.reset();
    envA = 0.0f;
    envB = 0.0f;
    envC = 0.0f;
    grTotal = 0.0f;
}

void GlueCompressor::interpolateCurves (float drive) noexcept
{
    thresholdDb = tune::interpolateCurve (calibration->thresholdDbCurve, drive);
    ratio = tune::interpolateCurve (calibration->ratioCurve, drive);
    amount = tune::interpolateCurve (calibration->amountCurve, drive);
    slope = 1.0f - 1.0f / ratio;
}

void GlueCompressor::process (AudioView view, float drive) noexcept
{
    if (calibration == nullptr || view.numSamples < 1 || view.numChannels < 1)
        return;

    // The curves stand at blockDrive since prepare; hosts hold the drive still for long runs.
    if (floatsDiffer (drive, blockDrive))
    {
        blockDrive = drive;
        interpolateCurves (drive);
    }
    const bool active = drive > 0.0f && characterOn;
    const float midWeight = calibration->detectorMidWeight;
    const float sideWeight = calibration->detectorSideWeight;
    GlueCurve curve;
    curve.thresholdDb = thresholdDb;
    curve.slope = slope;
    curve.kneeDb = calibration->kneeDb;
    curve.weightA = calibration->weightA;
    curve.weightC = calibration->weightC;
    curve.weightB = 1.0f - curve.weightA - curve.weightC;
    curve.amount = amount;

    float* left = view.channels[0];
    float* right = view.numChannels >= 2 ? view.channels[1] : nullptr;

    // The detector and envelopes are recursive and run sample by sample; the gain computer
    // depends only on each sample's envelopes, so it runs over a whole chunk at once.
    // The filters and envelopes run in working copies over the block: kept in members, their
    // state would be stored and reloaded on every sample of the recursion.
    Biquad hp = highPass;
    Biquad lp = lowPass;
    float a = envA;
    float b = envB;
    float c = envC;
    const float attackA = attackCoefA;
    const float attackB = attackCoefB;
    const float attackC = attackCoefC;
    const float release = releaseCoef;
    constexpr int32_t kChunk = 64;
    float eA[kChunk];
    float eB[kChunk];
    float eC[kChunk];
    float gains[kChunk];
    for (int32_t start = 0; start < view.numSamples; start += kChunk)
    {
        const int32_t n = std::min (kChunk, view.numSamples - start);
        float* l = left + start;
        float* r = right != nullptr ? right + start : nullptr;
        const auto detectorInput = [&] (int32_t i) noexcept
        {
            const float li = l[i];
            const float ri = r != nullptr ? r[i] : li;
            return 0.5f * (li + ri) * midWeight + 0.5f * (li - ri) * sideWeight;
        };
#if defined(__SSE2__)
        // The high-pass and the low-pass share one register, the low-pass one sample behind;
        // the three envelopes share another. Every lane performs the scalar operations of
        // processSample and follow in their order, so the envelopes are bit-identical to the
        // sample-by-sample form while the recursions' latencies overlap.
        Biquad* const filters[2] = { &hp, &lp };
        constexpr int32_t kStates[2] { 0, 0 };
        const float firstHighPassed = hp.processSample (detectorInput (0), 0);
        BiquadLanes detector (filters, kStates, 2);
        const __m128 attack = _mm_setr_ps (attackA, attackB, attackC, 0.0f);
        const __m128 releaseLanes = _mm_set1_ps (release);
        __m128 envelopes = _mm_setr_ps (a, b, c, 0.0f);
        const auto followAll = [&] (float y, int32_t i) noexcept
        {
            const __m128 p = _mm_set1_ps (y * y);
            const __m128 rising = _mm_cmpgt_ps (p, envelopes);
            const __m128 coef = _mm_or_ps (_mm_and_ps (rising, attack), _mm_andnot_ps (rising, releaseLanes));
            envelopes = _mm_add_ps (p, _mm_mul_ps (coef, _mm_sub_ps (envelopes, p)));
            _mm_store_ss (eA + i, envelopes);
            _mm_store_ss (eB + i, _mm_shuffle_ps (envelopes, envelopes, _MM_SHUFFLE (1, 1, 1, 1)));
            _mm_store_ss (eC + i, _mm_movehl_ps (envelopes, envelopes));
        };
        __m128 y = _mm_set1_ps (firstHighPassed);
        for (int32_t i = 1; i < n; ++i)
        {
            // [input i, high-passed i - 1, 0, low-passed i - 2]; the last lane has no section.
            y = detector.step (_mm_unpacklo_ps (_mm_set_ss (detectorInput (i)), y));
            followAll (_mm_cvtss_f32 (_mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1))), i - 1);
        }
        detector.storeState (filters, kStates, 2);
        followAll (lp.processSample (_mm_cvtss_f32 (y), 0), n - 1);
        a = eA[n - 1];
        b = eB[n - 1];
        c = eC[n - 1];
#else
        for (int32_t i = 0; i < n; ++i)
        {
            const float y = lp.processSample (hp.processSample (detectorInput (i), 0), 0);
            const float p = y * y;
            eA[i] = a = follow (a, p, attackA, release);
            eB[i] = b = follow (b, p, attackB, release);
            eC[i] = c = follow (c, p, attackC, release);
        }
#endif
        if (! active)
        {
            grTotal = 0.0f;
            continue;
        }

        glueGains (curve, eA, eB, eC, gains, n); // eA now holds the reduction
        grTotal = eA[n - 1];
        for (int32_t i = 0; i < n; ++i)
            l[i] *= gains[i];
        if (r != nullptr)
            for (int32_t i = 0; i < n; ++i)
                r[i] *= gains[i];
    }

    highPass = hp;
    lowPass = lp;
    envA = a;
    envB = b;
    envC = c;

    // Envelopes and filters that have left the float range never recover by themselves.
    if (! (std::isfinite (envA) && std::isfinite (envB) && std::isfinite (envC) && std::isfinite (grTotal))
        || ! highPass.stateIsFinite() || ! lowPass.stateIsFinite())
        reset();
}
} // namespace vantor
