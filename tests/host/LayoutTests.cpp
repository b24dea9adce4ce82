#include "PluginHost.h"

namespace
{
using juce::AudioChannelSet;

struct LayoutCase
{
    const char* name;
    AudioChannelSet in;
    AudioChannelSet out;
    bool accepted;
};

// A host asks before it activates the plug-in; once active, a VST3 cannot be asked any more.
// A missing bus is a deactivated bus in VST3, not a layout: the processor's own tests cover it.
TEST (HostedLayouts, AcceptsEqualMonoOrStereoAndRefusesEverythingElse)
{
    auto plugin = vantor::test::PluginHost::load (48000.0, 512);
    const LayoutCase cases[] {
        { "stereo to stereo", AudioChannelSet::stereo(), AudioChannelSet::stereo(), true },
        { "mono to mono", AudioChannelSet::mono(), AudioChannelSet::mono(), true },
        { "mono to stereo", AudioChannelSet::mono(), AudioChannelSet::stereo(), false },
        { "stereo to mono", AudioChannelSet::stereo(), AudioChannelSet::mono(), false },
        { "LCR", AudioChannelSet::createLCR(), AudioChannelSet::createLCR(), false },
        { "5.1", AudioChannelSet::create5point1(), AudioChannelSet::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.accepted);
    }
}

TEST (HostedMono, AMonoInstanceLoadsAndRuns)
{
    auto mono = vantor::test::PluginHost::create (44100.0, 256, AudioChannelSet::mono());
    EXPECT_EQ (mono->getTotalNumInputChannels(), 1);
    EXPECT_EQ (mono->getTotalNumOutputChannels(), 1);

    juce::AudioBuffer<float> input (1, 1000);
    for (int i = 0; i < input.getNumSamples(); ++i)
        input.setSample (0, i, std::sin (0.05f * static_cast<float> (i)) * 0.25f);
    const auto output = vantor::test::render (*mono, input, 256);
    for (int i = 0; i < output.getNumSamples(); ++i)
        ASSERT_TRUE (std::isfinite (output.getSample (0, i)));
}
} // namespace
