#include "dsp/GlueCompressor.h"

#include "dsp/Smoothing.h"

#include <cmath>

namespace vantor
{
namespace
{
// The Cookbook's Q that gives alpha = sin(w0) / 1.414.
constexpr double kDetectorQ = 0.707;

// Soft knee of width kneeDb centred on the threshold; continuous at both ends.
float kneeGainReduction(float envelope, float thresholdDb, float slope, float kneeDb) noexcept
{
    const float over = 10.0f * std::log10(envelope + 1e-12f) - thresholdDb;
    const float halfKnee = 0.5f * kneeDb;
    if (over <= -halfKnee)
        return 0.0f;
    if (over >= halfKnee)
        return slope * over;
    const float inKnee = over + halfKnee;
    return slope * inKnee * inKnee / (2.0f * kneeDb);
}

float follow(float envelope, float power, float attack, float release) noexcept
{
    const float c = power > envelope ? attack : release;
    return power + c * (envelope - power);
}
} // namespace

void GlueCompressor::prepare(double newSampleRate, const tune::Calibration* newCalibration) noexcept
{
    calibration = newCalibration;
    sampleRate = newSampleRate;
    highPass.setHighPass(sampleRate, calibration->detectorHighPassHz, kDetectorQ);
    lowPass.setLowPass(sampleRate, calibration->detectorLowPassHz, kDetectorQ);
    attackCoefA = smoothingCoef(calibration->attackAMs, sampleRate);
    attackCoefB = smoothingCoef(calibration->attackBMs, sampleRate);
    attackCoefC = smoothingCoef(calibration->attackCMs, sampleRate);
    releaseCoef = smoothingCoef(calibration->releaseMs, sampleRate);
    reset();
    interpolateCurves(blockDrive);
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

void GlueCompressor::interpolateCurves(float drive) noexcept
{
    thresholdDb = tune::interpolateCurve(calibration->thresholdDbCurve, drive);
    ratio = tune::interpolateCurve(calibration->ratioCurve, drive);
    amount = tune::interpolateCurve(calibration->amountCurve, drive);
}

void GlueCompressor::process(AudioView view, float drive) noexcept
{
    if (calibration == nullptr || view.numSamples < 1 || view.numChannels < 1)
        return;

    blockDrive = drive;
    interpolateCurves(drive);
    const bool active = drive > 0.0f && characterOn;
    const float slope = 1.0f - 1.0f / ratio;
    const float kneeDb = calibration->kneeDb;
    const float midWeight = calibration->detectorMidWeight;
    const float sideWeight = calibration->detectorSideWeight;
    const float weightA = calibration->weightA;
    const float weightC = calibration->weightC;
    const float weightB = 1.0f - weightA - weightC;

    float* left = view.channels[0];
    float* right = view.numChannels >= 2 ? view.channels[1] : nullptr;
    for (int32_t i = 0; i < view.numSamples; ++i)
    {
        const float l = left[i];
        const float r = right != nullptr ? right[i] : l;
        const float d = 0.5f * (l + r) * midWeight + 0.5f * (l - r) * sideWeight;
        const float y = lowPass.processSample(highPass.processSample(d, 0), 0);
        const float p = y * y;
        envA = follow(envA, p, attackCoefA, releaseCoef);
        envB = follow(envB, p, attackCoefB, releaseCoef);
        envC = follow(envC, p, attackCoefC, releaseCoef);

        if (! active)
        {
            grTotal = 0.0f;
            continue;
        }
        const float grA = kneeGainReduction(envA, thresholdDb, slope, kneeDb);
        const float grB = kneeGainReduction(envB, thresholdDb, slope, kneeDb);
        const float grC = kneeGainReduction(envC, thresholdDb, slope, kneeDb);
        grTotal = (weightA * grA + weightC * grC + weightB * grB) * amount;
        const float gain = std::pow(10.0f, -grTotal / 20.0f);
        left[i] = l * gain;
        if (right != nullptr)
            right[i] = r * gain;
    }

    // Envelopes and filters that have left the float range never recover by themselves.
    if (!(std::isfinite(envA) && std::isfinite(envB) && std::isfinite(envC) && std::isfinite(grTotal))
        || !highPass.stateIsFinite() || !lowPass.stateIsFinite())
        reset();
}
} // namespace vantor
