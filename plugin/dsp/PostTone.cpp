/*
 * Colours a block with a peaking section followed by a high shelf, then applies a gliding makeup
 * gain, all in place. One drive value sets everything through two calibration curves: tone for the
 * filter gains, decibels for the makeup. prepare comes first, because it stores the calibration
 * pointer and sample rate that the filter design reads; until then applyCurves and process return
 * without effect.
 */
#include "dsp/PostTone.h"

#include "dsp/Decibels.h"

#include "dsp/CharacterDrive.h"

#include <algorithm>
#include <cmath>

namespace vantor
{
namespace
{
// The Cookbook's Q that gives alpha = sin(w0) / 1.414 for the shelf.
constexpr double kShelfQ = 0.707;
// Drive at which the filters and makeup are first designed, before the stage's own drive.
constexpr float kPrepareDrive = 1.0f;
} // namespace

float PostTone::makeupGain (float db) noexcept { return dbToGainPrecise (static_cast<double> (db)); }

void PostTone::prepare (double newSampleRate, const tune::Calibration* newCalibration) noexcept
{
    calibration = newCalibration;
    sampleRate = newSampleRate;
    makeup.length = rampLength (kMakeupRampMs, sampleRate);
    // Needs the calibration and sample rate stored above, since design reads both without a null
    // check.
    design (tune::interpolateCurve (calibration->toneCurve, kPrepareDrive));
    peak.reset();
    shelf.reset();
    makeup.snap (makeupGain (tune::interpolateCurve (calibration->makeupDbCurve, kPrepareDrive)));
}

// Ends any glide at the makeup last set by applyCurves; the filter designs stay.
void PostTone::reset() noexcept
{
    peak.reset();
    shelf.reset();
    makeup.snap (makeupGain (makeupDb));
}

void PostTone::applyCurves (float drive) noexcept
{
    if (calibration == nullptr)
        return;
    toneAmount = tune::interpolateCurve (calibration->toneCurve, drive);
    makeupDb = tune::interpolateCurve (calibration->makeupDbCurve, drive);
    makeup.retarget (makeupGain (makeupDb));
    design (toneAmount);
}

// Both gains are linear in tone: 0 gives 0 dB in each section, and doubling tone doubles the
// decibels.
void PostTone::design (float tone) noexcept
{
    const double t = static_cast<double> (tone);
    peak.setPeaking (sampleRate, calibration->peakHz, static_cast<double> (calibration->peakQ),
                     static_cast<double> (calibration->peakDbPerTone) * t);
    shelf.setHighShelf (sampleRate, calibration->shelfHz, kShelfQ,
                        static_cast<double> (calibration->shelfDbPerTone) * t);
}

void PostTone::process (AudioView view, bool active) noexcept
{
    if (calibration == nullptr || view.numSamples < 1 || view.numChannels < 1)
        return;

    const int32_t n = view.numSamples;
    if (! active)
    {
        // The glide keeps time by whole blocks, as the drive ramp does.
        makeup.advanceBlock (n);
        return;
    }

    // Channels past the second pass through unfiltered and without makeup.
    const int32_t channels = std::min (view.numChannels, int32_t { 2 });
    Biquad* const sections[2] = { &peak, &shelf };
    processCascade (sections, view.channels, channels, n);

    applyRampedGain (makeup, view, channels);

    // A NaN or infinity in the recursive state would feed every later block, so both sections
    // restart from silence.
    if (! peak.stateIsFinite() || ! shelf.stateIsFinite())
    {
        peak.reset();
        shelf.reset();
    }
}
} // namespace vantor
