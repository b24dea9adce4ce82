/*
 * Checks a fixed-capacity frame queue on its own, then the engine that fills it from audio blocks,
 * then clearing and preparing that engine while another thread is at work. Queue tests write a
 * number into a frame's peak, so loss and disorder show in what comes out. Engine tests build a
 * Signal, pass views of it to accumulate, then empty the queue either with takeFrames or through
 * drainFrames into the history; a frame taken one way is gone for the other. Many expectations are
 * bit-for-bit comparisons with a second, freshly prepared engine. At 48000 Hz a frame is 2400
 * samples, and the signal lengths and frame counts build on that.
 */
#include "learn/FrameQueue.h"
#include "learn/LearnEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace
{
using vantor::learn::AnalysisFrame;
using vantor::learn::FrameQueue;

// Carries the index in the peak, where numberOf reads it back. A float holds whole numbers exactly
// up to 16777216, far above the 20000 frames of the longest run here.
AnalysisFrame numbered (uint32_t index)
{
    AnalysisFrame frame;
    frame.peak = static_cast<float> (index); // exact for every index used here
    frame.transients = static_cast<uint16_t> (index & 0xFFFFu);
    return frame;
}

uint32_t numberOf (const AnalysisFrame& frame) { return static_cast<uint32_t> (frame.peak); }

TEST (FrameQueue, HoldsExactlyFiveHundredTwelveFramesAndDropsTheRest)
{
    auto queue = std::make_unique<FrameQueue>();
    // Indices 0 to 511 fit and the remaining 88 pushes are refused. A refused push must not move
    // writeCount, which is why it stands at 512 and not 600 afterwards.
    for (uint32_t i = 0; i < 600; ++i)
        EXPECT_EQ (queue->push (numbered (i), 0), i < 512) << "frame " << i;
    EXPECT_EQ (queue->size(), 512u);
    EXPECT_EQ (queue->writeCount.load(), 512u);

    // The consumer takes three; the next frame lands in the slot after the last queued one.
    AnalysisFrame out;
    uint32_t generation = 99;
    for (uint32_t i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (queue->pop (out, generation));
        EXPECT_EQ (numberOf (out), i);
    }
    // The write counter is at 512, and 512 modulo 512 is slot 0, so these three frames overwrite
    // the slots the pops have just freed. Three out and three in makes the queue full again, hence
    // the refused 2000.
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_TRUE (queue->push (numbered (1000 + i), 0));
    EXPECT_EQ (numberOf (queue->slots[0].frame), 1000u);
    EXPECT_EQ (numberOf (queue->slots[2].frame), 1002u);
    EXPECT_FALSE (queue->push (numbered (2000), 0));

    // Oldest first: frames 3 to 511 take places 0 to 508, then 1000, 1001 and 1002 take places 509
    // to 511. Any overwritten unread slot would shift or replace one of these.
    std::vector<uint32_t> rest;
    while (queue->pop (out, generation))
        rest.push_back (numberOf (out));
    ASSERT_EQ (rest.size(), 512u);
    EXPECT_EQ (rest.front(), 3u);
    EXPECT_EQ (rest[508], 511u);
    EXPECT_EQ (rest[509], 1000u);
    EXPECT_EQ (rest.back(), 1002u);
}

// The generation is stored per queued frame, not per queue: two frames with different generations
// wait side by side and each pop returns the one that belongs to its frame. This lets a consumer
// tell frames of an earlier analysis from current ones.
TEST (FrameQueue, FramesKeepTheGenerationTheyWerePushedWith)
{
    FrameQueue queue;
    ASSERT_TRUE (queue.push (numbered (1), 7));
    ASSERT_TRUE (queue.push (numbered (2), 8));
    AnalysisFrame out;
    uint32_t generation = 0;
    ASSERT_TRUE (queue.pop (out, generation));
    EXPECT_EQ (generation, 7u);
    ASSERT_TRUE (queue.pop (out, generation));
    EXPECT_EQ (generation, 8u);
    EXPECT_FALSE (queue.pop (out, generation));
}

TEST (FrameQueue, EmptyingSkipsEverythingQueuedButKeepsTheSlots)
{
    FrameQueue queue;
    for (uint32_t i = 0; i < 5; ++i)
        queue.push (numbered (i + 1), 0);
    // Emptying moves the read counter up to the write counter, here 5, instead of setting both to
    // zero. The side that clears therefore leaves the producer's counter alone, and the old frame
    // data stays in the slots until it is overwritten.
    queue.clear();
    EXPECT_EQ (queue.size(), 0u);
    EXPECT_EQ (queue.readCount.load(), 5u);
    EXPECT_EQ (numberOf (queue.slots[4].frame), 5u);
    AnalysisFrame out;
    uint32_t generation = 0;
    EXPECT_FALSE (queue.pop (out, generation));
    ASSERT_TRUE (queue.push (numbered (42), 0));
    ASSERT_TRUE (queue.pop (out, generation));
    EXPECT_EQ (numberOf (out), 42u);
}

TEST (FrameQueue, CountersWrapPastTwoToTheThirtySecondWithoutLosingOrder)
{
    auto queue = std::make_unique<FrameQueue>();
    // Starts 301 steps before the 32-bit counter returns to zero, so the wrap falls inside the
    // first round of pushes. Since 512 divides 2 to the 32nd, the slot sequence has no jump there:
    // the last counter value maps to slot 511 and zero maps to slot 0.
    const uint32_t start = 0xFFFFFFFFu - 300u;
    // Equal counters mean an empty queue at whatever value they stand, so both have to be moved
    // together.
    queue->writeCount.store (start);
    queue->readCount.store (start);

    uint32_t next = 0;
    uint32_t expected = 0;
    AnalysisFrame out;
    uint32_t generation = 0;
    for (int round = 0; round < 4; ++round)
    {
        // 400 pushes cross the wrap and 112 more fill the queue to 512. From there the fill level
        // is right only if it is the unsigned difference of the counters; comparing them directly
        // would fail, as the write counter is now the smaller one.
        for (int i = 0; i < 400; ++i)
            ASSERT_TRUE (queue->push (numbered (next++), 0));
        for (int i = 0; i < 112; ++i)
            ASSERT_TRUE (queue->push (numbered (next++), 0));
        // This attempt does not advance next, so the refused number is used again by the next
        // round and the popped sequence stays without gaps.
        EXPECT_FALSE (queue->push (numbered (next), 0)) << "full across the wrap";
        EXPECT_EQ (queue->size(), 512u);
        while (queue->pop (out, generation))
            ASSERT_EQ (numberOf (out), expected++);
    }
    // Four rounds of 512 give 2048 frames. The write counter ends at 2048 - 301 = 1747, below its
    // start value.
    EXPECT_EQ (expected, next);
    EXPECT_LT (queue->writeCount.load(), start) << "the counter wrapped";
}

// The consumer never sees a frame out of order or twice, and every frame the producer could
// push arrives.
TEST (FrameQueue, ConcurrentConsumerReceivesEveryPushedFrameInOrder)
{
    // The two cases pull in opposite directions: one shows that nothing is lost while there is
    // room, the other that order survives when frames are dropped.
    struct Case
    {
        const char* name;
        bool producerWaitsForRoom; // never runs the queue full: nothing may be lost
        bool consumerDawdles;      // lets the queue fill so that frames are dropped
    };
    const Case cases[] = {
        { "producer waits for room", true, false },
        { "slow consumer, full queue drops", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto queue = std::make_unique<FrameQueue>();
        constexpr uint32_t total = 20000;
        std::atomic<bool> producerDone { false };
        // Counts pushes that were tried, refused ones included, so it keeps rising while the queue
        // is full and the dawdling consumer can wait on it without a deadlock.
        std::atomic<uint32_t> attempts { 0 };
        // A plain integer is enough: only the producer writes it, and the test reads it after
        // join, which orders the two.
        uint32_t dropped = 0;

        std::thread producer (
            [&]
            {
                for (uint32_t i = 0; i < total; ++i)
                {
                    // Only this thread adds frames, so room seen here cannot vanish before the
                    // push below. The consumer can only make more of it.
                    if (c.producerWaitsForRoom)
                        while (queue->size() >= FrameQueue::kCapacity)
                            std::this_thread::yield();
                    // The generation follows from the number, for example 12 for frame 12345. The
                    // consumer recomputes it, so a frame paired with another slot's generation is
                    // noticed.
                    if (! queue->push (numbered (i), i / 1000))
                        ++dropped;
                    attempts.store (i + 1, std::memory_order_release);
                }
                producerDone.store (true, std::memory_order_release);
            });

        std::vector<uint32_t> received;
        received.reserve (total);
        AnalysisFrame out;
        uint32_t generation = 0;
        bool generationsMatch = true;
        // With no pop before attempt 600, the queue must keep frames 0 to 511 and refuse the next
        // 88. The lower bounds at the end of the test rest on this wait.
        if (c.consumerDawdles) // the first 600 attempts meet a consumer that has not started
            while (attempts.load (std::memory_order_acquire) < 600)
                std::this_thread::yield();
        for (;;)
        {
            // Has to be read before the size check below. Once it is true no push can follow, so a
            // size of zero is final; in the other order a last frame could arrive between the two
            // reads and be left behind.
            const bool done = producerDone.load (std::memory_order_acquire);
            int taken = 0;
            while (queue->pop (out, generation))
            {
                received.push_back (numberOf (out));
                generationsMatch = generationsMatch && generation == numberOf (out) / 1000;
                // Leaves the queue after 64 frames and yields, which gives the producer time to
                // fill it again.
                if (c.consumerDawdles && ++taken == 64)
                    break;
            }
            if (done && queue->size() == 0)
                break;
            if (c.consumerDawdles)
                std::this_thread::yield();
        }
        // Must come before dropped is read, and before the thread object and the locals it
        // captures go out of scope.
        producer.join();

        EXPECT_TRUE (generationsMatch);
        // Strictly rising numbers rule out both a swap and a repeat. Gaps are allowed here,
        // because the sum below accounts for them: frames received and frames dropped must add up
        // to 20000.
        for (size_t i = 1; i < received.size(); ++i)
            ASSERT_LT (received[i - 1], received[i]) << "at " << i;
        EXPECT_EQ (received.size() + dropped, total);
        if (c.producerWaitsForRoom)
        {
            EXPECT_EQ (dropped, 0u);
            EXPECT_EQ (received.back(), total - 1);
        }
        else
        {
            // 600 - 512 = 88 drops are certain from the delayed start; how many more follow
            // depends on thread timing, so this can only be a lower bound.
            EXPECT_GE (dropped, 88u);
            ASSERT_GE (received.size(), 512u);
            EXPECT_EQ (received[511], 511u) << "the first 512 frames were all kept";
        }
    }
}

// ---- The feed: frames assembled from the input and the chain's readings. ----

using vantor::AudioView;
using vantor::learn::kNumBands;
using vantor::learn::LearnEngine;
using vantor::learn::MeterSnapshot;

// Owns up to two channels of audio and hands out views of any part of it.
struct Signal
{
    std::vector<float> left;
    std::vector<float> right;
    bool stereo = true;
    // A view is built on the address of this array, and view() rewrites it. Use one view at a
    // time, and keep the Signal alive and in place while a view is in use.
    std::array<float*, 2> pointers {};

    // Calls sample for channels 0 and 1 at each index even when the signal is mono; the second
    // channel is then filled but not handed out.
    Signal (int32_t length, bool isStereo, const std::function<float (int32_t, int32_t)>& sample)
        : left (static_cast<std::size_t> (length)), right (static_cast<std::size_t> (length)), stereo (isStereo)
    {
        for (int32_t i = 0; i < length; ++i)
        {
            left[static_cast<std::size_t> (i)] = sample (0, i);
            right[static_cast<std::size_t> (i)] = sample (1, i);
        }
    }

    // Does no range check: start + length must not go past length(), or the view reaches beyond
    // the vectors.
    AudioView view (int32_t start, int32_t length)
    {
        pointers = { left.data() + start, right.data() + start };
        return { pointers.data(), stereo ? 2 : 1, length };
    }

    int32_t length() const { return static_cast<int32_t> (left.size()); }
};

// A frame lasts 50 ms, so the default rate gives 2400 samples per frame and 8000 Hz gives 400.
std::unique_ptr<LearnEngine> preparedEngine (double sampleRate = 48000.0)
{
    auto engine = std::make_unique<LearnEngine>();
    engine->prepare (sampleRate);
    return engine;
}

// Feeds the whole signal in blocks of blockLength (the last one shorter).
void feed (LearnEngine& engine, Signal& signal, int32_t blockLength, const MeterSnapshot& readings = {})
{
    // 2400 samples in blocks of 512 become four full blocks and one of 352, so a signal of whole
    // frames leaves no partial frame behind.
    for (int32_t start = 0; start < signal.length(); start += blockLength)
        engine.accumulate (signal.view (start, std::min (blockLength, signal.length() - start)), readings);
}

// Takes the queued frames straight from the queue (the consumer side), oldest first.
std::vector<AnalysisFrame> takeFrames (LearnEngine& engine)
{
    // Ignores the generation, so frames from before a clear would be returned as well. Tests that
    // depend on old frames being rejected go through drainFrames instead.
    std::vector<AnalysisFrame> frames;
    AnalysisFrame frame;
    uint32_t generation = 0;
    while (engine.frameFifo.pop (frame, generation))
        frames.push_back (frame);
    return frames;
}

// Filter for drainFrames that accepts whatever it is shown. It is not the same as passing no
// filter, which discards everything.
bool keepAll (const AnalysisFrame&) { return true; }

// Bit-identical values: these frames must come out of exactly the same arithmetic.
bool same (float a, float b) { return std::bit_cast<uint32_t> (a) == std::bit_cast<uint32_t> (b); }

// Covers the level figures, the chain's readings, the onset count and the bands. Because bits are
// compared, 0.0 and -0.0 count as different, which a plain == would let pass.
bool sameFrame (const AnalysisFrame& a, const AnalysisFrame& b)
{
    bool equal = same (a.peak, b.peak) && same (a.rms, b.rms) && same (a.kRms, b.kRms) && same (a.limGr, b.limGr)
                 && same (a.chrGr, b.chrGr) && same (a.outPeak, b.outPeak) && same (a.outRms, b.outRms)
                 && a.transients == b.transients;
    for (std::size_t band = 0; band < kNumBands; ++band)
        equal = equal && same (a.bandRms[band], b.bandRms[band]);
    return equal;
}

// The phase is computed from the index in double precision, not added up step by step, so there is
// no drift over long signals. At 1000 Hz and 48000 Hz a period is 48 samples, and index 12 lands
// on the crest.
float sine (double freqHz, int32_t i, double sampleRate = 48000.0)
{
    return static_cast<float> (std::sin (2.0 * std::numbers::pi * freqHz * i / sampleRate));
}

// Deterministic white noise in [-0.5, 0.5).
float noise (int32_t channel, int32_t i)
{
    // The value depends on channel and index alone, so a signal is the same however it is cut into
    // blocks and can be rebuilt for a second engine. Unsigned overflow wraps by definition, so the
    // multiplications are well defined.
    uint32_t u = static_cast<uint32_t> (i) * 2654435761u + static_cast<uint32_t> (channel) * 40503u + 12345u;
    u ^= u >> 13;
    u *= 0x5bd1e995u;
    u ^= u >> 15;
    // The low 16 bits give 65536 steps: 0 becomes -0.5 and 65535 becomes just under 0.5.
    return static_cast<float> (u & 0xFFFFu) / 65536.0f - 0.5f;
}

// Evaluates the section's transfer function on the unit circle, which gives its steady-state gain
// for a sine of that frequency. The variable z holds the one-sample delay, the inverse of the
// usual z, and the leading denominator coefficient is taken as 1.
double sectionMagnitude (const vantor::Biquad& section, double freqHz, double sampleRate)
{
    const std::complex<double> z = std::polar (1.0, -2.0 * std::numbers::pi * freqHz / sampleRate);
    const auto num = static_cast<double> (section.b0) + static_cast<double> (section.b1) * z
                     + static_cast<double> (section.b2) * z * z;
    const auto den = 1.0 + static_cast<double> (section.a1) * z + static_cast<double> (section.a2) * z * z;
    return std::abs (num / den);
}

TEST (LearnEngineFeed, ConstantMagnitudeStereoGivesExactPeakAndRms)
{
    struct Row
    {
        float left;
        float right;
        float peak; // the larger magnitude, whichever channel carries it
    };
    const Row rows[] = { { 0.5f, 0.25f, 0.5f }, { 0.25f, 0.5f, 0.5f }, { 0.0f, 0.75f, 0.75f } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (::testing::Message() << "L " << row.left << ", R " << row.right);
        auto engine = preparedEngine();
        // 2400 samples make exactly one frame. The sign flips each sample while the magnitude
        // stays constant, so peak and rms can be worked out by hand.
        Signal signal (2400, true,
                       [&row] (int32_t channel, int32_t i)
                       {
                           const float sign = i % 2 == 0 ? 1.0f : -1.0f;
                           return sign * (channel == 0 ? row.left : row.right);
                       });
        feed (*engine, signal, 512);
        const auto frames = takeFrames (*engine);
        ASSERT_EQ (frames.size(), 1u);
        EXPECT_FLOAT_EQ (frames[0].peak, row.peak);
        const double l = row.left;
        const double r = row.right;
        // The channels' powers are averaged, not their levels: for 0.5 and 0.25 that is (0.25 +
        // 0.0625) / 2 = 0.15625, whose root is about 0.395.
        EXPECT_FLOAT_EQ (frames[0].rms, static_cast<float> (std::sqrt ((l * l + r * r) / 2.0)));
        EXPECT_FLOAT_EQ (signal.left[7], -row.left) << "the feed leaves its input alone";
        EXPECT_FLOAT_EQ (signal.right[7], -row.right);
    }
}

// If a missing channel counted as silence, the mono rms would come out lower by the square root of
// two. Blocks of 333 do not divide 2400, so frame ends also fall inside blocks here.
TEST (LearnEngineFeed, MonoCountsAsTheSameSignalOnBothChannels)
{
    auto mono = preparedEngine();
    auto stereo = preparedEngine();
    const auto content = [] (int32_t, int32_t i) { return 0.6f * sine (440.0, i) + noise (0, i); };
    Signal monoSignal (24000, false, content);
    Signal stereoSignal (24000, true, content);
    feed (*mono, monoSignal, 333);
    feed (*stereo, stereoSignal, 333);
    const auto monoFrames = takeFrames (*mono);
    const auto stereoFrames = takeFrames (*stereo);
    ASSERT_EQ (monoFrames.size(), 10u);
    ASSERT_EQ (stereoFrames.size(), 10u);
    for (std::size_t f = 0; f < monoFrames.size(); ++f)
        EXPECT_TRUE (sameFrame (monoFrames[f], stereoFrames[f])) << "frame " << f;

    // The mono peak and rms are those of the one channel.
    double sum = 0.0;
    float peak = 0.0f;
    for (int32_t i = 0; i < 2400; ++i)
    {
        const float x = monoSignal.left[static_cast<std::size_t> (i)];
        sum += static_cast<double> (x) * x;
        peak = std::max (peak, std::fabs (x));
    }
    EXPECT_FLOAT_EQ (monoFrames[0].peak, peak);
    EXPECT_FLOAT_EQ (monoFrames[0].rms, static_cast<float> (std::sqrt (sum / 2400.0)));
}

// The bands and the transient detector see (L + R) / 2, so a stereo input must give exactly the
// band levels and onsets of a mono input that carries the channel average.
TEST (LearnEngineFeed, BandsAndTransientsOfAStereoInputAreThoseOfTheChannelAverage)
{
    const auto clicks = [] (int32_t i) { return i % 4800 == 100 ? 0.9f : 0.0f; }; // five in 0.5 s
    struct Case
    {
        const char* name;
        std::function<float (int32_t channel, int32_t i)> sample;
        int onsets; // of the channel average
    };
    const Case cases[] = {
        { "everything in the right channel",
          [clicks] (int32_t channel, int32_t i) { return channel == 0 ? 0.0f : clicks (i) + 0.02f * noise (1, i); },
          5 },
        { "opposite channels cancel",
          [clicks] (int32_t channel, int32_t i)
          {
              // The right channel is the exact negative, so each average is exactly zero and not
              // merely small. That is what allows zero onsets and silent bands to be expected.
              const float x = clicks (i) + 0.5f * sine (150.0, i) + 0.3f * noise (0, i);
              return channel == 0 ? x : -x;
          },
          0 },
        { "a low tone on the left, clicks and a high tone on the right",
          [clicks] (int32_t channel, int32_t i)
          { return channel == 0 ? 0.1f * sine (120.0, i) : clicks (i) + 0.01f * sine (7000.0, i); },
          5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto stereo = preparedEngine();
        auto average = preparedEngine();
        Signal stereoSignal (24000, true, c.sample);
        // The sum is rounded once and halving it is exact at these levels, so the averaged signal
        // can match the engine's own average to the last bit.
        Signal averageSignal (24000, false,
                              [&c] (int32_t, int32_t i) { return (c.sample (0, i) + c.sample (1, i)) * 0.5f; });
        feed (*stereo, stereoSignal, 512);
        feed (*average, averageSignal, 512);
        const auto frames = takeFrames (*stereo);
        const auto expected = takeFrames (*average);
        ASSERT_EQ (frames.size(), 10u);
        ASSERT_EQ (expected.size(), 10u);
        int onsets = 0;
        for (std::size_t f = 0; f < frames.size(); ++f)
        {
            SCOPED_TRACE (f);
            for (std::size_t band = 0; band < kNumBands; ++band)
                EXPECT_TRUE (same (frames[f].bandRms[band], expected[f].bandRms[band])) << "band " << band;
            EXPECT_EQ (frames[f].transients, expected[f].transients);
            onsets += frames[f].transients;
            // In the first case a 0.9 click on the right averages to 0.45, and between clicks the
            // noise is likewise twice as strong in its own channel as in the average.
            EXPECT_GT (frames[f].peak, expected[f].peak) << "the level figures still see the channels themselves";
        }
        EXPECT_EQ (onsets, c.onsets);
        float bandSum = 0.0f;
        // Frame 5 spans samples 12000 to 14399, where no click falls, so its band levels come
        // mainly from the steady noise or tones.
        for (float level : frames[5].bandRms)
            bandSum += level;
        if (c.onsets == 0)
        {
            EXPECT_FLOAT_EQ (bandSum, 0.0f) << "the cancelled average leaves the bands silent";
        }
        else
        {
            EXPECT_GT (bandSum, 1e-3f);
        }
    }
}

TEST (LearnEngineFeed, ASineGivesItsRmsPeakKWeightedLevelAndBandLevels)
{
    auto engine = preparedEngine();
    Signal signal (48000, true, [] (int32_t, int32_t i) { return sine (1000.0, i); });
    feed (*engine, signal, 480);
    const auto frames = takeFrames (*engine);
    ASSERT_EQ (frames.size(), 20u);

    // The two weighting sections run in series, so their gains multiply. The product is about 0.44
    // dB at 1 kHz, a factor near 1.052, which lifts the sine's 0.7071 to about 0.744.
    const double kGain =
        sectionMagnitude (engine->kShelf, 1000.0, 48000.0) * sectionMagnitude (engine->kHighPass, 1000.0, 48000.0);
    EXPECT_NEAR (20.0 * std::log10 (kGain), 0.438, 0.002);
    // Expected gains are computed from the engine's own coefficients. The lowest band has only a
    // low-pass and the highest only a high-pass; those between pass through both. The fixed index
    // 5 for the last band holds for six bands.
    std::array<double, kNumBands> bandGain {};
    bandGain[0] = sectionMagnitude (engine->bandBank.lowPass[0], 1000.0, 48000.0);
    for (std::size_t b = 1; b + 1 < kNumBands; ++b)
        bandGain[b] = sectionMagnitude (engine->bandBank.highPass[b], 1000.0, 48000.0)
                      * sectionMagnitude (engine->bandBank.lowPass[b], 1000.0, 48000.0);
    bandGain[5] = sectionMagnitude (engine->bandBank.highPass[5], 1000.0, 48000.0);

    EXPECT_EQ (frames[0].transients, 1) << "the tone's onset";
    // Frame 0 is left out because the filters start from rest and are still settling. Each later
    // frame holds 50 whole periods of 48 samples, so the rms has no error from a cut period and a
    // crest falls in each one.
    for (std::size_t f = 1; f < frames.size(); ++f)
    {
        SCOPED_TRACE (f);
        const auto& frame = frames[f];
        EXPECT_NEAR (frame.peak, 1.0f, 1e-6f);
        EXPECT_NEAR (frame.rms, std::sqrt (0.5), 1e-5);
        EXPECT_NEAR (frame.kRms, std::sqrt (0.5) * kGain, 1e-4);
        for (std::size_t b = 0; b < kNumBands; ++b)
            EXPECT_NEAR (frame.bandRms[b], std::sqrt (0.5) * bandGain[b], 2e-4) << "band " << b;
        if (f >= 6) // once the 250 ms envelope has caught up with the tone
        {
            EXPECT_EQ (frame.transients, 0);
        }
    }
    EXPECT_GT (frames[5].bandRms[3], 0.5f) << "1 kHz sits in the 800 - 2500 Hz band";
}

TEST (LearnEngineFeed, CountsOneTransientPerFrameThatHoldsAClick)
{
    auto engine = preparedEngine();
    // A click every 100 ms: frames 0, 2, 4, ... hold one each.
    Signal signal (48000, true, [] (int32_t, int32_t i) { return i % 4800 == 100 ? 1.0f : 0.0f; });
    // 4800 samples are two frames, so ten clicks land in the even frames at offset 100. The odd
    // frames must stay at zero: a click's ringing may not count as a second onset.
    feed (*engine, signal, 256);
    const auto frames = takeFrames (*engine);
    ASSERT_EQ (frames.size(), 20u);
    for (std::size_t f = 0; f < frames.size(); ++f)
        EXPECT_EQ (frames[f].transients, f % 2 == 0 ? 1 : 0) << "frame " << f;
}

TEST (LearnEngineFeed, SilenceGivesAllZeroFrames)
{
    auto engine = preparedEngine();
    Signal signal (9600, true, [] (int32_t, int32_t) { return 0.0f; });
    feed (*engine, signal, 512);
    // Compared bit for bit with a default frame, so a negative zero or a tiny filter residue would
    // fail. The default readings passed by feed are part of the comparison.
    for (const auto& frame : takeFrames (*engine))
        EXPECT_TRUE (sameFrame (frame, AnalysisFrame {}));
}

TEST (LearnEngineFeed, FinishesAFrameInTheBlockThatHoldsEveryFrameLengthThSample)
{
    struct Row
    {
        double rate;
        int32_t blockLength;
    };
    const Row rows[] = { { 48000.0, 512 }, { 48000.0, 4096 }, { 44100.0, 1000 }, { 96000.0, 64 }, { 22050.0, 7 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (::testing::Message() << row.rate << " Hz, blocks of " << row.blockLength);
        auto engine = preparedEngine (row.rate);
        // Read from the engine because 50 ms is not a whole number of samples at each rate: at
        // 22050 Hz it would be 1102.5.
        const int32_t frameLength = engine->frameLength;
        Signal signal (row.blockLength, true, [] (int32_t channel, int32_t i) { return noise (channel, i); });
        int64_t fed = 0;
        for (int block = 0; block < 200; ++block)
        {
            engine->accumulate (signal.view (0, row.blockLength), {});
            fed += row.blockLength;
            // Nothing is popped here, so the count is capped at the capacity. Blocks of 4096 come
            // closest, with 819200 samples giving 341 frames.
            ASSERT_EQ (engine->frameFifo.writeCount.load(),
                       static_cast<uint32_t> (std::min<int64_t> (fed / frameLength, 512)));
        }
        // What remains after the last whole frame: 200 blocks of 512 are 102400 samples, which is
        // 42 frames and 1600 samples.
        EXPECT_EQ (engine->accumulator.samples, static_cast<int32_t> (fed % frameLength));
    }
}

TEST (LearnEngineFeed, RandomBlockSplitsGiveTheSameFramesAsOneBlock)
{
    // Held constant on purpose, since the weights follow the block lengths and these differ
    // between splits. The values and their squares are exact in binary, so the averages can agree
    // to the last bit.
    const MeterSnapshot readings { 1.5f, 0.25f, 0.75f, 0.5f };
    auto whole = preparedEngine();
    Signal signal (30000, true,
                   [] (int32_t channel, int32_t i) { return noise (channel, i) + 0.3f * sine (2000.0, i); });
    whole->accumulate (signal.view (0, signal.length()), readings);
    const auto expected = takeFrames (*whole);
    // 30000 samples are twelve and a half frames; the half stays in the accumulator and is not
    // queued.
    ASSERT_EQ (expected.size(), 12u);

    uint32_t u = 77;
    for (int trial = 0; trial < 4; ++trial)
    {
        SCOPED_TRACE (trial);
        auto split = preparedEngine();
        for (int32_t start = 0; start < signal.length();)
        {
            // Lengths run from 1 to 3000, so some blocks are shorter than a frame and some can
            // finish one and start another. The state carries over between trials, so each trial
            // cuts the signal differently.
            u = u * 1664525u + 1013904223u;
            const auto length = std::min (static_cast<int32_t> (1u + (u >> 8) % 3000u), signal.length() - start);
            split->accumulate (signal.view (start, length), readings);
            start += length;
        }
        const auto frames = takeFrames (*split);
        ASSERT_EQ (frames.size(), expected.size());
        for (std::size_t f = 0; f < frames.size(); ++f)
            EXPECT_TRUE (sameFrame (frames[f], expected[f])) << "frame " << f;
    }
}

// A block's readings count towards the frame in which the block began, weighted by its whole
// length; a frame in which no block began takes the readings of the block that finishes it.
TEST (LearnEngineFeed, AveragesTheChainsReadingsOverTheBlocksThatBeganInTheFrame)
{
    struct Block
    {
        int32_t length;
        MeterSnapshot readings;
    };
    struct Case
    {
        const char* name;
        std::vector<Block> blocks;
        std::vector<MeterSnapshot> expected; // limGr, chrGr, outPeak, outRms of each frame
    };
    // Rms values are combined through their squares, weighted by block length. For 0.5 over 1000
    // samples and 0.25 over 1400 this is (250 + 87.5) / 2400 = 0.140625, whose root is 0.375; a
    // plain average of the levels would give about 0.354.
    const auto powerMean = [] (double a, int32_t na, double b, int32_t nb)
    { return static_cast<float> (std::sqrt ((a * a * na + b * b * nb) / (na + nb))); };
    // In the second case blocks begin at 0, 2000 and 4000. The first two begin in frame 0, so its
    // gain reading is (1 + 3) / 2 = 2 although most of the second block lies in frame 1; the third
    // is the only one to begin in frame 1, which reads 5.
    const Case cases[] = {
        { "two blocks fill one frame",
          { { 1000, { 2.0f, 1.0f, 0.5f, 0.5f } }, { 1400, { 4.0f, 3.0f, 0.9f, 0.25f } } },
          { { (2.0f * 1000 + 4.0f * 1400) / 2400, (1.0f * 1000 + 3.0f * 1400) / 2400, 0.9f,
              powerMean (0.5, 1000, 0.25, 1400) } } },
        { "a block running into the next frame counts whole in its own",
          { { 2000, { 1.0f, 0.0f, 0.1f, 0.1f } },
            { 2000, { 3.0f, 0.0f, 0.3f, 0.3f } },
            { 2000, { 5.0f, 0.0f, 0.2f, 0.2f } } },
          { { 2.0f, 0.0f, 0.3f, powerMean (0.1, 2000, 0.3, 2000) }, { 5.0f, 0.0f, 0.2f, 0.2f } } },
        { "long blocks finish frames in which no block began",
          { { 4096, { 1.0f, 6.0f, 0.1f, 0.1f } },
            { 4096, { 2.0f, 7.0f, 0.2f, 0.2f } },
            { 4096, { 3.0f, 8.0f, 0.3f, 0.3f } } },
          { { 1.0f, 6.0f, 0.1f, 0.1f },
            { 2.0f, 7.0f, 0.2f, 0.2f },
            { 2.0f, 7.0f, 0.2f, 0.2f }, // no block began in 4800 ... 7199
            { 3.0f, 8.0f, 0.3f, 0.3f },
            { 3.0f, 8.0f, 0.3f, 0.3f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = preparedEngine();
        Signal signal (5000, true, [] (int32_t channel, int32_t i) { return noise (channel, i); });
        for (const auto& block : c.blocks)
        {
            // The audio only moves the frame boundaries along; the checks below look at the
            // readings alone.
            Signal audio (block.length, true, [] (int32_t channel, int32_t i) { return noise (channel, i); });
            engine->accumulate (audio.view (0, block.length), block.readings);
        }
        const auto frames = takeFrames (*engine);
        ASSERT_EQ (frames.size(), c.expected.size());
        for (std::size_t f = 0; f < frames.size(); ++f)
        {
            SCOPED_TRACE (f);
            EXPECT_FLOAT_EQ (frames[f].limGr, c.expected[f].limGr);
            EXPECT_FLOAT_EQ (frames[f].chrGr, c.expected[f].chrGr);
            EXPECT_FLOAT_EQ (frames[f].outPeak, c.expected[f].outPeak);
            EXPECT_FLOAT_EQ (frames[f].outRms, c.expected[f].outRms);
        }
    }
}

TEST (LearnEngineFeed, AFullQueueDropsTheFrameAndStillStartsTheNextOneClean)
{
    auto engine = preparedEngine();
    // 520 frames meet a queue of 512, so the last eight are dropped. The length is a whole number
    // of frames, which is why the accumulator must end at zero.
    Signal loud (2400 * 520, true, [] (int32_t, int32_t i) { return i % 2 == 0 ? 0.8f : -0.8f; });
    feed (*engine, loud, 4096);
    EXPECT_EQ (engine->frameFifo.size(), 512u);
    EXPECT_EQ (engine->accumulator.samples, 0) << "the dropped frames were cleared as usual";

    // Makes room again; without this the quiet frame would be refused too.
    EXPECT_EQ (engine->drainFrames (keepAll), 512);
    Signal quiet (2400, true, [] (int32_t, int32_t i) { return i % 2 == 0 ? 0.1f : -0.1f; });
    feed (*engine, quiet, 512);
    const auto frames = takeFrames (*engine);
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_FLOAT_EQ (frames[0].peak, 0.1f);
    EXPECT_FLOAT_EQ (frames[0].rms, 0.1f) << "no energy of a dropped frame leaks into the next";
    // 512 loud frames plus the quiet one. The eight dropped frames do not advance the counter.
    EXPECT_EQ (engine->frameFifo.writeCount.load(), 513u);
}

TEST (LearnEngineFeed, DrainKeepsOnlyTheFramesTheFilterAccepts)
{
    auto engine = preparedEngine();
    // Frames alternate between 0.5 and 0.05 in level.
    Signal signal (2400 * 6, true, [] (int32_t, int32_t i) { return (i / 2400) % 2 == 0 ? 0.5f : 0.05f; });
    // Frames 0, 2 and 4 have a peak of 0.5 and pass the filter; 1, 3 and 5 have 0.05 and are
    // discarded. Rejected frames leave the queue as well.
    feed (*engine, signal, 1024);
    const auto loudOnly = [] (const AnalysisFrame& frame) { return frame.peak > 0.1f; };
    EXPECT_EQ (engine->drainFrames (loudOnly), 3);
    EXPECT_EQ (engine->history.count, 3);
    EXPECT_DOUBLE_EQ (engine->keptSeconds(), 3 * 0.05);
    EXPECT_EQ (engine->frameFifo.size(), 0u);

    feed (*engine, signal, 1024);
    // The six new frames are removed from the queue, while the three already in the history stay.
    EXPECT_EQ (engine->drainFrames (nullptr), 0) << "no filter discards everything";
    EXPECT_EQ (engine->history.count, 3);
    EXPECT_EQ (engine->frameFifo.size(), 0u);
}

// ---- Restarting the analysis: the clear is handed to the audio thread. ----

TEST (LearnEngineClear, TheFirstFrameAfterAClearStartsFromAFreshFeedState)
{
    auto engine = preparedEngine();
    Signal before (3000, true,
                   [] (int32_t channel, int32_t i) { return 0.9f * noise (channel, i) + sine (3000.0, i); });
    feed (*engine, before, 512); // one frame queued, 600 samples and ringing filters left over
    ASSERT_EQ (engine->frameFifo.size(), 1u);
    engine->drainFrames (keepAll);
    ASSERT_EQ (engine->history.count, 1);

    // The history and the queue are empty as soon as this returns. The 600 leftover samples and
    // the ringing filters belong to the feeding side and are dealt with when the next block
    // arrives.
    engine->clearAnalysis();
    EXPECT_EQ (engine->history.count, 0);
    EXPECT_DOUBLE_EQ (engine->keptSeconds(), 0.0);
    EXPECT_EQ (engine->frameFifo.size(), 0u);

    // Exactly two frames long. Were the 600 old samples still counted, the first frame would end
    // after 1800 new ones and match nothing in the reference.
    Signal after (4800, true,
                  [] (int32_t channel, int32_t i) { return 0.2f * noise (channel + 5, i) + 0.1f * sine (200.0, i); });
    feed (*engine, after, 700);
    ASSERT_EQ (engine->drainFrames (keepAll), 2);

    auto fresh = preparedEngine();
    feed (*fresh, after, 700);
    const auto expected = takeFrames (*fresh);
    ASSERT_EQ (expected.size(), 2u);
    // Equality with an engine that never saw the earlier signal shows that filter and detector
    // state restarted too, not just the sample count. Held frame 0 is the oldest.
    for (int32_t k = 0; k < 2; ++k)
        EXPECT_TRUE (sameFrame (engine->history.heldFrame (k), expected[static_cast<std::size_t> (k)]))
            << "frame " << k;
}

TEST (LearnEngineClear, PreparationRestartsTheAnalysisAndSettlesAPendingClear)
{
    auto engine = preparedEngine (44100.0);
    Signal signal (5000, true, [] (int32_t channel, int32_t i) { return noise (channel, i); });
    feed (*engine, signal, 512);
    engine->drainFrames (keepAll);
    feed (*engine, signal, 512);
    engine->clearAnalysis();
    feed (*engine, signal, 300); // leaves a partial frame and queued frames
    ASSERT_GT (engine->frameFifo.size(), 0u);

    // The new rate changes the frame length from 2205 to 2400 samples, so a partial frame from
    // before cannot be continued and has to go along with the queued ones.
    engine->prepare (48000.0);
    EXPECT_EQ (engine->frameFifo.size(), 0u);
    EXPECT_EQ (engine->history.count, 0);
    EXPECT_DOUBLE_EQ (engine->keptSeconds(), 0.0);
    EXPECT_EQ (engine->accumulator.samples, 0);

    Signal next (2400, true, [] (int32_t channel, int32_t i) { return noise (channel + 9, i); });
    feed (*engine, next, 512);
    auto fresh = preparedEngine (48000.0);
    feed (*fresh, next, 512);
    EXPECT_EQ (engine->drainFrames (keepAll), 1) << "frames after a preparation belong to the current analysis";
    const auto expected = takeFrames (*fresh);
    ASSERT_EQ (expected.size(), 1u);
    EXPECT_TRUE (sameFrame (engine->history.heldFrame (0), expected[0]));
}

// A clear that arrives while a long block is being fed: what that block still finishes belongs to
// the old analysis and never reaches the history; the next block starts the new one cleanly.
TEST (LearnEngineClear, FramesFinishedByABlockInFlightDuringAClearAreDiscarded)
{
    constexpr double rate = 8000.0;
    constexpr int32_t frameLength = 400;
    constexpr int32_t longBlock = frameLength * 60; // three seconds in one block
    // 60 frames are far below the queue's capacity, so none is missing merely because the queue
    // was full.
    Signal old (longBlock, true, [] (int32_t channel, int32_t i) { return 0.7f * noise (channel, i); });
    Signal next (frameLength * 3, true, [] (int32_t channel, int32_t i) { return 0.3f * noise (channel + 3, i); });
    auto reference = preparedEngine (rate);
    ASSERT_EQ (reference->frameLength, frameLength);
    feed (*reference, next, frameLength);
    const auto expected = takeFrames (*reference);
    ASSERT_EQ (expected.size(), 3u);

    bool clearedInFlight = false;
    // Whether the clear meets the running block is up to the scheduler, so the attempt is repeated
    // with a new engine until it does, at most 50 times.
    for (int attempt = 0; attempt < 50 && ! clearedInFlight; ++attempt)
    {
        auto engine = preparedEngine (rate);
        std::atomic<bool> feeding { false };
        std::atomic<bool> finished { false };
        std::thread audio (
            [&]
            {
                feeding.store (true, std::memory_order_release);
                engine->accumulate (old.view (0, longBlock), {});
                finished.store (true, std::memory_order_release);
            });

        // A queued frame shows that accumulate is already at work on the block; the flag alone
        // would only show that the thread had started.
        while (! feeding.load (std::memory_order_acquire) || engine->frameFifo.size() == 0)
            std::this_thread::yield();
        engine->clearAnalysis();
        // Read after the clear. If the flag is already set, the block may have ended before the
        // clear, and this attempt says nothing about the overlap.
        clearedInFlight = ! finished.load (std::memory_order_acquire);
        audio.join();
        if (! clearedInFlight)
            continue;

        // keepAll would accept any frame, so a count of zero means drainFrames itself turned away
        // what the old block finished after the clear.
        EXPECT_EQ (engine->drainFrames (keepAll), 0);
        EXPECT_EQ (engine->history.count, 0);

        // Joined at once, so nothing overlaps here. It only keeps feeding on a thread other than
        // the one that clears and drains.
        std::thread audioAgain ([&] { feed (*engine, next, frameLength); });
        audioAgain.join();
        ASSERT_EQ (engine->drainFrames (keepAll), 3);
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_TRUE (sameFrame (engine->history.heldFrame (k), expected[static_cast<std::size_t> (k)]))
                << "frame " << k;
    }
    // On a heavily loaded machine the block may finish before the clear every time: nothing was
    // shown then, which is not a failure of the hand-off.
    if (! clearedInFlight)
        GTEST_SKIP() << "the clear never met the block in flight";
}

// Clears, drains and analyses on the message thread while the audio thread feeds without pause:
// every frame that arrives is whole (a constant-magnitude input gives rms equal to peak).
TEST (LearnEngineClear, RepeatedClearsWhileFeedingNeverYieldAHalfClearedFrame)
{
    auto engine = preparedEngine (8000.0);
    Signal block (512, true, [] (int32_t, int32_t i) { return i % 2 == 0 ? 0.5f : -0.5f; });
    std::atomic<bool> done { false };
    std::thread audio (
        [&]
        {
            // 400 blocks of 512 are 204800 samples, at most 512 frames of 400. That is the queue's
            // capacity, so no frame is lost to a full queue however slowly the other side drains.
            for (int b = 0; b < 400; ++b)
                engine->accumulate (block.view (0, 512), { 1.0f, 2.0f, 0.5f, 0.25f });
            done.store (true, std::memory_order_release);
        });

    int kept = 0;
    int clears = 0;
    bool whole = true;
    // The flag is tested before the size, so a size of zero after it is final. The loop runs at
    // least once, since nothing is drained before it, and round 0 already clears.
    for (int round = 0; ! done.load (std::memory_order_acquire) || engine->frameFifo.size() > 0; ++round)
    {
        if (round % 3 == 0)
        {
            engine->clearAnalysis();
            ++clears;
        }
        kept += engine->drainFrames (keepAll);
        for (int32_t k = 0; k < engine->history.count; ++k)
        {
            const auto& frame = engine->history.heldFrame (k);
            // Exact comparison works because 0.5, 1.0, 0.25 and their squares sum without
            // rounding. A frame whose sums were cleared but not its sample count, or the reverse,
            // would miss one of these values.
            whole = whole && same (frame.peak, 0.5f) && same (frame.rms, 0.5f) && same (frame.limGr, 1.0f)
                    && same (frame.outRms, 0.25f);
        }
        const auto analysis = engine->analyse();
        // Nothing else changes the history between the two calls, so the analysis cannot have used
        // more frames than it holds.
        whole = whole && analysis.frameCount <= engine->history.count;
        std::this_thread::yield();
    }
    audio.join();
    EXPECT_TRUE (whole);
    EXPECT_GT (clears, 0);
}

// A host that prepares on its own thread (which also runs the blocks) while the message thread
// drains and analyses: the history is resized under the reader without either seeing the other
// half-done. Every rate below gives the history a larger size than the one before.
TEST (LearnEngineClear, PreparationOnAnotherThreadIsSafeAgainstDrainAndAnalysis)
{
    auto engine = preparedEngine (1.0);
    const double rates[] = { 1.0, 2.0, 4.0, 8.0, 12.0, 16.0, 20.0, 25.0, 29.9, 2.0, 8000.0 };
    std::atomic<bool> done { false };
    std::thread host (
        [&]
        {
            Signal block (64, true, [] (int32_t channel, int32_t i) { return 0.5f * noise (channel, i); });
            for (double rate : rates)
            {
                engine->prepare (rate);
                // Runs on the same thread as prepare, so those two never overlap; the overlap
                // under test is with draining and analysis on the other thread.
                for (int b = 0; b < 3; ++b)
                    engine->accumulate (block.view (0, 64), {});
            }
            done.store (true, std::memory_order_release);
        });

    bool sane = true;
    while (! done.load (std::memory_order_acquire))
    {
        engine->drainFrames (keepAll);
        const auto analysis = engine->analyse();
        // The limit has to hold for whichever rate is current when this thread looks, so it is
        // wider than the 900 frames expected at the end.
        sane = sane && analysis.frameCount >= 0 && analysis.frameCount <= 1350 && std::isfinite (analysis.confidence);
        sane = sane && engine->keptSeconds() >= 0.0;
        std::this_thread::sleep_for (std::chrono::microseconds (50)); // a timer's pace, not a spin
    }
    host.join();
    EXPECT_TRUE (sane);
    // Read after join, when the last rate, 8000 Hz, is in force: 900 frames of 50 ms hold 45
    // seconds.
    EXPECT_EQ (engine->history.capacity, 900);
}
} // namespace
