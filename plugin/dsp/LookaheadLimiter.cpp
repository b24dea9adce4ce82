#include "dsp/LookaheadLimiter.h"

#include "dsp/Decibels.h"
#include "dsp/FloatsDiffer.h"
#include "dsp/LimiterNeeds.h"
#include "dsp/Smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace vantor
{
namespace
{
size_t toSize (int32_t n) noexcept { return static_cast<size_t> (n); }
} // namespace

LookaheadLimiter::LookaheadLimiter() : settings (tune::kLimiterDefault)
{
    truePeakLatency = settings.truePeak ? Oversampler4x::kRoundTripSamples : 0;
    latency = lookaheadSamples + truePeakLatency;
    drive.snap (1.0f);
}

LookaheadLimiter::~LookaheadLimiter() = default;

float LookaheadLimiter::driveTarget() const noexcept
{
    // setParams and reset must produce the identical float, or the next setParams would
    // restart a ramp towards a value the drive already holds.
    return limiterOn ? dbToGain (limitDriveDb) : 1.0f;
}

void LookaheadLimiter::prepare (double newSampleRate, int32_t maxBlock)
{
    sampleRate = newSampleRate;
    lookaheadSamples = lengthInSamples (settings.lookaheadMs * 0.001 * sampleRate);
    smoothSamples =
        lengthInSamples (static_cast<double> (lookaheadSamples) * 0.5 * static_cast<double> (settings.smoothingFactor));
    truePeakLatency = settings.truePeak ? Oversampler4x::kRoundTripSamples : 0;
    latency = lookaheadSamples + truePeakLatency;

    // A host may announce a maximum of 0; one sample keeps every buffer usable and process()
    // splits anything longer.
    preparedBlock = std::max (1, maxBlock);

    const int32_t ringSize = lookaheadSamples + 9;
    for (int32_t c = 0; c < kMaxChannels; ++c)
    {
        delay[c].prepare (lookaheadSamples, ringSize);
        detectOversampler[c].prepare (preparedBlock);
        audioOversampler[c].prepare (preparedBlock);
    }

    spanNeeds.assign (toSize (lookaheadSamples), 0.0f);
    spanSuffixes.assign (toSize (lookaheadSamples + 1), 0.0f);
    average1.assign (toSize (smoothSamples), 1.0f);
    average2.assign (toSize (smoothSamples), 1.0f);

    drive.length = rampLength (20.0, sampleRate);
    drive.snap (drive.target);
    ceilingGain = static_cast<float> (std::pow (10.0, 0.05 * static_cast<double> (settings.ceilingDb)));

    fastCoef = smoothingCoef (settings.fastReleaseMs, sampleRate);
    slowCoef = smoothingCoef (settings.slowReleaseMs, sampleRate);
    averageCoef = smoothingCoef (settings.averageGrMs, sampleRate);
    powerCoef = smoothingCoef (settings.powerSmoothMs, sampleRate);
    // The average's per-sample share of log2(gain): (c - 1) x 20 log10(2); -180 dB when silent.
    const float perLog2 = (averageCoef - 1.0f) * 6.02059991f;
    averageLog2.setScale (perLog2);
    silentAverageShare = perLog2 * (-180.0f / 6.02059991f);

    peaks.assign (toSize (preparedBlock), 0.0f);
    powerTrace.assign (toSize (preparedBlock), 0.0f);
    for (auto& w : work)
        w.assign (toSize (preparedBlock), 0.0f);

    reset();
}

void LookaheadLimiter::reset() noexcept
{
    for (auto& d : delay)
        d.reset();
    for (int32_t c = 0; c < kMaxChannels; ++c)
    {
        detectOversampler[c].reset();
        audioOversampler[c].reset();
    }

    // No span before the reset: its minima are +inf, so the window holds only what came since.
    std::fill (spanSuffixes.begin(), spanSuffixes.end(), std::numeric_limits<float>::infinity());
    spanPrefix = std::numeric_limits<float>::infinity();
    spanPosition = 0;

    std::fill (average1.begin(), average1.end(), 1.0f);
    std::fill (average2.begin(), average2.end(), 1.0f);
    sum1 = static_cast<float> (smoothSamples);
    sum2 = static_cast<float> (smoothSamples);
    index1 = 0;
    index2 = 0;

    gain = 1.0f;
    blockGrDb = 0.0f;
    averageGrDb = 0.0f;
    power = 0.0f;
    drive.snap (driveTarget());
}

void LookaheadLimiter::setParams (bool on, float driveDb) noexcept
{
    // The chain sets the same values block after block: nothing would move, and the conversion
    // to a gain is a library power. NaN compares unequal and takes the full path.
    if (on == limiterOn && ! floatsDiffer (driveDb, limitDriveDb))
        return;
    limiterOn = on;
    limitDriveDb = driveDb;
    drive.retarget (driveTarget());
}

void LookaheadLimiter::process (AudioView view) noexcept
{
    if (preparedBlock < 1 || view.channels == nullptr || view.numSamples < 1 || view.numChannels < 1)
        return;

    float blockMinimum = 1.0f;
    forEachPiece (view, std::min (preparedBlock, kCachePiece),
                  [this, &blockMinimum] (AudioView piece)
                  { processPiece (piece.channels, piece.numChannels, piece.numSamples, blockMinimum); });

    // Smoothed values that have left the float range never recover by themselves; the
    // limiter starts over from the next block.
    if (! (std::isfinite (gain) && std::isfinite (power) && std::isfinite (averageGrDb) && std::isfinite (sum1)
           && std::isfinite (sum2)))
    {
        reset();
        blockMinimum = 1.0f;
    }

    if (! limiterOn)
        blockGrDb = 0.0f;
    else if (blockMinimum > 1e-9f)
        blockGrDb = -20.0f * std::log10 (blockMinimum);
    else
        blockGrDb = 180.0f;
}

void LookaheadLimiter::processPiece (float* const* channels, int32_t numChannels, int32_t n,
                                     float& blockMinimum) noexcept
{
    const auto count = toSize (n);

    // Drive: the view is left alone until the limited audio is written back.
    if (drive.isRamping())
    {
        for (size_t i = 0; i < count; ++i)
        {
            drive.advance();
            const float g = drive.current;
            for (int32_t c = 0; c < numChannels; ++c)
                work[c][i] = channels[c][i] * g;
        }
    }
    else
    {
        // A settled ramp holds its target on every sample: one product per sample, in lanes.
        drive.advanceBlock (n);
        const float g = drive.current;
        for (int32_t c = 0; c < numChannels; ++c)
        {
            const float* in = channels[c];
            float* w = work[c].data();
            for (size_t i = 0; i < count; ++i)
                w[i] = in[i] * g;
        }
    }

    // Stereo-linked detection. Written as "greater than" so a NaN sample cannot become the peak
    // and poison the power average.
    std::fill (peaks.begin(), peaks.begin() + n, 0.0f);
    for (int32_t c = 0; c < numChannels; ++c)
    {
        if (settings.truePeak)
        {
            detectOversampler[c].upsample (work[c].data(), n);
            const float* u = detectOversampler[c].buf4x.data();
            for (size_t i = 0; i < count; ++i)
            {
                float p = peaks[i];
                for (size_t k = 0; k < 4; ++k)
                {
                    const float a = std::fabs (u[4 * i + k]);
                    if (a > p)
                        p = a;
                }
                peaks[i] = p;
            }
        }
        else
        {
            for (size_t i = 0; i < count; ++i)
            {
                const float a = std::fabs (work[c][i]);
                if (a > peaks[i])
                    peaks[i] = a;
            }
        }
    }

    const float punch = limiterOn ? settings.punch : 0.0f;
    const float inverseSlowGrDb = 1.0f / settings.slowGrDb;
    // Products, not quotients: the averages feed the gain on its sample-to-sample recursion.
    const float inverseM = 1.0f / static_cast<float> (smoothSamples);

    // The smoothed power is a recursion, but each sample's need depends only on its own peak
    // and power: the needs of the whole piece are computed side by side, with no branch, before
    // the gain's own recursion runs.
    float* powers = powerTrace.data();
    const float* const piecePeaks = peaks.data();
    const float smoothing = powerCoef;
    float pw = power; // a local: stored through `this`, it would be reloaded every sample
    for (size_t i = 0; i < count; ++i)
    {
        // A peak beyond about 1.8e19 would overflow its square, and inf - inf would leave the
        // power NaN for good, silently disabling the punch until the next preparation.
        const float p = piecePeaks[i];
        const float p2 = std::min (p * p, std::numeric_limits<float>::max());
        pw = p2 + smoothing * (pw - p2);
        powers[i] = pw;
    }
    power = pw;
    NeedShape shape;
    shape.crestLowDb = settings.crestLowDb;
    shape.crestSpan = settings.crestHighDb - settings.crestLowDb;
    shape.raisePerShare = settings.maxThresholdRaiseDb * punch;
    shape.ceiling = ceilingGain;
    shape.punching = punch > 0.0f;
    shape.on = limiterOn;
    limiterNeeds (shape, peaks.data(), powers, count);

    // The gain: instant attack, else a release whose coefficient glides from fast to slow as the
    // average reduction reaches slowGrDb. Every operation on the loop from one sample's gain to
    // the next costs latency, so the forms are the short ones:
    // - target + k (g - target), with k = fast + (slow - fast) min(avg / slowGrDb, 1), is summed
    //   as (target + fast d) + ((slow - fast) / slowGrDb) d min(avg, slowGrDb), whose products
    //   of d are ready before the average is;
    // - the attack is a minimum: released lies above the target exactly when the gain does;
    // - avg = c (avg + gDb) - gDb is summed as c avg + (c - 1) gDb, with (c - 1) 20 log10(2)
    //   carried by the tables of the logarithm, which adds its share straight to c avg.
    // They round differently from the plain forms; the output stays within 1e-4 of them.
    //
    // The sample's target (the sliding minimum of the needs and its two moving averages) does
    // not depend on the gain and has no data-dependent branch: it is found in the same pass, in
    // the time the gain's recursion leaves the processor idle. The state lives in locals for
    // the piece: written through `this` it would be stored and reloaded every sample, since the
    // ring writes could alias it.
    float* const held = spanNeeds.data();
    float* const suffixes = spanSuffixes.data();
    float* const ring1 = average1.data();
    float* const ring2 = average2.data();
    const int32_t window = lookaheadSamples;
    const int32_t length = smoothSamples;
    int32_t position = spanPosition;
    float prefix = spanPrefix;
    int32_t i1 = index1;
    int32_t i2 = index2;
    float s1 = sum1;
    float s2 = sum2;

    const float fast = fastCoef;
    const float glidePerDb = (slowCoef - fastCoef) * inverseSlowGrDb;
    const float fullySlowDb = settings.slowGrDb;
    const float avgCoef = averageCoef;
    const float silentShare = silentAverageShare;
    const ScaledLog2& averageShare = averageLog2;
    float g = gain;
    float avgGrDb = averageGrDb;
    float lowest = blockMinimum;
    float* const needs = peaks.data(); // each becomes the sample's gain once it is spent
    for (size_t i = 0; i < count;)
    {
        const size_t spanEnd = std::min (count, i + toSize (window - position));
        for (; i < spanEnd; ++i, ++position)
        {
            const float need = needs[i];

            // The minimum over the last N needs: this span's so far and the previous span's from
            // N samples back on. A minimum never rounds, so this is the deque's value exactly.
            const auto slot = toSize (position);
            held[slot] = need;
            prefix = std::min (prefix, need);
            const float m = std::min (prefix, suffixes[slot + 1]);

            s1 += m - ring1[i1];
            ring1[i1] = m;
            i1 = i1 + 1 == length ? 0 : i1 + 1;
            const float a1 = s1 * inverseM;

            s2 += a1 - ring2[i2];
            ring2[i2] = a1;
            i2 = i2 + 1 == length ? 0 : i2 + 1;
            const float a2 = s2 * inverseM;

            // A new need lowers the target at once; the averages only shape the recovery.
            const float target = std::min (a2, m);

            const float d = g - target;
            const float released = (target + fast * d) + (glidePerDb * d) * std::min (avgGrDb, fullySlowDb);
            g = std::min (released, target);

            const float decayed = avgCoef * avgGrDb;
            avgGrDb = g > 1e-9f ? averageShare.addTo (decayed, g) : decayed + silentShare;
            lowest = std::min (lowest, g);
            needs[i] = g;
        }

        if (position == window)
        {
            // The span is complete: its minima from each slot on serve the next span.
            float fromHere = std::numeric_limits<float>::infinity();
            for (auto k = toSize (window); k-- > 0;)
            {
                fromHere = std::min (held[k], fromHere);
                suffixes[k] = fromHere;
            }
            prefix = std::numeric_limits<float>::infinity();
            position = 0;
        }
    }

    spanPosition = position;
    spanPrefix = prefix;
    index1 = i1;
    index2 = i2;
    sum1 = s1;
    sum2 = s2;
    gain = g;
    averageGrDb = avgGrDb;
    blockMinimum = lowest;

    // The delay and the gain, off the recursion: one gain for all channels.
    for (int32_t c = 0; c < numChannels; ++c)
    {
        float* w = work[c].data();
        delay[c].process (w, w, n);
        for (size_t i = 0; i < count; ++i)
            w[i] *= peaks[i];
    }

    for (int32_t c = 0; c < numChannels; ++c)
    {
        float* w = work[c].data();
        if (settings.truePeak)
        {
            // Runs with the limiter off too, so the delay never depends on the switch.
            audioOversampler[c].upsample (w, n);
            if (limiterOn)
            {
                float* up = audioOversampler[c].buf4x.data();
                for (size_t j = 0; j < 4 * count; ++j)
                    up[j] = std::clamp (up[j], -ceilingGain, ceilingGain);
            }
            audioOversampler[c].downsample (w, n);
        }

        float* out = channels[c];
        if (limiterOn)
        {
            for (size_t i = 0; i < count; ++i)
                out[i] = std::clamp (w[i], -ceilingGain, ceilingGain);
        }
        else
        {
            std::copy (w, w + n, out);
        }
    }
}
} // namespace vantor
