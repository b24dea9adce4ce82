#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <random>

// The learn feed inside the callback: while collecting, the input becomes 50 ms frames that
// carry the chain's readings as each block found them, i.e. those of the block before.
namespace
{
struct Readings
{
    float limGr, chrGr, outPeak, outRms;
};

class LearnFeed : public testing::Test
{
protected:
    static constexpr int kBlock = 480; // five blocks to a 2400-sample frame at 48 kHz

    void SetUp() override { processor.prepareToPlay (48000.0, kBlock); }

    Readings current() const
    {
        const auto& m = processor.chain.meters;
        return { m.limGr.load(), m.chrGr.load(), std::max (m.outPeak[0].load(), m.outPeak[1].load()),
                 std::max (m.outRms[0].load(), m.outRms[1].load()) };
    }

    // One second of hot noise, block by block, noting the readings each block starts from.
    std::vector<Readings> feedOneSecond()
    {
        std::mt19937 rng (21);
        std::uniform_real_distribution<float> dist (-0.9f, 0.9f);
        std::vector<Readings> before;
        juce::AudioBuffer<float> block (2, kBlock);
        juce::MidiBuffer midi;
        for (int b = 0; b < 48000 / kBlock; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                    block.setSample (c, i, dist (rng));
            before.push_back (current());
            processor.processBlock (block, midi);
        }
        return before;
    }

    VantorAudioProcessor processor;
};

TEST_F (LearnFeed, ASecondOfAudioGivesTwentyFramesWithThePreviousBlocksReadings)
{
    processor.learnEngine.collecting.store (true);
    const auto before = feedOneSecond();
    ASSERT_EQ (processor.learnEngine.frameFifo.size(), 20u);

    for (size_t k = 0; k < 20; ++k)
    {
        SCOPED_TRACE (k);
        vantor::learn::AnalysisFrame frame;
        uint32_t generation = 0;
        ASSERT_TRUE (processor.learnEngine.frameFifo.pop (frame, generation));

        double limGr = 0.0, chrGr = 0.0, rmsSquares = 0.0;
        float outPeak = 0.0f;
        for (size_t b = 5 * k; b < 5 * k + 5; ++b)
        {
            limGr += before[b].limGr / 5.0;
            chrGr += before[b].chrGr / 5.0;
            rmsSquares += static_cast<double> (before[b].outRms) * before[b].outRms / 5.0;
            outPeak = std::max (outPeak, before[b].outPeak);
        }
        EXPECT_NEAR (frame.limGr, limGr, 1e-5);
        EXPECT_NEAR (frame.chrGr, chrGr, 1e-5);
        EXPECT_NEAR (frame.outRms, std::sqrt (rmsSquares), 1e-5);
        EXPECT_EQ (frame.outPeak, outPeak);
        EXPECT_NEAR (frame.rms, 0.9f / std::sqrt (3.0f), 0.02f); // uniform noise
        EXPECT_LE (frame.peak, 0.9f);
        EXPECT_GT (frame.peak, 0.85f);
    }
    // The first frame starts from the meters of a freshly prepared chain; later ones from real readings.
    EXPECT_GT (before[5].limGr, 0.0f);
}

TEST_F (LearnFeed, TheHostBypassDoesNotStopTheFeed)
{
    auto* bypass = processor.valueTreeState.getParameter ("bypass");
    bypass->setValueNotifyingHost (1.0f);
    processor.learnEngine.collecting.store (true);
    feedOneSecond();
    EXPECT_TRUE (processor.bypassed.load());
    EXPECT_EQ (processor.learnEngine.frameFifo.size(), 20u);
}

TEST_F (LearnFeed, NothingIsFedWhileNotCollecting)
{
    feedOneSecond();
    EXPECT_EQ (processor.learnEngine.frameFifo.size(), 0u);
}

TEST_F (LearnFeed, TheTimerDrainsAudibleFramesIntoTheHistory)
{
    processor.learnEngine.collecting.store (true);
    feedOneSecond();
    processor.serviceLearn();
    EXPECT_EQ (processor.learnEngine.frameFifo.size(), 0u);
    EXPECT_NEAR (processor.learnEngine.keptSeconds(), 1.0, 1e-9);

    // Frames that arrive once collecting has stopped belong to no pass.
    feedOneSecond();
    processor.learnEngine.collecting.store (false);
    processor.serviceLearn();
    EXPECT_EQ (processor.learnEngine.frameFifo.size(), 0u);
    EXPECT_NEAR (processor.learnEngine.keptSeconds(), 1.0, 1e-9);
}

TEST_F (LearnFeed, PreparationRestartsTheAnalysisButKeepsCollecting)
{
    processor.learnEngine.collecting.store (true);
    feedOneSecond();
    processor.serviceLearn();
    processor.prepareToPlay (44100.0, 512);
    EXPECT_EQ (processor.learnEngine.keptSeconds(), 0.0);
    EXPECT_EQ (processor.learnEngine.frameFifo.size(), 0u);
    EXPECT_EQ (processor.learnEngine.frameLength, 2205);
    EXPECT_TRUE (processor.learnEngine.collecting.load());
}
} // namespace
