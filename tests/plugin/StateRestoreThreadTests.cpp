#include "AudioThreadProbe.h"
#include "PluginProcessor.h"
#include "StateFixtures.h"
#include "TestAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using vantor::learn::kIdle;
using vantor::learn::kLearned;

void restoreOn (std::thread::id& restoringThread, VantorAudioProcessor& processor, const juce::MemoryBlock& block)
{
    std::thread host (
        [&]
        {
            restoringThread = std::this_thread::get_id();
            processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        });
    host.join();
}

std::unique_ptr<juce::XmlElement> savedLearn (VantorAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    if (xml == nullptr || xml->getChildByName ("LEARN") == nullptr)
        return {};
    return std::make_unique<juce::XmlElement> (*xml->getChildByName ("LEARN"));
}

// A host's restore off the message thread sets the parameters at once; the assistant, which only
// the message thread may reset, follows at its next step, and a save in between already writes it.
TEST (StateRestoreThreads, ARestoreOnAnotherThreadReachesTheAssistantAtTheNextServiceStep)
{
    VantorAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.startLearn();
    std::thread::id restoringThread;
    restoreOn (restoringThread, processor, vantor::test::stateFixture ("v3.bin"));
    ASSERT_NE (restoringThread, std::this_thread::get_id());

    EXPECT_FLOAT_EQ (processor.rawParams[0]->load(), -2.5f);
    EXPECT_EQ (processor.learnPass.learnState.load(), vantor::learn::kListening); // not yet reached

    const auto learn = savedLearn (processor);
    ASSERT_NE (learn, nullptr);
    EXPECT_EQ (learn->getIntAttribute ("state"), 0);
    EXPECT_DOUBLE_EQ (learn->getDoubleAttribute ("confidence"), static_cast<double> (0.4f));
    EXPECT_DOUBLE_EQ (learn->getDoubleAttribute ("revCharacter"), 80.0);

    processor.serviceLearn();
    auto& pass = processor.learnPass;
    EXPECT_EQ (pass.learnState.load(), kIdle);
    EXPECT_FALSE (processor.learnEngine.collecting.load());
    EXPECT_FLOAT_EQ (pass.learnConfidence.load(), 0.4f);
    ASSERT_TRUE (pass.hasRevert.load());
    EXPECT_FLOAT_EQ (pass.revertTargets.load().character, 80.0f);
}

// A command given before the timer's next step acts on the restored assistant, not the old one.
TEST (StateRestoreThreads, ACommandAfterAnOffThreadRestoreSeesTheRestoredAssistant)
{
    VantorAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    std::thread::id restoringThread;
    restoreOn (restoringThread, processor, vantor::test::stateFixture ("v3.bin"));
    processor.startLearn(); // the pending reset must not undo this start
    processor.serviceLearn();
    EXPECT_EQ (processor.learnPass.learnState.load(), vantor::learn::kListening);
    EXPECT_TRUE (processor.learnEngine.collecting.load());
    EXPECT_TRUE (processor.learnPass.hasRevert.load());
}

// Restores on a host thread while the message thread steps a collecting pass and the audio thread
// feeds it: nothing tears, the audio stays finite, and the last restore is what remains. A start
// given after a restore rightly outlives it, so the last restore waits until the message thread
// gives no more commands; it still races the timer's steps and the audio.
TEST (StateRestoreThreads, RestoresRacingTheLearnTimerAndTheAudioLeaveTheLastRestoredState)
{
    VantorAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.startLearn();
    const juce::MemoryBlock blocks[] { vantor::test::stateFixture ("v5.bin"), vantor::test::stateFixture ("v3.bin") };
    const auto restore = [&processor] (const juce::MemoryBlock& block)
    { processor.setStateInformation (block.getData(), static_cast<int> (block.getSize())); };

    std::atomic<bool> racing { true };
    std::atomic<bool> commandsDone { false };
    std::atomic<bool> restoresDone { false };
    std::atomic<bool> audioDone { false };
    std::atomic<bool> finite { true };
    std::atomic<int> audioLocks { 0 };
    std::thread audio (
        [&]
        {
            auto input = vantor::test::noise (2, 256, 0.5f, 3);
            juce::MidiBuffer midi;
            vantor::test::AudioThreadProbe::Scope probe;
            while (! audioDone.load())
            {
                auto block = input;
                processor.processBlock (block, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block.getNumSamples(); ++i)
                        if (! std::isfinite (block.getSample (c, i)))
                            finite = false;
            }
            audioLocks = vantor::test::AudioThreadProbe::locks.load();
        });
    std::thread host (
        [&]
        {
            for (int i = 0; i < 400; ++i)
                restore (blocks[i % 2]);
            racing = false;
            while (! commandsDone.load())
                std::this_thread::yield();
            restore (blocks[1]);
            restoresDone = true;
        });

    for (int step = 0; racing.load(); ++step)
    {
        processor.serviceLearn();
        if (step % 7 == 0)
            processor.startLearn();
    }
    commandsDone = true;
    while (! restoresDone.load())
        processor.serviceLearn();
    host.join();
    audioDone = true;
    audio.join();

    processor.serviceLearn();
    auto& pass = processor.learnPass;
    EXPECT_TRUE (finite.load());
    EXPECT_EQ (audioLocks.load(), 0);
    EXPECT_EQ (pass.learnState.load(), kIdle); // v3, restored last
    EXPECT_FALSE (processor.learnEngine.collecting.load());
    EXPECT_FLOAT_EQ (pass.learnConfidence.load(), 0.4f);
    EXPECT_TRUE (pass.hasRevert.load());
    EXPECT_FLOAT_EQ (pass.revertTargets.load().high, 3.0f);
}
} // namespace
