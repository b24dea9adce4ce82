/*
 * Generates repeatable pink noise and measures how a band bank sees it at a given sample rate.
 * Each white sample from the integer generator passes through the pink filter into the bank, whose
 * band energies become relative levels in dB. The generator and filter carry state from call to
 * call, so the measurement starts with a fresh source.
 */
#include "learn/PinkReference.h"

#include "learn/AnalysisFilters.h"

#include <algorithm>
#include <cmath>

namespace vantor::learn
{
float PinkNoise::nextWhite() noexcept
{
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
    state = state * 1664525u + 1013904223u;
    // The lowest bits of such a generator repeat quickly, so they are skipped. The value 32768
    // maps to 0 and 65535 to just under 1.
    const auto bits = static_cast<float> ((state >> 8) & 0xFFFFu);
    return bits * (1.0f / 32768.0f) - 1.0f;
}

float PinkNoise::filter (float w) noexcept
{
    c[0] = 0.99886f * c[0] + 0.0555179f * w;
    c[1] = 0.99332f * c[1] + 0.0750759f * w;
    c[2] = 0.969f * c[2] + 0.153852f * w;
    c[3] = 0.8665f * c[3] + 0.3104856f * w;
    c[4] = 0.55f * c[4] + 0.5329522f * w;
    c[5] = -0.7616f * c[5] - 0.016898f * w;
    // The sum's order is part of the reference: c6 is still the previous sample's term here.
    const float pink = (c[1] + c[0] + c[2] + c[3] + c[4] + c[5] + c[6] + 0.5362f * w) * 0.11f;
    c[6] = 0.115926f * w;
    return pink;
}

std::array<float, kNumBands> measurePinkReference (double sampleRate)
{
    BandBank bank;
    bank.prepare (sampleRate);

    const auto length = static_cast<int32_t> (3.0 * sampleRate);
    // At 48000 Hz the first 12000 of 144000 samples only settle the filters.
    const auto start = static_cast<int32_t> (0.25 * sampleRate);
    std::array<double, kNumBands> energy {};
    PinkNoise noise;
    for (int32_t i = 0; i < length; ++i)
    {
        const auto y = bank.process (noise.next());
        if (i >= start)
            for (std::size_t b = 0; b < kNumBands; ++b)
                energy[b] += static_cast<double> (y[b]) * static_cast<double> (y[b]);
    }

    // The sums are not divided by the sample count: that would shift all bands by the same dB,
    // which subtracting ref cancels. The floor keeps a silent band at -200 dB instead of minus
    // infinity.
    std::array<float, kNumBands> levels {};
    for (std::size_t b = 0; b < kNumBands; ++b)
        levels[b] = static_cast<float> (10.0 * std::log10 (std::max (energy[b], 1e-20)));
    const float ref = (levels[2] + levels[3]) * 0.5f;
    for (auto& level : levels)
        level -= ref;
    return levels;
}
} // namespace vantor::learn
