/*
 * Keeps the latest frames in a ring and condenses them into one Analysis. prepare sizes the ring
 * and the scratch list, and push ignores frames until it has run. analyse first drops the quiet
 * frames, then loads one figure at a time into the scratch list and takes percentiles from it.
 * That list is shared and rewritten even though analyse is const, so two analyses must not
 * overlap, nor may one run beside push, clear or prepare.
 */
#include "learn/History.h"

#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vantor::learn
{
float levelDb (float linear) noexcept { return gainToDb (linear); }

int32_t percentileIndex (int32_t count, float p) noexcept
{
    // Nearest rank without interpolation: 20 values at 0.95 give 19 x 0.95 = 18.05, so index 18. A
    // count of 0 also gives index 0, which is no valid element.
    const long k = std::lroundf (static_cast<float> (count - 1) * p);
    return static_cast<int32_t> (std::clamp (k, 0L, static_cast<long> (std::max (count - 1, 0))));
}

namespace
{
// The value at fraction p of values once sorted. Reorders values, so two percentiles of the
// same list may follow each other but the list's order means nothing afterwards.
float percentile (std::vector<float>& values, float p) noexcept
{
    // The list must hold at least one value, since the selected element is read unconditionally.
    const auto k = percentileIndex (static_cast<int32_t> (values.size()), p);
    const auto nth = values.begin() + k;
    // NaN (a poisoned filter or reading) sorts above every number: the selection needs a
    // strict weak order, and finite lists come out as with a plain less-than.
    std::nth_element (values.begin(), nth, values.end(),
                      [] (float a, float b) { return a < b || (! std::isnan (a) && std::isnan (b)); });
    return *nth;
}

// Loads one figure of every frame into the scratch list.
template <typename Figure>
std::vector<float>& fill (std::vector<float>& scratch, const std::vector<AnalysisFrame>& source, Figure figure)
{
    scratch.resize (source.size()); // within the reserve made at preparation
    for (std::size_t i = 0; i < source.size(); ++i)
        scratch[i] = figure (source[i]);
    return scratch;
}

// Level of the two energies of x and y dB together.
float combine (float xDb, float yDb) noexcept
{
    // Adds powers, not decibels: 0 dB and 0 dB give about 3 dB, and a much louder band decides the
    // result almost alone.
    const double sum =
        std::pow (10.0, static_cast<double> (xDb) / 10.0) + std::pow (10.0, static_cast<double> (yDb) / 10.0);
    return static_cast<float> (10.0 * std::log10 (std::max (sum, 1e-20)));
}

float clamp01 (float v) noexcept { return std::clamp (v, 0.0f, 1.0f); }
} // namespace

void History::prepare (double frameSecondsToUse)
{
    frameSeconds = frameSecondsToUse;
    // Frames of 0.05 s give 900 slots; very long frames still get 16.
    capacity = static_cast<int32_t> (std::max (16L, std::lround (45.0 / frameSeconds)));
    const auto slots = static_cast<std::size_t> (capacity);
    frames.assign (slots, AnalysisFrame {});
    // An analysis never lists more values than there are slots, so later resizes of the scratch
    // list stay within this reserve.
    if (scratch.capacity() < slots)
        scratch.reserve (slots);
    count = 0;
    head = 0;
    seconds = 0.0;
}

void History::push (const AnalysisFrame& frame) noexcept
{
    if (capacity <= 0 || frames.size() < static_cast<std::size_t> (capacity))
        return;
    // Once the ring is full, head points at the oldest frame, which is the one overwritten here.
    frames[static_cast<std::size_t> (head)] = frame;
    head = (head + 1) % capacity;
    if (count < capacity)
        ++count;
    // Counts time pushed since the last clear, so it keeps growing after the ring is full and old
    // frames have gone.
    seconds += frameSeconds;
}

void History::clear() noexcept
{
    // The frames keep their contents; a count of 0 puts them out of reach.
    count = 0;
    head = 0;
    seconds = 0.0;
}

const AnalysisFrame& History::heldFrame (int32_t k) const noexcept
{
    // Adding twice the capacity keeps the dividend positive. With capacity 900, head 10 and a full
    // ring, (10 - 900 + 1800) % 900 = 10, so the oldest frame sits at head. k must be below count.
    const int32_t oldest = (head - count + 2 * capacity) % capacity;
    return frames[static_cast<std::size_t> ((oldest + k) % capacity)];
}

Analysis History::analyse() const
{
    Analysis result;
    if (count <= 0)
        return result;

    // Gate: 20 dB below the 95th percentile of the frames' K-weighted levels.
    std::vector<float>& list = scratch;
    list.resize (static_cast<std::size_t> (count));
    for (int32_t k = 0; k < count; ++k)
        list[static_cast<std::size_t> (k)] = levelDb (heldFrame (k).kRms);
    const float gate = percentile (list, 0.95f) - 20.0f;

    std::vector<AnalysisFrame> gated;
    gated.reserve (static_cast<std::size_t> (count));
    for (int32_t k = 0; k < count; ++k)
        if (levelDb (heldFrame (k).kRms) >= gate)
            gated.push_back (heldFrame (k));
    // A NaN gate would fail every comparison above. Taking all frames then keeps the list
    // non-empty, which the percentiles and the division by n rely on.
    if (gated.empty())
        for (int32_t k = 0; k < count; ++k)
            gated.push_back (heldFrame (k));

    const auto n = static_cast<int32_t> (gated.size());
    result.frameCount = n;
    result.seconds = static_cast<float> (seconds);

    fill (list, gated, [] (const AnalysisFrame& f) { return levelDb (f.peak); });
    result.peakP95 = percentile (list, 0.95f);
    result.peakMax = *std::max_element (list.begin(), list.end());

    double sumKSquares = 0.0;
    for (const auto& f : gated)
        sumKSquares += static_cast<double> (f.kRms) * static_cast<double> (f.kRms);
    // kRms covers both channels together, so doubling its square gives the sum of the channel
    // powers; -0.691 is the usual loudness offset. A steady kRms of 0.1 gives 10 log10(0.02) -
    // 0.691, about -17.7. The floor keeps silence finite.
    result.loudness = static_cast<float> (10.0 * std::log10 (std::max (2.0 * sumKSquares / n, 1e-20)) - 0.691);

    fill (list, gated,
          [] (const AnalysisFrame& f)
          { return 10.0f * std::log10 (std::max (2.0f * (f.kRms * f.kRms), 1e-20f)) - 0.691f; });
    const float loudHigh = percentile (list, 0.9f);
    const float loudLow = percentile (list, 0.1f);
    result.loudnessP90 = loudHigh;
    result.loudnessRange = loudHigh - loudLow;

    fill (list, gated, [] (const AnalysisFrame& f) { return levelDb (f.rms); });
    result.rmsP50 = percentile (list, 0.5f);

    fill (list, gated, [] (const AnalysisFrame& f) { return levelDb (f.peak) - levelDb (f.rms); });
    result.crestP50 = percentile (list, 0.5f);

    double transients = 0.0;
    for (const auto& f : gated)
        transients += static_cast<double> (f.transients);
    // Divides by gated time, not elapsed time: 40 onsets in 200 frames of 0.05 s are 4 per second.
    result.onsetRate = static_cast<float> (transients / std::max (n * frameSeconds, 1e-6));

    // Band balance against pink noise, relative to the mean of bands 2 and 3.
    std::array<float, kNumBands> rel {};
    std::array<float, kNumBands> dev {};
    {
        std::array<float, kNumBands> bandDb {};
        for (std::size_t i = 0; i < kNumBands; ++i)
        {
            double s = 0.0;
            for (const auto& f : gated)
                s += static_cast<double> (f.bandRms[i]) * static_cast<double> (f.bandRms[i]);
            // The sum is not divided by the frame count, because that factor is the same for every
            // band and cancels when ref is subtracted.
            bandDb[i] = static_cast<float> (10.0 * std::log10 (std::max (s, 1e-20)));
        }
        const float ref = (bandDb[3] + bandDb[2]) * 0.5f;
        for (std::size_t i = 0; i < kNumBands; ++i)
        {
            rel[i] = bandDb[i] - ref;
            dev[i] = rel[i] - pinkReference[i];
        }
    }
    // Each pair is joined as energy before the comparison, so this is not the mean of the two
    // bands' own deviations.
    result.highDev = combine (rel[4], rel[5]) - combine (pinkReference[4], pinkReference[5]);
    result.lowDev = combine (rel[0], rel[1]) - combine (pinkReference[0], pinkReference[1]);
    result.midDev = dev[2];
    // With dev[4] at 3.0, a dev[5] of 1.5 gives 1.8, but 2.5 is within 1 dB and gives 0.
    result.harshness = (dev[4] > 1.2f && dev[5] < dev[4] - 1.0f) ? dev[4] - 1.2f : 0.0f;

    // Spread: the high-band balance of each whole second of gated material.
    {
        // Frames of 0.05 s make groups of 20, so 70 gated frames give three groups and the last
        // ten are left out. A group may join frames that lay apart before gating.
        const auto groupSize = static_cast<int32_t> (std::max (1L, std::lround (1.0 / frameSeconds)));
        const int32_t groups = n / groupSize;
        list.resize (static_cast<std::size_t> (groups));
        for (int32_t g = 0; g < groups; ++g)
        {
            std::array<float, kNumBands> groupDb {};
            for (std::size_t i = 2; i < kNumBands; ++i)
            {
                double t = 0.0;
                for (int32_t j = 0; j < groupSize; ++j)
                {
                    const float v = gated[static_cast<std::size_t> (g * groupSize + j)].bandRms[i];
                    t += static_cast<double> (v) * static_cast<double> (v);
                }
                groupDb[i] = t > 1e-20 ? static_cast<float> (10.0 * std::log10 (t)) : -200.0f;
            }
            const float r = (groupDb[3] + groupDb[2]) * 0.5f;
            // Measured against the group's own bands 2 and 3, so a plain change of level between
            // seconds adds no spread.
            list[static_cast<std::size_t> (g)] = combine (groupDb[4] - r, groupDb[5] - r);
        }
        // Fewer groups leave spread at 0 and keep an empty list away from percentile. With exactly
        // three, the indices are 2 and 0, the largest and the smallest.
        if (groups >= 3)
        {
            const float high = percentile (list, 0.9f);
            const float low = percentile (list, 0.1f);
            result.spread = high - low;
        }
    }

    fill (list, gated, [] (const AnalysisFrame& f) { return levelDb (f.outPeak); });
    result.outPeakMax = *std::max_element (list.begin(), list.end());
    fill (list, gated, [] (const AnalysisFrame& f) { return levelDb (f.outRms); });
    result.outRmsP50 = percentile (list, 0.5f);
    // The difference is taken frame by frame before the median, so it can differ from the median
    // peak minus outRmsP50.
    fill (list, gated, [] (const AnalysisFrame& f) { return levelDb (f.outPeak) - levelDb (f.outRms); });
    result.outCrestP50 = percentile (list, 0.5f);

    fill (list, gated, [] (const AnalysisFrame& f) { return f.limGr; });
    result.limGrP90 = percentile (list, 0.9f);
    fill (list, gated, [] (const AnalysisFrame& f) { return f.chrGr; });
    result.chrGrP50 = percentile (list, 0.5f);

    // Time scales the whole score: 2.75 s give a factor of 0.5, and 11 s or more give 1.
    const float time = std::sqrt (clamp01 (result.seconds / 11.0f));
    const float steadiness = 0.45f + 0.35f * clamp01 (1.0f - result.spread / 9.0f);
    const float level = 0.2f * clamp01 ((result.loudness + 55.0f) / 20.0f);
    // The bracket runs from 0.45 to 1. For 2.75 s, a spread of 4.5 and a loudness of -45, it is
    // 0.5 x (0.625 + 0.1), about 0.36.
    result.confidence = clamp01 (time * (steadiness + level));
    return result;
}
} // namespace vantor::learn
