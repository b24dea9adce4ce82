#include "dsp/VantorChain.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using vantor::ChainParams;
using vantor::ChainSpec;
using vantor::VantorChain;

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
    EXPECT_FLOAT_EQ (chain->inputGain.gain.current, std::pow (10.0f, 0.05f * 3.0f));
    EXPECT_FLOAT_EQ (chain->highTone.ramp.current, 4.0f);
    EXPECT_FLOAT_EQ (chain->outputGain.gain.current, std::pow (10.0f, 0.05f * -1.0f));
    EXPECT_FLOAT_EQ (chain->drive.getDrive(), 1.5f);
}

TEST_F (Chain, UnchangedSettingsStartNoRampAndAChangedBandRampsAlone)
{
    chain->setParams (params);
    EXPECT_FALSE (anyRampRunning());

    auto changed = params;
    changed.midDb = -3.0f;
    chain->setParams (changed);
    EXPECT_TRUE (chain->midTone.ramp.isRamping());
    EXPECT_EQ (chain->midTone.ramp.remaining, 1440); // 30 ms at 48 kHz
    EXPECT_FALSE (chain->lowTone.ramp.isRamping());
    EXPECT_FALSE (chain->highTone.ramp.isRamping());
    EXPECT_FALSE (chain->inputGain.gain.isRamping());
}

TEST_F (Chain, ClampsTheCharacterDriveToItsRange)
{
    const std::pair<float, float> cases[] { { 2.5f, 2.0f }, { -0.1f, 0.0f }, { 0.7f, 0.7f } };
    for (const auto& [in, out] : cases)
    {
        auto p = params;
        p.drive = in;
        chain->setParams (p);
        EXPECT_FLOAT_EQ (chain->characterDrive, out) << in;
    }
}

TEST_F (Chain, AnEmptyViewChangesNothing)
{
    auto changed = params;
    changed.lowDb = 5.0f;
    chain->setParams (changed);
    const auto rampBefore = chain->lowTone.ramp.remaining;

    std::vector<float> left (16, 0.5f), right (16, 0.5f);
    float* channels[] { left.data(), right.data() };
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
    chain->reset();

    std::vector<float> left (256, 0.25f), right (256, -0.125f);
    float* channels[] { left.data(), right.data() };
    chain->process ({ channels, 2, 256 });
    EXPECT_FLOAT_EQ (chain->meters.inPeak[0].load(), 0.25f);
    EXPECT_FLOAT_EQ (chain->meters.inPeak[1].load(), 0.125f);
}

struct LatencyCase
{
    double rate;
    int latency;
};

TEST (ChainLatency, IsTheLookaheadPlusTwoRoundTripsAtEveryRate)
{
    const LatencyCase cases[] { { 44100.0, 214 }, { 48000.0, 230 }, { 88200.0, 391 }, { 96000.0, 422 }, { 192000.0, 806 } };
    auto chain = std::make_unique<VantorChain>();
    for (const auto& c : cases)
    {
        chain->prepare (ChainSpec { c.rate, 128, 2 });
        EXPECT_EQ (chain->getLatency(), c.latency) << c.rate;
        EXPECT_EQ (chain->limiter.getLookahead() + 38, c.latency) << c.rate;
    }
}
} // namespace
