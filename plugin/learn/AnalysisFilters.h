#pragma once

#include "dsp/Biquad.h"
#include "learn/AnalysisFrame.h"

#include <array>
#include <cstdint>

namespace vantor::learn
{
// Six analysis bands of one mono signal, each one or two single Q 0.707 sections, so that
// neighbouring bands overlap at the crossovers (90, 250, 800, 2500, 6500 Hz) and do not sum to
// the input. Only channel 0 of each section's state is used; lowPass[5] and highPass[0] are
// never designed and stay pass-through.
//
// Owned by one thread at a time: the audio thread while feeding, the preparing thread otherwise.
struct BandBank
{
    std::array<Biquad, kNumBands> lowPass {};
    std::array<Biquad, kNumBands> highPass {};

    // Designs the ten used sections, crossovers limited to 0.47 of the rate, and zeroes all twelve.
    void prepare (double sampleRate) noexcept;

    // Zeroes every section's state; the coefficients stay.
    void reset() noexcept;

    // One sample in, the six band outputs out, band 0 the lowest.
    std::array<float, kNumBands> process (float x) noexcept
    {
        std::array<float, kNumBands> y {};
        y[0] = lowPass[0].processSample (x, 0);
        for (std::size_t band = 1; band + 1 < kNumBands; ++band)
            y[band] = lowPass[band].processSample (highPass[band].processSample (x, 0), 0);
        y[kNumBands - 1] = highPass[kNumBands - 1].processSample (x, 0);
        return y;
    }
};

// The K-weighting pre-filter as this engine designs it for any rate (its own formulas, not the
// 48 kHz coefficient table of the loudness standard): a +3.999 dB high shelf at
// min(1681.97 Hz, 0.45 x rate) with Q 0.7071, then a Q 0.5 high-pass at 38.13 Hz.
void designKShelf (Biquad& shelf, double sampleRate) noexcept;
void designKHighPass (Biquad& highPass, double sampleRate) noexcept;

// Onset detector on the channel average: the power above 200 Hz through a 3 ms and a 250 ms
// envelope; an onset is a fast envelope more than 5 dB over a slow one that is above -55 dB,
// followed by a 60 ms hold-off. Owned like BandBank.
struct TransientDetector
{
    Biquad transientHighPass {};
    int32_t holdoffLength = 0; // samples of the hold-off, 0.06 x rate truncated
    int32_t holdoff = 0;       // samples of hold-off left
    float fastEnvelope = 0.0f;
    float slowEnvelope = 0.0f;
    float fastCoefficient = 0.0f;
    float slowCoefficient = 0.0f;
    float onsetRatio = 4.0f; // 10^0.5 once prepared
    float onsetFloor = 0.0f; // about 10^-5.5 once prepared

    void prepare (double sampleRate) noexcept;

    // Zeroes the filter state, both envelopes and the hold-off; coefficients and lengths stay.
    void reset() noexcept;

    // One sample of the channel average; true when an onset starts at it. The envelopes move on
    // every sample, during the hold-off too.
    bool step (float x) noexcept
    {
        const float y = transientHighPass.processSample (x, 0);
        const float p = y * y;
        fastEnvelope = p + fastCoefficient * (fastEnvelope - p);
        slowEnvelope = p + slowCoefficient * (slowEnvelope - p);
        if (holdoff > 0)
        {
            --holdoff;
            return false;
        }
        if (slowEnvelope > onsetFloor && fastEnvelope > onsetRatio * slowEnvelope)
        {
            holdoff = holdoffLength;
            return true;
        }
        return false;
    }
};
} // namespace vantor::learn
