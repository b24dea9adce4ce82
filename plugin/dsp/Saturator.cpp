#include "dsp/Saturator.h"

#include "dsp/WideLanes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace vantor
{
namespace
{
// The Cookbook's Q that gives alpha = sin(w0) for the low-pass and sin(w0) / 1.414 for the shelf.
constexpr double kLowPassQ = 0.5;
constexpr double kLowShelfQ = 0.707;

// A dry line ends in this many spare samples beyond its history and piece, so that the history
// moves as one fixed-size copy, a few vector moves rather than a library call.
constexpr int32_t kHistoryCopy = Saturator::kDelaySamples + 1;

// y = -c x^3 / (1 + d |x|) over n samples in place: odd, no linear term, so only odd harmonics
// are added. One body for every instruction set, vectorised with the lanes of its caller.
[[gnu::always_inline]] inline void softCubicBody (float* __restrict up, int32_t n, float c, float d) noexcept
{
    for (int32_t j = 0; j < n; ++j)
    {
        const float x = up[j];
        up[j] = ((-c * x) * x) * x / (std::fabs (x) * d + 1.0f);
    }
}

#if VANTOR_WIDE_LANES
// Eight samples a division where the processor has AVX; the lanes divide, multiply and add as
// the baseline's do, never fused, so the results are the same bit for bit.
VANTOR_TARGET_AVX void softCubicAvx (float* up, int32_t n, float c, float d) noexcept { softCubicBody (up, n, c, d); }
#endif

void softCubic (float* up, int32_t n, float c, float d) noexcept
{
#if VANTOR_WIDE_LANES
    if (kHaveAvx)
    {
        softCubicAvx (up, n, c, d);
        return;
    }
#endif
    softCubicBody (up, n, c, d);
}

// Replaces a piece of one channel by its dry samples kDelaySamples earlier, plus wet(i) when
// addWet holds. The piece lands behind the history in the line, so output i is line[i], which
// this loop itself wrote kDelaySamples iterations before once i reaches the delay: the order of
// the reads and writes is the delay's, and no sample is copied twice.
template <typename Wet>
void delayDry (float* line, float* samples, int32_t n, Wet&& wet, bool addWet) noexcept
{
    constexpr int32_t delay = Saturator::kDelaySamples;
    float* incoming = line + delay;
    if (addWet)
        for (int32_t i = 0; i < n; ++i)
        {
            incoming[i] = samples[i];
            samples[i] = line[i] + wet (i);
        }
    else
        for (int32_t i = 0; i < n; ++i)
        {
            incoming[i] = samples[i];
            samples[i] = line[i];
        }

    float history[kHistoryCopy];
    std::memcpy (history, line + n, sizeof history);
    std::memcpy (line, history, sizeof history);
}
} // namespace

Saturator::Saturator() = default;

void Saturator::prepare (double newSampleRate, int32_t maxBlock, const tune::Calibration* newCalibration)
{
    calibration = newCalibration;
    sampleRate = newSampleRate;
    // A host that announces no block size still gets one sample of room, and process() then
    // walks any block in pieces of that size.
    blockSize = std::max (maxBlock, int32_t { 1 });

    for (int32_t k = 0; k < 2; ++k)
    {
        lowShelf[k].setLowShelf (sampleRate, calibration->lowShelfHz, kLowShelfQ,
                                 static_cast<double> (calibration->lowShelfDb));
        lowPass[k].setLowPass (sampleRate, calibration->lowPassHz, kLowPassQ);
        oversampler[k].prepare (blockSize);
        dryLine[k].assign (static_cast<std::size_t> (kDelaySamples + std::min (blockSize, kCachePiece) + kHistoryCopy),
                           0.0f);
    }
    reset();
}

void Saturator::reset() noexcept
{
    for (int32_t k = 0; k < 2; ++k)
    {
        lowShelf[k].reset();
        lowPass[k].reset();
        oversampler[k].reset();
        std::fill (dryLine[k].begin(), dryLine[k].end(), 0.0f);
    }
}

void Saturator::applyCurves (float drive) noexcept
{
    if (calibration != nullptr)
        saturationGain = tune::interpolateCurve (calibration->satInputCurve, drive);
}

void Saturator::process (AudioView view, bool active) noexcept
{
    if (calibration == nullptr || view.numSamples < 1 || view.numChannels < 1)
        return;

    forEachPiece (view, std::min (blockSize, kCachePiece),
                  [this, active] (AudioView piece) {
                      processPiece (piece.channels[0], piece.numChannels >= 2 ? piece.channels[1] : nullptr,
                                    piece.numSamples, active);
                  });

    // A filter recursion that has left the float range never recovers by itself.
    for (int32_t k = 0; k < 2; ++k)
        if (! lowShelf[k].stateIsFinite() || ! lowPass[k].stateIsFinite())
        {
            reset();
            break;
        }
}

void Saturator::processPiece (float* left, float* right, int32_t n, bool active) noexcept
{
    const float gain = saturationGain;
    const float midWidth = calibration->midWidth;
    const float sideWidth = calibration->sideWidth;
    float* m = oversampler[0].input();
    float* s = oversampler[1].input();

    if (right != nullptr)
    {
        for (int32_t i = 0; i < n; ++i)
        {
            m[i] = 0.5f * (left[i] + right[i]) * gain * midWidth;
            s[i] = 0.5f * (left[i] - right[i]) * gain * sideWidth;
        }
    }
    else
    {
        // Mono is the stereo formula with the one channel on both sides; the side is zero and
        // its path is not run.
        for (int32_t i = 0; i < n; ++i)
            m[i] = 0.5f * (left[i] + left[i]) * gain * midWidth;
    }

    // Each path runs the low-pass, then the low shelf; mid and side share the passes.
    Biquad* const midFilters[2] = { &lowPass[0], &lowShelf[0] };
    if (right != nullptr)
    {
        Biquad* const sideFilters[2] = { &lowPass[1], &lowShelf[1] };
        processCascadePair (midFilters, 0, sideFilters, 0, m, s, n);
    }
    else
    {
        float* const path[1] = { m };
        processCascade<2, 1> (midFilters, path, n);
    }

    shapePath (0, n);
    if (right != nullptr)
        shapePath (1, n);

    float* leftLine = dryLine[0].data();
    if (! active)
        delayDry (
            leftLine, left, n, [] (int32_t) noexcept { return 0.0f; }, false);
    else if (right != nullptr)
        delayDry (
            leftLine, left, n, [m, s] (int32_t i) noexcept { return m[i] + s[i]; }, true);
    else
        delayDry (
            leftLine, left, n, [m] (int32_t i) noexcept { return m[i]; }, true);
    if (right != nullptr)
    {
        float* rightLine = dryLine[1].data();
        if (active)
            delayDry (
                rightLine, right, n, [m, s] (int32_t i) noexcept { return m[i] - s[i]; }, true);
        else
            delayDry (
                rightLine, right, n, [] (int32_t) noexcept { return 0.0f; }, false);
    }
}

void Saturator::shapePath (int32_t k, int32_t n) noexcept
{
    Oversampler4x& os = oversampler[k];
    os.upsampleInput (n);

    softCubic (os.buf4x.data(), 4 * n, calibration->shaperCubic, calibration->shaperSoftness);

    os.downsample (os.input(), n);
}
} // namespace vantor
