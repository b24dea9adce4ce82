/*
 * Works out the filter coefficients, envelope constants and hold-off length that the per-sample
 * code in BandBank and TransientDetector runs on. Both prepare functions depend on the sample rate
 * and end in a reset, so they must run before the first sample and again whenever the rate
 * changes.
 */
#include "learn/AnalysisFilters.h"

#include <algorithm>
#include <cmath>

namespace vantor::learn
{
namespace
{
constexpr std::array<double, kNumBands - 1> kCrossoversHz { 90.0, 250.0, 800.0, 2500.0, 6500.0 };
constexpr double kBandQ = 0.707;
} // namespace

void BandBank::prepare (double sampleRate) noexcept
{
    const double highest = sampleRate * 0.5 * 0.94;
    for (std::size_t k = 0; k < kCrossoversHz.size(); ++k)
    {
        // Crossover k closes band k and opens band k + 1. At 8 kHz the limit is 3760 Hz, so only
        // the 6500 Hz crossover moves down.
        const double f = std::min (kCrossoversHz[k], highest);
        lowPass[k].setLowPass (sampleRate, f, kBandQ);
        highPass[k + 1].setHighPass (sampleRate, f, kBandQ);
    }
    reset();
}

void BandBank::reset() noexcept
{
    for (auto& section : lowPass)
        section.reset();
    for (auto& section : highPass)
        section.reset();
}

void designKShelf (Biquad& shelf, double sampleRate) noexcept
{
    shelf.setHighShelf (sampleRate, std::min (0.45 * sampleRate, 1681.97), 0.7071, 3.999);
}

void designKHighPass (Biquad& highPass, double sampleRate) noexcept { highPass.setHighPass (sampleRate, 38.13, 0.5); }

void TransientDetector::prepare (double sampleRate) noexcept
{
    transientHighPass.setHighPass (sampleRate, 200.0, kBandQ);
    // One-pole decay per sample: at 48 kHz, 3 ms is 144 samples and the coefficient about 0.9931.
    fastCoefficient = static_cast<float> (std::exp (-1.0 / (0.003 * sampleRate)));
    slowCoefficient = static_cast<float> (std::exp (-1.0 / (0.25 * sampleRate)));
    onsetRatio = 3.1622777f;
    onsetFloor = 3.1622778e-6f;
    holdoffLength = static_cast<int32_t> (0.06 * sampleRate);
    reset();
}

void TransientDetector::reset() noexcept
{
    transientHighPass.reset();
    fastEnvelope = 0.0f;
    slowEnvelope = 0.0f;
    holdoff = 0;
}
} // namespace vantor::learn
