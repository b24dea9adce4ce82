/*
 * Checks that bad numbers do not stay in the audio path: samples and a block through the input
 * guard, then settings and stage state inside a running chain. The chain tests build a chain with
 * preparedChain and push one second of signal through it with runBlocks, whose callback sets the
 * parameters before each block. Processing is in place, so the Signal handed in holds the output
 * afterwards. runBlocks does not call guardInput, which lets the last test feed NaN straight into
 * the stages.
 */
#include "TestSignal.h"
#include "dsp/SignalGuard.h"
#include "dsp/VantorChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace
{
using vantor::AudioView;
using vantor::ChainParams;
using vantor::ChainSpec;
using vantor::VantorChain;
using vantor::test::noiseChannels;
using vantor::test::Signal;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST (SignalGuard, NonFiniteSamplesEnterAsZeroAndHugeOnesAtTheBoundWithTheirSign)
{
    struct Case
    {
        float in;
        float out;
    };
    const Case cases[] {
        { kNaN, 0.0f },
        { kInf, 0.0f },
        { -kInf, 0.0f },
        { 1e12f, vantor::kInputBound },
        { -1e12f, -vantor::kInputBound },
        { std::numeric_limits<float>::max(), vantor::kInputBound },
        { 1000.5f, vantor::kInputBound },
        { vantor::kInputBound, vantor::kInputBound },
        { 999.75f, 999.75f },
        { -0.5f, -0.5f },
        { 1e-40f, 1e-40f }, // a subnormal is a real (if inaudible) sample
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in);
        const float out = vantor::guardSample (c.in);
        EXPECT_EQ (out, c.out);
        // Zero and negative zero compare equal, so the sign bit is checked separately: -kInf has
        // to come out as +0, not -0.
        EXPECT_EQ (std::signbit (out), std::signbit (c.out));
    }
}

TEST (SignalGuard, GuardsEveryChannelOfTheBlockInPlace)
{
    Signal s (2, 4);
    s.channel[0] = { 0.25f, kNaN, 2e9f, -0.25f };
    s.channel[1] = { -kInf, 0.5f, 0.0f, -3e30f };
    vantor::guardInput (s.view (0, 4));
    EXPECT_EQ (s.channel[0], (std::vector<float> { 0.25f, 0.0f, 1000.0f, -0.25f }));
    EXPECT_EQ (s.channel[1], (std::vector<float> { 0.0f, 0.5f, 0.0f, -1000.0f }));
}

// The reset comes after setParams so that the chain starts at the given settings and not on a ramp
// towards them. The 256 given to prepare matches the largest block runBlocks passes.
std::unique_ptr<VantorChain> preparedChain (const ChainParams& params)
{
    auto chain = std::make_unique<VantorChain>();
    chain->prepare (ChainSpec { 48000.0, 256, 2 });
    chain->setParams (params);
    chain->reset();
    return chain;
}

// The last block is shorter when the length is no multiple of 256: 48000 samples make 187 full
// blocks and one of 128. The callback gets the block index and runs before that block is
// processed.
void runBlocks (VantorChain& chain, Signal& s, const std::function<void (int32_t block)>& beforeBlock = {})
{
    for (std::size_t start = 0, block = 0; start < s.length(); start += 256, ++block)
    {
        if (beforeBlock)
            beforeBlock (static_cast<int32_t> (block));
        chain.process (s.view (start, std::min<std::size_t> (256, s.length() - start)));
    }
}

// Whatever the source of the settings, one that is not a number changes nothing: the chain goes
// on exactly as if the setting had never come.
TEST (SignalGuard, ANonFiniteSettingKeepsTheChainAtItsLastFiniteOne)
{
    // Every number here differs from zero and from the ChainParams default, so falling back to
    // either would show against the reference.
    const ChainParams base { 2.0f, -1.5f, 1.0f, 2.5f, 1.2f, true, true, 6.0f, -1.0f };
    struct Case
    {
        const char* name;
        float ChainParams::*field;
    };
    const Case cases[] {
        { "inputGainDb", &ChainParams::inputGainDb },
        { "lowDb", &ChainParams::lowDb },
        { "midDb", &ChainParams::midDb },
        { "highDb", &ChainParams::highDb },
        { "drive", &ChainParams::drive },
        { "limitDriveDb", &ChainParams::limitDriveDb },
        { "outputGainDb", &ChainParams::outputGainDb },
    };

    auto reference = preparedChain (base);
    Signal expected = noiseChannels (2, 48000, 0.3f, 3);
    runBlocks (*reference, expected, [&] (int32_t) { reference->setParams (base); });

    for (const auto& c : cases)
        for (const float bad : { kNaN, kInf, -kInf })
        {
            SCOPED_TRACE (std::string (c.name) + " = " + std::to_string (bad));
            auto chain = preparedChain (base);
            Signal s = noiseChannels (2, 48000, 0.3f, 3);
            runBlocks (*chain, s,
                       [&] (int32_t block)
                       {
                           ChainParams p = base;
                           // Blocks 20 to 59 are samples 5120 to 15359. The finite value returns
                           // afterwards, so the comparison also covers the way out of the bad
                           // stretch.
                           if (block >= 20 && block < 60)
                               p.*c.field = bad;
                           chain->setParams (p);
                       });
            for (int32_t ch = 0; ch < 2; ++ch)
                for (std::size_t i = 0; i < s.length(); ++i)
                    ASSERT_EQ (s.channel[ch][i], expected.channel[ch][i]) << ch << " " << i;
        }
}

// A stage whose recursion has gone non-finite (fed here without the plug-in's input guard)
// starts over by itself instead of staying poisoned for good.
TEST (SignalGuard, AStageWhoseStateWentNonFiniteResetsItselfBetweenBlocks)
{
    const ChainParams params { 0.0f, 3.0f, -2.0f, 2.0f, 1.5f, true, true, 5.0f, 0.0f };
    auto chain = preparedChain (params);
    const int32_t latency = chain->getLatency();

    Signal s = noiseChannels (2, 48000, 0.3f, 5);
    // 4096 is the start of block 16, so that block is NaN throughout, as are the first 44 samples
    // of block 17.
    for (std::size_t i = 4096; i < 4096 + 300; ++i)
        s.channel[0][i] = s.channel[1][i] = kNaN;
    // Index 9000 lies 40 samples into block 35 and hits one channel only, well after the NaN burst
    // has ended.
    s.channel[1][9000] = kInf;
    runBlocks (*chain, s, [&] (int32_t) { chain->setParams (params); });

    // Delay lines and FIR histories flush within the latency; recursive states reset at the end
    // of the block in which they broke.
    const std::size_t clearFrom = 9000 + static_cast<std::size_t> (latency) + 2 * 256;
    for (int32_t ch = 0; ch < 2; ++ch)
        for (std::size_t i = clearFrom; i < s.length(); ++i)
            ASSERT_TRUE (std::isfinite (s.channel[ch][i])) << ch << " " << i;
    EXPECT_TRUE (std::isfinite (chain->meters.outRms[0].load()));
}
} // namespace
