/*
 * Tests the whole processing chain at 48 kHz in blocks of 256: how settings turn into ramps, what
 * the meters read, what reset clears and how much latency is reported. The usual order is prepare,
 * setParams, reset, then process, which overwrites the caller's buffers. A setParams after the
 * reset starts ramps instead of jumping, and several tests depend on that difference. Many checks
 * read the stages and meters directly through the chain's members, so they are tied to its inner
 * layout as well as to its output.
 */
#include "dsp/VantorChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using vantor::ChainParams;
using vantor::ChainSpec;
using vantor::VantorChain;

// Gives each test a freshly prepared chain already standing at params. Tests copy params and
// change one field, so whatever moves afterwards comes from that field.
class Chain : public testing::Test
{
protected:
    void SetUp() override
    {
        chain = std::make_unique<VantorChain>();
        chain->prepare (ChainSpec { 48000.0, 256, 2 });
        chain->setParams (params);
        chain->reset();
    }

    // Covers the two gains and the three tone bands; the character and limiter stages are not
    // looked at.
    bool anyRampRunning() const
    {
        return chain->inputGain.gain.isRamping() || chain->lowTone.ramp.isRamping() || chain->midTone.ramp.isRamping()
               || chain->highTone.ramp.isRamping() || chain->outputGain.gain.isRamping();
    }

    ChainParams params { 3.0f, -2.0f, 1.0f, 4.0f, 1.5f, true, true, 6.0f, -1.0f };
    std::unique_ptr<VantorChain> chain;
};

TEST_F (Chain, StartsAtItsSettingsWithoutRampingAfterPreparation)
{
    EXPECT_FALSE (anyRampRunning());
    // Gains are ramped as linear factors, 3 dB being about 1.413, while the tone bands below are
    // ramped in dB and compare with the setting itself.
    EXPECT_FLOAT_EQ (chain->inputGain.gain.current, std::pow (10.0f, 0.05f * 3.0f));
    EXPECT_FLOAT_EQ (chain->highTone.ramp.current, 4.0f);
    EXPECT_FLOAT_EQ (chain->outputGain.gain.current, std::pow (10.0f, 0.05f * -1.0f));
    EXPECT_FLOAT_EQ (chain->character.drive.getDrive(), 1.5f);
}

TEST_F (Chain, UnchangedSettingsStartNoRampAndAChangedBandRampsAlone)
{
    chain->setParams (params);
    EXPECT_FALSE (anyRampRunning());

    auto changed = params;
    changed.midDb = -3.0f;
    chain->setParams (changed);
    EXPECT_TRUE (chain->midTone.ramp.isRamping());
    // The full count is still there because setParams only starts the ramp; no block has been
    // processed yet.
    EXPECT_EQ (chain->midTone.ramp.remaining, 1440); // 30 ms at 48 kHz
    EXPECT_FALSE (chain->lowTone.ramp.isRamping());
    EXPECT_FALSE (chain->highTone.ramp.isRamping());
    EXPECT_FALSE (chain->inputGain.gain.isRamping());
}

// The range is 0 to 2. The stored value is read right after setParams, so the clamping cannot wait
// for the next block.
TEST_F (Chain, ClampsTheCharacterDriveToItsRange)
{
    const std::pair<float, float> cases[] { { 2.5f, 2.0f }, { -0.1f, 0.0f }, { 0.7f, 0.7f } };
    for (const auto& [in, out] : cases)
    {
        auto p = params;
        p.drive = in;
        chain->setParams (p);
        EXPECT_FLOAT_EQ (chain->character.characterDrive, out) << in;
    }
}

TEST_F (Chain, AnEmptyViewChangesNothing)
{
    auto changed = params;
    // A ramp has to be under way here, or a process call that wrongly advanced it would go
    // unnoticed.
    changed.lowDb = 5.0f;
    chain->setParams (changed);
    const auto rampBefore = chain->lowTone.ramp.remaining;

    std::vector<float> left (16, 0.5f), right (16, 0.5f);
    float* channels[] { left.data(), right.data() };
    // Both ways of being empty are tried: two channels with no samples, then 16 samples with no
    // channels.
    chain->process ({ channels, 2, 0 });
    chain->process ({ channels, 0, 16 });

    EXPECT_EQ (chain->lowTone.ramp.remaining, rampBefore);
    EXPECT_EQ (chain->meters.inPeak[0].load(), 0.0f);
    EXPECT_EQ (left, std::vector<float> (16, 0.5f));
}

TEST_F (Chain, TheInputMeterSeesTheBlockBeforeTheInputGain)
{
    auto loud = params;
    loud.inputGainDb = 12.0f;
    chain->setParams (loud);
    // Puts the gain at its full 12 dB, a factor of about 3.98, from the first sample. A meter
    // placed after the gain would then read about 0.995 instead of 0.25.
    chain->reset();

    std::vector<float> left (256, 0.25f), right (256, -0.125f);
    float* channels[] { left.data(), right.data() };
    chain->process ({ channels, 2, 256 });
    EXPECT_FLOAT_EQ (chain->meters.inPeak[0].load(), 0.25f);
    EXPECT_FLOAT_EQ (chain->meters.inPeak[1].load(), 0.125f);
}

// Switched off or at 0 %, the character stage is a plain 19-sample delay: the chain's output is
// bit for bit that of the same stages run around a delay line.
TEST (ChainCharacter, OffOrAtZeroIsBitExactToTheChainWithoutIt)
{
    constexpr int32_t n = 256;
    constexpr int32_t blocks = 40;
    const auto sample = [] (int32_t c, int32_t i)
    {
        const auto t = static_cast<float> (i);
        return 0.6f * std::sin (0.013f * t + static_cast<float> (c)) + 0.3f * std::sin (0.29f * t);
    };

    for (const bool atZero : { false, true })
    {
        SCOPED_TRACE (atZero ? "at 0 %" : "switched off");
        // Drive 0 with the stage on, or drive 1 with the stage off: each run tests one way of
        // making it neutral, not both together.
        ChainParams p { 2.0f, 1.5f, -2.0f, 3.0f, atZero ? 0.0f : 1.0f, atZero, true, 8.0f, -0.5f };
        auto chain = std::make_unique<VantorChain>();
        chain->prepare (ChainSpec { 48000.0, n, 2 });
        chain->setParams (p);
        chain->reset();

        // The same stages, with a delay line where the character stage stands.
        auto bare = std::make_unique<VantorChain>();
        bare->prepare (ChainSpec { 48000.0, n, 2 });
        bare->setParams (p);
        bare->reset();
        std::vector<float> ring[2] { std::vector<float> (19, 0.0f), std::vector<float> (19, 0.0f) };
        int32_t ringPos = 0;

        std::vector<float> a[2] { std::vector<float> (n), std::vector<float> (n) };
        std::vector<float> b[2] { std::vector<float> (n), std::vector<float> (n) };
        for (int32_t block = 0; block < blocks; ++block)
        {
            // The index runs on over block borders, so both chains get the same continuous signal,
            // with no jump every 256 samples.
            for (int32_t c = 0; c < 2; ++c)
                for (int32_t i = 0; i < n; ++i)
                    a[c][static_cast<size_t> (i)] = b[c][static_cast<size_t> (i)] = sample (c, block * n + i);

            float* ca[] { a[0].data(), a[1].data() };
            chain->process ({ ca, 2, n });

            float* cb[] { b[0].data(), b[1].data() };
            const vantor::AudioView view { cb, 2, n };
            bare->inputGain.process (view);
            bare->lowTone.process (view);
            bare->midTone.process (view);
            bare->highTone.process (view);
            // The swap stores the new sample and takes out the one written 19 steps earlier; the
            // first 19 outputs are the initial zeros. Both channels share ringPos, so it moves
            // once per sample. It must carry over between blocks: after 256 samples it stands at
            // 9, not 0.
            for (int32_t i = 0; i < n; ++i)
            {
                for (int32_t c = 0; c < 2; ++c)
                    std::swap (b[c][static_cast<size_t> (i)], ring[c][static_cast<size_t> (ringPos)]);
                ringPos = (ringPos + 1) % 19;
            }
            bare->limiter.process (view);
            bare->outputGain.process (view);

            // Comparing bytes is stricter than comparing floats, since it also tells 0 from -0.
            for (int32_t c = 0; c < 2; ++c)
                ASSERT_EQ (std::memcmp (a[c].data(), b[c].data(), sizeof (float) * n), 0) << "block " << block;
        }
    }
}

// The ChainMeters tests start from a default ChainParams and change a few fields, so a new default
// here also shifts the levels they rely on.
TEST (ChainTypes, DefaultsAreTheParametersDefaultsAndA48kHzStereoSpec)
{
    const ChainParams p;
    EXPECT_EQ (p.inputGainDb, 0.0f);
    EXPECT_EQ (p.lowDb, 0.0f);
    EXPECT_EQ (p.midDb, 0.0f);
    EXPECT_EQ (p.highDb, 0.0f);
    EXPECT_EQ (p.drive, 1.0f);
    EXPECT_TRUE (p.characterOn);
    EXPECT_TRUE (p.limiterOn);
    EXPECT_EQ (p.limitDriveDb, 5.0f);
    EXPECT_EQ (p.outputGainDb, 0.0f);

    const ChainSpec spec;
    EXPECT_EQ (spec.sampleRate, 48000.0);
    EXPECT_EQ (spec.maxBlock, 512);
    EXPECT_EQ (spec.channels, 2);
}

// What the meters see: the input before any gain, the output after the output gain, the limiter's
// and the character stage's reductions, and activity judged on the input.
class ChainMeters : public testing::Test
{
protected:
    // Builds a new chain on each call, so nothing carries over from an earlier run. The sines
    // continue across blocks, and lastLeft ends up with the processed left channel of the last
    // block.
    void run (const ChainParams& p, float amplitude, int blocks)
    {
        chain = std::make_unique<VantorChain>();
        chain->prepare (ChainSpec { 48000.0, 256, 2 });
        chain->setParams (p);
        chain->reset();
        std::vector<float> left (256), right (256);
        for (int b = 0; b < blocks; ++b)
        {
            for (size_t i = 0; i < 256; ++i)
            {
                const auto t = static_cast<float> (static_cast<size_t> (b) * 256 + i);
                left[i] = amplitude * std::sin (0.07f * t);
                right[i] = amplitude * std::sin (0.05f * t + 1.0f);
            }
            float* channels[] { left.data(), right.data() };
            chain->process ({ channels, 2, 256 });
        }
        lastLeft = left;
    }

    std::unique_ptr<VantorChain> chain;
    std::vector<float> lastLeft;
};

TEST_F (ChainMeters, TheBandsFollowTheCharacterReductionInFixedRatios)
{
    ChainParams hot;
    hot.inputGainDb = 12.0f;
    hot.drive = 2.0f;
    run (hot, 0.7f, 40);
    const float g = chain->character.glue.getGrTotal();
    // Without a real reduction the ratios below would hold trivially as 0 = 0.
    ASSERT_GT (g, 0.5f);
    EXPECT_FLOAT_EQ (chain->meters.bandGr[0].load(), 0.3f * g);
    EXPECT_FLOAT_EQ (chain->meters.bandGr[1].load(), g);
    EXPECT_FLOAT_EQ (chain->meters.bandGr[2].load(), 0.4f * g);
    // The meter holds peaks and falls slowly, so it may stand above the current reduction but not
    // below it.
    EXPECT_GE (chain->meters.chrGr.load(), g);
    EXPECT_GT (chain->meters.limGr.load(), 0.0f);
}

TEST_F (ChainMeters, SwitchingTheCharacterOffZeroesTheBandsAtOnceAndLetsItsReadingFall)
{
    ChainParams hot;
    hot.inputGainDb = 12.0f;
    hot.drive = 2.0f;
    run (hot, 0.7f, 40);
    const float held = chain->meters.chrGr.load();
    // The reading must start well above the 0.213 dB it is about to lose, so that it cannot reach
    // zero within the block.
    ASSERT_GT (held, 1.0f);

    // One more block with the stage off: the bands drop to 0 and the held reading falls
    // 40 dB per second, 256 samples at 48 kHz worth of it.
    auto off = hot;
    off.characterOn = false;
    // No reset follows, because that would clear the held reading whose fall is measured here.
    chain->setParams (off);
    std::vector<float> left (256, 0.1f), right (256, 0.1f);
    float* channels[] { left.data(), right.data() };
    chain->process ({ channels, 2, 256 });
    for (size_t b = 0; b < 3; ++b)
        EXPECT_EQ (chain->meters.bandGr[b].load(), 0.0f);
    EXPECT_NEAR (chain->meters.chrGr.load(), held - 40.0f * 256.0f / 48000.0f, 1e-4f);
}

TEST_F (ChainMeters, TheLimiterReadingAndTheBandsComeFromTheirMeters)
{
    ChainParams hot;
    hot.inputGainDb = 12.0f;
    run (hot, 0.7f, 40);
    EXPECT_GE (chain->meters.limGr.load(), chain->limiter.getBlockGrDb());
    EXPECT_GT (chain->limiter.getBlockGrDb(), 0.5f);
    for (size_t b = 0; b < 3; ++b)
        EXPECT_GT (chain->meters.bands[b].load(), 0.0f) << b;
}

TEST_F (ChainMeters, TheOutputMeterSeesTheOutputGainSoItCanReadAboveTheCeiling)
{
    ChainParams loud;
    loud.inputGainDb = 12.0f;
    loud.outputGainDb = 6.0f;
    run (loud, 0.7f, 40);
    EXPECT_GT (chain->meters.outPeak[0].load(), 1.5f);

    // The peak is also taken from the samples themselves, which shows that the audio really
    // exceeds 1.5 and not just the meter.
    float blockPeak = 0.0f;
    for (const float v : lastLeft)
        blockPeak = std::max (blockPeak, std::abs (v));
    EXPECT_GT (blockPeak, 1.5f);
}

TEST_F (ChainMeters, ActivityIsJudgedOnTheInputBeforeItsGain)
{
    ChainParams quiet;
    quiet.inputGainDb = -24.0f;
    quiet.outputGainDb = -24.0f;
    run (quiet, 0.001f, 4); // -60 dBFS in, far below -70 dBFS out
    EXPECT_TRUE (chain->meters.active.load());
    // 0.0003 is about -70.5 dBFS. The two gains take 48 dB off the input, so the output stays low
    // while the activity flag is still set.
    EXPECT_LT (chain->meters.outPeak[0].load(), 0.0003f);
}

TEST_F (ChainMeters, ResetForgetsEveryStageAndEveryMeter)
{
    ChainParams hot;
    hot.inputGainDb = 12.0f;
    run (hot, 0.7f, 20);
    chain->reset();

    EXPECT_EQ (chain->meters.inPeak[0].load(), 0.0f);
    EXPECT_EQ (chain->meters.outRms[1].load(), 0.0f);
    EXPECT_EQ (chain->meters.limGr.load(), 0.0f);
    EXPECT_EQ (chain->meters.chrGr.load(), 0.0f);
    EXPECT_EQ (chain->meters.bands[2].load(), 0.0f);
    EXPECT_FALSE (chain->meters.active.load());

    // Nothing of the old audio is left in any delay line or filter: silence comes out.
    std::vector<float> left (2048, 0.0f), right (2048, 0.0f);
    float* channels[] { left.data(), right.data() };
    // The silence goes through in eight blocks of 256, the size given to prepare. Together they
    // are far longer than the 230 samples of latency, so leftover audio would have time to come
    // out.
    chain->process ({ channels, 2, 256 });
    for (int k = 1; k < 8; ++k)
    {
        float* more[] { left.data() + 256 * k, right.data() + 256 * k };
        chain->process ({ more, 2, 256 });
    }
    EXPECT_EQ (left, std::vector<float> (2048, 0.0f));
    EXPECT_EQ (right, std::vector<float> (2048, 0.0f));
}

TEST_F (ChainMeters, TheLimiterSwitchReachesTheLimiter)
{
    ChainParams hot;
    hot.inputGainDb = 12.0f;
    hot.limiterOn = false;
    run (hot, 0.7f, 40);
    // Exactly zero, not merely small: a limiter that is off reports no reduction, and the driven
    // signal passes above 1.0.
    EXPECT_EQ (chain->limiter.getBlockGrDb(), 0.0f);
    EXPECT_GT (chain->meters.outPeak[0].load(), 1.0f);
}

struct LatencyCase
{
    double rate;
    int latency;
};

// The lookahead comes to 4 ms rounded to the nearest sample: 176 at 44.1 kHz, and 353 at 88.2 kHz,
// where 352.8 rounds up. The fixed 38 samples are two times 19 and do not grow with the rate. One
// chain is prepared again for each case, so prepare must replace the previous latency completely.
TEST (ChainLatency, IsTheLookaheadPlusTwoRoundTripsAtEveryRate)
{
    const LatencyCase cases[] {
        { 44100.0, 214 }, { 48000.0, 230 }, { 88200.0, 391 }, { 96000.0, 422 }, { 192000.0, 806 }
    };
    auto chain = std::make_unique<VantorChain>();
    for (const auto& c : cases)
    {
        chain->prepare (ChainSpec { c.rate, 128, 2 });
        EXPECT_EQ (chain->getLatency(), c.latency) << c.rate;
        EXPECT_EQ (chain->limiter.getLookahead() + 38, c.latency) << c.rate;
    }
}
} // namespace
