/*
 * Checks what a newly built processor tells its host and the rest of the plug-in: identity, buses,
 * state version, raw parameter order, change stamp, accepted layouts and block count. GoogleTest
 * builds the fixture anew for each test, so the counters start at their constructed values and no
 * test sees another's changes. Parameters are set through the value tree, and the effects are read
 * back from the processor's atomics. Only the block count test prepares the processor and runs
 * audio.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
class Processor : public testing::Test
{
protected:
    VantorAudioProcessor processor;

    // Takes the value in the parameter's own units, because setValueNotifyingHost expects 0 to 1.
    // The id must be one the value tree knows: the pointer is used unchecked.
    void setPlain (const char* id, float plain)
    {
        auto* p = processor.valueTreeState.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }
};

TEST_F (Processor, ANewProcessorDescribesItselfAsAnEffectWithOneProgram)
{
    EXPECT_EQ (processor.getName(), "DRAVE");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    // Index 7 lies outside the single program and still gets the same name.
    EXPECT_EQ (processor.getProgramName (7), "Default");
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());

    auto* bypass = dynamic_cast<juce::RangedAudioParameter*> (processor.getBypassParameter());
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getParameterID(), "bypass");
}

TEST_F (Processor, DeclaresTheInputAndOutputBusesInStereo)
{
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST_F (Processor, TheStateTreeCarriesTheCurrentVersionFromTheStart)
{
    EXPECT_EQ (processor.valueTreeState.state.getType().toString(), "VANTOR");
    // The type is checked apart from the value, since a juce::var holding the text "5" would also
    // convert to the integer 5.
    EXPECT_TRUE (processor.valueTreeState.state.getProperty ("vantorStateVersion").isInt());
    EXPECT_EQ (static_cast<int> (processor.valueTreeState.state.getProperty ("vantorStateVersion")), 5);
}

TEST_F (Processor, RawParameterPointersFollowTheLayoutOrder)
{
    // The loop below runs over rawParams, so this table needs an entry for each of its slots, in
    // the same order; a new parameter needs its default added here.
    const float defaults[] { 0.0f, 0.0f, 0.0f, 0.0f, 100.0f, 1.0f, 1.0f, 5.0f, 0.0f, 0.0f };
    for (size_t i = 0; i < processor.rawParams.size(); ++i)
    {
        ASSERT_NE (processor.rawParams[i], nullptr);
        EXPECT_FLOAT_EQ (processor.rawParams[i]->load(), defaults[i]) << i;
    }
    // 9 differs from the default of 5, so reading it in slot 7 shows that the pointer follows the
    // live parameter and not merely a matching default.
    setPlain ("limitDrive", 9.0f);
    EXPECT_FLOAT_EQ (processor.rawParams[7]->load(), 9.0f);
}

TEST_F (Processor, EveryParameterChangeMovesTheStampByExactlyOne)
{
    // Construction leaves the stamp at 1, so the ten changes below take it from 2 to 11.
    EXPECT_EQ (processor.paramStamp.load(), 1);
    EXPECT_EQ (processor.audioBlockCounter.load(), 0);

    // Each value differs from the parameter's default, for example 150 against 100 for character
    // and 0 against 1 for the two switches. A row equal to the default would not move the stamp
    // and would fail the count.
    const std::pair<const char*, float> changes[] {
        { "inputGain", 3.0f },   { "low", -2.0f },        { "mid", 1.5f },       { "high", 4.0f },
        { "character", 150.0f }, { "characterOn", 0.0f }, { "limiterOn", 0.0f }, { "limitDrive", 1.0f },
        { "outputGain", -6.0f }, { "bypass", 1.0f },
    };
    int expected = 1;
    for (const auto& [id, value] : changes)
    {
        setPlain (id, value);
        EXPECT_EQ (processor.paramStamp.load(), ++expected) << id;
    }

    // Setting a parameter to the value it already holds is no change.
    setPlain ("inputGain", 3.0f);
    EXPECT_EQ (processor.paramStamp.load(), expected);
}

TEST_F (Processor, ProgramCallsAndReleaseChangeNothing)
{
    processor.setCurrentProgram (4);
    processor.changeProgramName (0, "Loud");
    processor.releaseResources();
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.paramStamp.load(), 1);
}

struct LayoutCase
{
    const char* name;
    juce::AudioChannelSet in;
    juce::AudioChannelSet out;
    bool accepted;
};

TEST_F (Processor, AcceptsOnlyEqualMonoOrStereoLayouts)
{
    using juce::AudioChannelSet;
    // Equal sides are not enough: 5.1, LCR and a pair of disabled buses match on both sides and
    // are still refused.
    const LayoutCase cases[] {
        { "stereo", AudioChannelSet::stereo(), AudioChannelSet::stereo(), true },
        { "mono", AudioChannelSet::mono(), AudioChannelSet::mono(), true },
        { "mono to stereo", AudioChannelSet::mono(), AudioChannelSet::stereo(), false },
        { "stereo to mono", AudioChannelSet::stereo(), AudioChannelSet::mono(), false },
        { "5.1", AudioChannelSet::create5point1(), AudioChannelSet::create5point1(), false },
        { "LCR", AudioChannelSet::createLCR(), AudioChannelSet::createLCR(), false },
        { "missing input", AudioChannelSet::disabled(), AudioChannelSet::stereo(), false },
        { "missing both", AudioChannelSet::disabled(), AudioChannelSet::disabled(), false },
    };
    for (const auto& c : cases)
    {
        // One bus each way, as the processor declares. JUCE turns down a layout with a different
        // bus count before asking the plug-in, so the channel rule would go untested.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted) << c.name;
    }
}

TEST_F (Processor, EveryBlockIsCountedLast)
{
    processor.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    // A new AudioBuffer holds uninitialised samples, so it is cleared before being processed.
    buffer.clear();
    juce::MidiBuffer midi;
    for (int i = 0; i < 5; ++i)
        processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.audioBlockCounter.load(), 5);
}
} // namespace
