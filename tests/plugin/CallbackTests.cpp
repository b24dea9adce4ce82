/*
 * Plays stimuli through a processor held by the fixture: `run` cuts a long buffer into blocks,
 * hands them to `processBlock` in order and joins the results, while a hook ahead of each block
 * lets a test turn a parameter or read state at an exact sample position. Tests prepare the
 * processor first, because latency, fade step and scratch sizes come from that call. Many checks
 * read the processor's internal bypass, meter and learn fields directly, so renaming or moving
 * those breaks the tests even when the sound is unchanged. Where two renderings must agree, a
 * second processor acts as the reference.
 */
#include "AudioThreadProbe.h"
#include "PluginProcessor.h"
#include "TestAudio.h"

#include <gtest/gtest.h>

#include <cstring>

// The audio callback and the preparation, driven on the processor itself as the wrapper does.
namespace
{
class Callback : public testing::Test
{
protected:
    VantorAudioProcessor processor;
    juce::MidiBuffer midi;

    // Takes the value in the parameter's own unit and normalises it, since the host-facing setter
    // expects 0 to 1.
    void setPlain (VantorAudioProcessor& p, const char* id, float plain)
    {
        auto* param = p.valueTreeState.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }

    static juce::AudioBuffer<float> noise (int channels, int samples, float amplitude, unsigned seed = 3)
    {
        return vantor::test::noise (channels, samples, amplitude, seed);
    }

    // Feeds `input` in blocks of `block` samples, calling `beforeBlock (index)` ahead of each.
    template <typename BeforeBlock>
    juce::AudioBuffer<float> run (VantorAudioProcessor& p, const juce::AudioBuffer<float>& input, int block,
                                  BeforeBlock&& beforeBlock)
    {
        // The output has the input's full length, and its samples land at the index they had on
        // the way in, so a delay shows up as a shift against the input.
        juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples());
        for (int start = 0, index = 0; start < input.getNumSamples(); start += block, ++index)
        {
            // The hook runs before the block is processed, so what it reads is the state left by
            // block index - 1, and what it sets can act from sample index * block onward.
            beforeBlock (index);
            // The last block is cut to what remains: 4000 samples in blocks of 64 give 62 full
            // blocks and one of 32.
            const int n = juce::jmin (block, input.getNumSamples() - start);
            // `processBlock` works in place, so each block gets its own copy and the caller's
            // input stays intact for a second run.
            juce::AudioBuffer<float> piece (input.getNumChannels(), n);
            for (int c = 0; c < input.getNumChannels(); ++c)
                piece.copyFrom (c, 0, input, c, start, n);
            p.processBlock (piece, midi);
            for (int c = 0; c < input.getNumChannels(); ++c)
                output.copyFrom (c, start, piece, c, 0, n);
        }
        return output;
    }

    juce::AudioBuffer<float> run (VantorAudioProcessor& p, const juce::AudioBuffer<float>& input, int block)
    {
        return run (p, input, block, [] (int) {});
    }
};

TEST_F (Callback, PreparationSizesTheBypassPathForTheLatency)
{
    // At 44.1 kHz the delay line holds 215 samples, one more than the latency of 214. The fade
    // step spreads 30 ms over 0.03 * 44100 = 1323 samples.
    processor.prepareToPlay (44100.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), 214);
    for (size_t c = 0; c < 2; ++c)
    {
        EXPECT_EQ (processor.bypass.bypassDelay[c].getSize(), 215);
        EXPECT_EQ (processor.bypass.bypassDelay[c].getBuffer(), std::vector<float> (215, 0.0f));
        EXPECT_EQ (processor.bypass.bypassDelay[c].getWriteIndex(), 0);
        EXPECT_EQ (processor.bypass.dryScratch[c], std::vector<float> (512, 0.0f));
    }
    EXPECT_EQ (processor.bypass.bypassFadeStep, 1.0f / 1323.0f);
    EXPECT_EQ (processor.bypass.bypassFade, 0.0f);
    EXPECT_FALSE (processor.bypassed.load());

    // A host may announce a block size of 0; the scratch then still holds one sample. The step
    // follows the new rate: 0.03 * 48000 = 1440.
    processor.prepareToPlay (48000.0, 0);
    EXPECT_EQ (processor.bypass.bypassFadeStep, 1.0f / 1440.0f);
    EXPECT_EQ (processor.bypass.dryScratch[0].size(), 1u);
}

TEST_F (Callback, TheHostHearsOfTheLatencyOnlyWhenItChanges)
{
    struct LatencyWatcher : juce::AudioProcessorListener
    {
        int changes = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            changes += details.latencyChanged ? 1 : 0;
        }
    } watcher;

    // Three preparations at 48 kHz count as one change, the first, although the block size goes
    // from 256 to 1024: latency follows the sample rate, not the block size. Only the move to 96
    // kHz adds the second.
    processor.addListener (&watcher);
    processor.prepareToPlay (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    processor.prepareToPlay (48000.0, 1024);
    EXPECT_EQ (watcher.changes, 1);
    processor.prepareToPlay (96000.0, 256);
    EXPECT_EQ (watcher.changes, 2);
    EXPECT_EQ (processor.getLatencySamples(), 422);
    // The watcher is a local and dies before the fixture's processor, so it must be unregistered
    // here or the processor would keep a dangling pointer.
    processor.removeListener (&watcher);
}

TEST_F (Callback, AtFortyFourPointOneTheFadeTakesOneSampleMoreThanThirtyMilliseconds)
{
    // 1/1323 summed in single precision falls just short of 1 after 1323 steps.
    processor.prepareToPlay (44100.0, 1);
    // Bypass is switched on after the preparation, so the fade starts from 0; set before it, the
    // fade would already stand at 1.
    setPlain (processor, "bypass", 1.0f);
    juce::AudioBuffer<float> one (2, 1);
    int samples = 0;
    // Blocks of one sample make the loop count the fade exactly. The bound of 2000 ends the test
    // with a failure, not a hang, if the fade never arrives.
    while (processor.bypass.bypassFade < 1.0f && samples < 2000)
    {
        one.clear();
        processor.processBlock (one, midi);
        ++samples;
    }
    EXPECT_EQ (samples, 1324);
}

TEST_F (Callback, AfterReleaseResourcesTheLastPreparationStillServes)
{
    VantorAudioProcessor reference;
    reference.prepareToPlay (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    processor.releaseResources();
    // Both processors get the same input in the same block sizes, so the results can be compared
    // bit for bit, without a tolerance.
    const auto input = noise (2, 2048, 0.4f);
    const auto expected = run (reference, input, 256);
    const auto output = run (processor, input, 256);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (output.getReadPointer (c), expected.getReadPointer (c), 2048 * sizeof (float)), 0);
}

TEST_F (Callback, PreparingWithBypassOnStartsFullyBypassedWithoutAFade)
{
    // The parameter is set ahead of `prepareToPlay`, which takes the fade's starting point from
    // it.
    setPlain (processor, "bypass", 1.0f);
    processor.prepareToPlay (48000.0, 256);
    EXPECT_TRUE (processor.bypassed.load());
    EXPECT_EQ (processor.bypass.bypassFade, 1.0f);

    juce::AudioBuffer<float> input (2, 512);
    input.clear();
    // One impulse per channel with different level and sign: at 48 kHz both must come out 230
    // samples later at their own level, which also shows that the channels are not swapped or
    // mixed.
    input.setSample (0, 0, 0.75f);
    input.setSample (1, 0, -0.5f);
    const auto output = run (processor, input, 256);
    for (int i = 0; i < 512; ++i)
    {
        EXPECT_NEAR (output.getSample (0, i), i == 230 ? 0.75f : 0.0f, 1e-6f) << i;
        EXPECT_NEAR (output.getSample (1, i), i == 230 ? -0.5f : 0.0f, 1e-6f) << i;
    }
}

TEST_F (Callback, TheFadeTurnsBackFromWhereItStands)
{
    processor.prepareToPlay (48000.0, 480);
    const auto input = noise (2, 480 * 4, 0.2f);
    // Bypass goes on ahead of block 1, so that block moves the fade by 480/1440 = 1/3. Turned off
    // ahead of block 2, it needs another 480 samples to fall back, and the 960 samples left are
    // enough to end at exactly 0.
    run (processor, input, 480,
         [&] (int index)
         {
             if (index == 1)
                 setPlain (processor, "bypass", 1.0f);
             if (index == 2)
             {
                 EXPECT_NEAR (processor.bypass.bypassFade, 1.0f / 3.0f, 1e-4f);
                 setPlain (processor, "bypass", 0.0f);
             }
         });
    EXPECT_EQ (processor.bypass.bypassFade, 0.0f);
    EXPECT_FALSE (processor.bypassed.load());
}

TEST_F (Callback, FullyBypassedBlocksFillTheBypassedMeters)
{
    processor.prepareToPlay (48000.0, 480);
    const auto input = noise (2, 480 * 8, 0.5f);
    bool bypassedAtBlock[8] {};
    // The state after a block is read in the hook of the next one. Block 7 has no successor, so
    // its entry is filled once `run` has returned.
    run (processor, input, 480,
         [&] (int index)
         {
             if (index == 1)
                 setPlain (processor, "bypass", 1.0f);
             if (index > 0)
                 bypassedAtBlock[index - 1] = processor.bypassed.load();
         });
    bypassedAtBlock[7] = processor.bypassed.load();

    // Engaged at sample 480, the fade stands at 1 on the 1440th sample: inside block 3 (1440..1919).
    EXPECT_FALSE (bypassedAtBlock[2]);
    EXPECT_TRUE (bypassedAtBlock[3]);
    EXPECT_TRUE (bypassedAtBlock[7]);

    // Both meter sets see the same input, so their input readings agree. The bypassed output still
    // carries signal, while its gain reductions must read 0 because no dynamics act on it.
    const auto& dry = processor.dryMeters;
    const auto& chain = processor.chain.meters;
    for (size_t c = 0; c < 2; ++c)
    {
        EXPECT_EQ (dry.inPeak[c].load(), chain.inPeak[c].load());
        EXPECT_EQ (dry.inRms[c].load(), chain.inRms[c].load());
        EXPECT_GT (dry.outPeak[c].load(), 0.3f);
        EXPECT_GT (dry.outRms[c].load(), 0.1f);
    }
    EXPECT_EQ (dry.limGr.load(), 0.0f);
    EXPECT_EQ (dry.chrGr.load(), 0.0f);
    for (size_t b = 0; b < 3; ++b)
        EXPECT_EQ (dry.bandGr[b].load(), 0.0f);
    EXPECT_TRUE (dry.active.load());
}

TEST_F (Callback, WhileNotBypassedTheBypassedMetersStayAsTheyWere)
{
    // The bypassed meters keep their initial zeros, which shows that the processor does not write
    // to them while the chain's meters are in use.
    processor.prepareToPlay (44100.0, 256);
    run (processor, noise (2, 4096, 0.5f), 256);
    EXPECT_FALSE (processor.bypassed.load());
    EXPECT_EQ (processor.dryMeters.outPeak[0].load(), 0.0f);
    EXPECT_FALSE (processor.dryMeters.active.load());
    EXPECT_GT (processor.chain.meters.outPeak[0].load(), 0.0f);
}

TEST_F (Callback, ABlockLongerThanPreparedIsProcessedWholeAndMatchesShortBlocks)
{
    VantorAudioProcessor reference;
    reference.prepareToPlay (48000.0, 64);
    processor.prepareToPlay (48000.0, 64);
    const auto input = noise (2, 4000, 0.5f, 9);
    // The reference gets blocks of the prepared 64 samples, the processor four blocks of 1000. The
    // tolerance allows for small rounding differences; the scratch must afterwards have grown to
    // 1000.
    const auto expected = run (reference, input, 64);
    const auto output = run (processor, input, 1000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (c, i), expected.getSample (c, i), 1e-5f) << c << " " << i;
    EXPECT_EQ (processor.bypass.dryScratch[0].size(), 1000u);
}

TEST_F (Callback, ABlockOfNoSamplesIsCountedAndChangesNothing)
{
    processor.prepareToPlay (48000.0, 128);
    juce::AudioBuffer<float> empty (2, 0);
    processor.processBlock (empty, midi);
    // The counter counts calls, not samples, so an empty block still raises it, while the input
    // peak stays at 0.
    EXPECT_EQ (processor.audioBlockCounter.load(), 1);
    EXPECT_EQ (processor.chain.meters.inPeak[0].load(), 0.0f);
}

TEST_F (Callback, AMonoLayoutProcessesOneChannel)
{
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    // The bus layout has to be accepted before the play configuration and the preparation, which
    // then work with one channel.
    ASSERT_TRUE (processor.setBusesLayout (mono));
    processor.setPlayConfigDetails (1, 1, 48000.0, 128);
    processor.prepareToPlay (48000.0, 128);

    // With both stages off, the largest output sample marks the delayed impulse, so its index
    // gives the delay: 230, as in stereo at 48 kHz.
    setPlain (processor, "characterOn", 0.0f);
    setPlain (processor, "limiterOn", 0.0f);
    juce::AudioBuffer<float> input (1, 1024);
    input.clear();
    input.setSample (0, 0, 0.5f);
    juce::AudioBuffer<float> silence (1, 4800);
    silence.clear();
    run (processor, silence, 128); // let the limiter's drive glide to 1
    const auto output = run (processor, input, 128);
    int peak = 0;
    for (int i = 1; i < output.getNumSamples(); ++i)
        if (std::abs (output.getSample (0, i)) > std::abs (output.getSample (0, peak)))
            peak = i;
    EXPECT_EQ (peak, 230);
}

// The audio thread takes no lock, and only a block longer than any since preparation may
// allocate (the bypass scratch grows once).
TEST_F (Callback, TheCallbackTakesNoLockAndAllocatesNothingUpToThePreparedBlockSize)
{
    using vantor::test::AudioThreadProbe;
    processor.prepareToPlay (48000.0, 512);
    auto input = noise (2, 512, 0.9f);
    // Set before the probe is armed, so whatever the parameter change locks or allocates on this
    // thread is not counted.
    setPlain (processor, "bypass", 1.0f);
    processor.learnEngine.collecting.store (true); // the learn feed runs on the audio thread too

    int allocations = 0;
    int locks = 0;
    {
        AudioThreadProbe::Scope scope;
        for (int repeat = 0; repeat < 4; ++repeat) // long enough to finish and queue analysis frames
            for (const int n : { 64, 512, 1, 300, 512 })
            {
                // Wraps the existing channel pointers without copying, so building the block adds
                // no allocation of its own. The noise is overwritten in place from one call to the
                // next.
                juce::AudioBuffer<float> block (input.getArrayOfWritePointers(), 2, n);
                processor.processBlock (block, midi);
            }
        // The counts are copied before the checks run; a new scope resets them to 0.
        allocations = AudioThreadProbe::allocations.load();
        locks = AudioThreadProbe::locks.load();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
    EXPECT_GT (processor.learnEngine.frameFifo.size(), 0u);

    // The probe does see what the message thread's side does: draining takes the history's lock.
    {
        AudioThreadProbe::Scope scope;
        processor.serviceLearn();
        locks = AudioThreadProbe::locks.load();
    }
    EXPECT_GT (locks, 0);

    // Created outside the armed scope, so the buffer's own allocation does not add to the two
    // expected. 700 exceeds the prepared 512, which forces the growth.
    juce::AudioBuffer<float> longer (2, 700);
    longer.clear();
    {
        AudioThreadProbe::Scope scope;
        processor.processBlock (longer, midi);
        allocations = AudioThreadProbe::allocations.load();
    }
    EXPECT_EQ (allocations, 2); // both scratch vectors, once
}
} // namespace
