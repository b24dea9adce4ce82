/*
 * Sums per-sample squares, peaks and transients of incoming blocks into one accumulator and turns
 * it into a frame of levels each time frameLength samples have gone in. Frames cross to the
 * message thread through frameFifo, each tagged with the clear generation it was built under, and
 * draining admits only those of the current generation to the history. Frame boundaries ignore
 * block boundaries, so a block may finish no frame, one or several. prepare must have run at the
 * current rate first, since it sets the frame length, the filters and the history's size together.
 */
#include "learn/LearnEngine.h"

#include "learn/PinkReference.h"

#include <algorithm>
#include <cmath>

namespace vantor::learn
{
void LearnEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    // At 44100 Hz this gives 2205 samples. The floor of 1 keeps a tiny rate from producing an
    // empty frame.
    frameLength = static_cast<int32_t> (std::max (1L, std::lround (0.05 * sampleRate)));

    bandBank.prepare (sampleRate);
    designKShelf (kShelf, sampleRate);
    designKHighPass (kHighPass, sampleRate);
    transientDetector.prepare (sampleRate);

    // No block runs, so the feed state is ours; any clear already requested is done with it.
    resetFeedState();
    // Without this the next accumulate would see an old request as new and reset the feed a second
    // time.
    appliedClears = clearRequests.load (std::memory_order_acquire);

    morph.prepare (sampleRate);

    const auto pink = measurePinkReference (sampleRate); // outside the lock: it takes a while

    const std::lock_guard<std::mutex> lock (historyLock);
    // Emptying the queue is the consumer's side, so it needs the lock that drainFrames holds while
    // popping.
    frameFifo.clear();
    // Uses the rounded frame length, so kept time adds up to the samples really heard rather than
    // to a nominal 0.05 s.
    history.prepare (static_cast<double> (frameLength) / sampleRate);
    history.pinkReference = pink;
    preparations.fetch_add (1u, std::memory_order_release);
}

void LearnEngine::resetFeedState() noexcept
{
    bandBank.reset();
    kShelf.reset();
    kHighPass.reset();
    transientDetector.reset();
    accumulator.clear();
}

void LearnEngine::accumulate (const AudioView& input, const MeterSnapshot& readings) noexcept
{
    const uint32_t requested = clearRequests.load (std::memory_order_acquire);
    // Tested for inequality, so several clears between two blocks cost one reset and counter
    // wrap-around does no harm.
    if (requested != appliedClears)
    {
        resetFeedState();
        appliedClears = requested;
    }

    const int32_t n = input.numSamples;
    if (n < 1 || input.numChannels < 1 || input.channels == nullptr)
        return;

    auto& acc = accumulator;
    // Readings hold for a whole block, so they are weighted by its full length and credited to the
    // frame open at its start. With 2400-sample frames and 512-sample blocks, the first frame
    // takes five blocks: meterSamples is 2560 although samples stops at 2400.
    acc.meterSamples += n;
    acc.sumLimGr += static_cast<double> (readings.limGr) * n;
    acc.sumChrGr += static_cast<double> (readings.chrGr) * n;
    acc.outPeak = std::max (acc.outPeak, readings.outPeak);
    acc.sumOutRmsSquares += static_cast<double> (readings.outRms) * static_cast<double> (readings.outRms) * n;

    const bool stereo = input.numChannels >= 2;
    const float* left = input.channels[0];
    const float* right = stereo ? input.channels[1] : input.channels[0];

    for (int32_t i = 0; i < n; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        const float x = stereo ? (l + r) * 0.5f : l;

        if (std::fabs (l) > acc.peak)
            acc.peak = std::fabs (l);
        if (std::fabs (r) > acc.peak)
            acc.peak = std::fabs (r);
        acc.sumSquares +=
            static_cast<double> (l) * static_cast<double> (l) + static_cast<double> (r) * static_cast<double> (r);

        const float kl = kHighPass.processSample (kShelf.processSample (l, 0), 0);
        // Mono counts its one channel twice, so finishFrame can halve the sum whatever the channel
        // count.
        const float kr = stereo ? kHighPass.processSample (kShelf.processSample (r, 1), 1) : kl;
        acc.sumKSquares +=
            static_cast<double> (kl) * static_cast<double> (kl) + static_cast<double> (kr) * static_cast<double> (kr);

        const auto bands = bandBank.process (x);
        for (std::size_t b = 0; b < kNumBands; ++b)
            acc.sumBandSquares[b] += static_cast<double> (bands[b]) * static_cast<double> (bands[b]);

        if (transientDetector.step (x))
            ++acc.transients;

        if (++acc.samples >= frameLength)
            finishFrame (readings);
    }
}

void LearnEngine::finishFrame (const MeterSnapshot& readings) noexcept
{
    const auto& acc = accumulator;
    const double h = 1.0 / acc.samples;

    AnalysisFrame frame;
    frame.peak = acc.peak;
    // The 0.5 averages the two channels: a steady 0.5 in both adds 0.5 per sample, halves to 0.25
    // and gives an rms of 0.5. Band sums come from the single channel average and need no halving.
    frame.rms = static_cast<float> (std::sqrt (acc.sumSquares * h * 0.5));
    frame.kRms = static_cast<float> (std::sqrt (acc.sumKSquares * h * 0.5));
    for (std::size_t b = 0; b < kNumBands; ++b)
        frame.bandRms[b] = static_cast<float> (std::sqrt (acc.sumBandSquares[b] * h));

    if (acc.meterSamples > 0)
    {
        frame.limGr = static_cast<float> (acc.sumLimGr / acc.meterSamples);
        frame.chrGr = static_cast<float> (acc.sumChrGr / acc.meterSamples);
        frame.outRms = static_cast<float> (std::sqrt (acc.sumOutRmsSquares / acc.meterSamples));
        frame.outPeak = acc.outPeak;
    }
    else
    {
        // The block finishing this frame also finished the one before: no block began in it.
        frame.limGr = readings.limGr;
        frame.chrGr = readings.chrGr;
        frame.outRms = readings.outRms;
        frame.outPeak = readings.outPeak;
    }
    frame.transients = acc.transients;

    // Tagged with appliedClears, not the live request count: a clear arriving mid-block must not
    // make this older audio look current.
    frameFifo.push (frame, appliedClears); // a full queue drops the frame
    accumulator.clear();
}

void LearnEngine::clearAnalysis()
{
    const std::lock_guard<std::mutex> lock (historyLock);
    history.clear();
    clearRequests.fetch_add (1u, std::memory_order_release);
    frameFifo.clear();
}

int32_t LearnEngine::drainFrames (FrameFilter keep)
{
    const std::lock_guard<std::mutex> lock (historyLock);
    // Only this thread bumps the generation; frames of an earlier one came from a block that was
    // in flight when the analysis was restarted.
    const uint32_t current = clearRequests.load (std::memory_order_relaxed);
    int32_t kept = 0;
    AnalysisFrame frame;
    uint32_t generation = 0;
    while (frameFifo.pop (frame, generation))
    {
        // Rejected frames are already popped, so a null keep still empties the queue.
        if (generation != current || keep == nullptr || ! keep (frame))
            continue;
        history.push (frame);
        ++kept;
    }
    return kept;
}

Analysis LearnEngine::analyse() const
{
    // Needed though the call is const, because the history's analysis writes its mutable scratch.
    const std::lock_guard<std::mutex> lock (historyLock);
    return history.analyse();
}

void LearnEngine::clearHistory()
{
    const std::lock_guard<std::mutex> lock (historyLock);
    history.clear();
}

double LearnEngine::keptSeconds() const
{
    const std::lock_guard<std::mutex> lock (historyLock);
    return history.seconds;
}

bool LearnEngine::isAudibleFrame (const AnalysisFrame& frame) noexcept
{
    // Both limits must hold: an rms of 0.0005 (-66 dB) passes, but with a peak of 0.0009 (about
    // -60.9 dB) the frame is dropped. The 1e-9 tests keep zero out of log10, and NaN fails them
    // too.
    return frame.rms > 1e-9f && 20.0f * std::log10 (frame.rms) >= -70.0f && frame.peak > 1e-9f
           && 20.0f * std::log10 (frame.peak) >= -60.0f;
}
} // namespace vantor::learn
