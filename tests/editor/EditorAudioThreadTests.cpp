#include "AudioThreadProbe.h"
#include "EditorFixture.h"
#include "TestAudio.h"

#include <thread>

// With the editor open and the page fed, the audio callback still takes no lock and allocates
// nothing; the payloads are allocated on the message thread, where the tick runs.
namespace
{
using namespace vantor::test;
using EditorAudioThread = EditorTest;

TEST_F (EditorAudioThread, TheCallbackStaysLockAndAllocationFreeWhileTheTickFeedsThePage)
{
    sendReady();
    recordUntil ([] (const auto& e) { return e.size() >= 3; });
    processor->learnEngine.collecting.store (true); // the learn feed runs on the audio thread too

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    int allocations = -1;
    int locks = -1;
    std::thread audio (
        [&]
        {
            auto input = noise (2, 512, 0.8f, 5);
            juce::MidiBuffer noMidi;
            AudioThreadProbe::Scope scope;
            while (! stop.load())
            {
                for (const int n : { 512, 64, 300 })
                {
                    juce::AudioBuffer<float> block (input.getArrayOfWritePointers(), 2, n);
                    processor->processBlock (block, noMidi);
                }
                blocks.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
            allocations = AudioThreadProbe::allocations.load();
            locks = AudioThreadProbe::locks.load();
        });

    // Page edits and ticks on the message thread meanwhile, so both sides run at once.
    evaluate ("window.__vantorWiggle = setInterval (() => window.__JUCE__.backend.emitEvent ('vantor.param', { id: "
              "'low', value: Math.random() * 4 - 2 }), 5); true");
    const auto events = recordUntil ([] (const auto& e) { return e.size() >= 60; }, 15000);
    stop.store (true);
    audio.join();

    EXPECT_GE (events.size(), 60u);
    EXPECT_GT (blocks.load(), 20);
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
    bool sawParams = false;
    bool sawLiveMeters = false;
    for (const auto& event : events)
    {
        sawParams = sawParams || event.id == "vantor.params";
        sawLiveMeters = sawLiveMeters || (event.id == "vantor.meters" && static_cast<bool> (event.payload["active"]));
    }
    EXPECT_TRUE (sawParams);
    EXPECT_TRUE (sawLiveMeters);
}
} // namespace
