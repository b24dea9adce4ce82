/*
 * Loads the built bundle through JUCE's VST3 hosting and offers helpers to run audio through it
 * and to set its parameters. create() builds on load(), which builds on describe() and the shared
 * format manager; failures in this chain are thrown as runtime_error with the reason, so callers
 * never receive a null plug-in. The helpers turn string ids into indices through the plug-in's own
 * parameter tables.
 */
#include "PluginHost.h"

#include "ParameterSpecs.h"

namespace vantor::test
{
juce::File PluginHost::bundle() { return juce::File (VANTOR_VST3_BUNDLE); }

juce::AudioPluginFormatManager& PluginHost::formats()
{
    static juce::AudioPluginFormatManager manager;
    // The manager lives for the whole process, so the format is added on the first call and not
    // again. The manager takes ownership of it.
    if (manager.getNumFormats() == 0)
        manager.addFormat (new juce::VST3PluginFormat());
    return manager;
}

juce::PluginDescription PluginHost::describe()
{
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat format;
    format.findAllTypesForFile (found, bundle().getFullPathName());
    // Exactly one description is expected; none or several would leave it open which plug-in is
    // under test.
    if (found.size() != 1)
        throw std::runtime_error ("expected one plug-in in " + bundle().getFullPathName().toStdString() + ", found "
                                  + std::to_string (found.size()));
    return *found[0];
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::load (double sampleRate, int blockSize)
{
    juce::String error;
    auto plugin = formats().createPluginInstance (describe(), sampleRate, blockSize, error);
    if (plugin == nullptr)
        throw std::runtime_error ("could not load the plug-in: " + error.toStdString());
    return plugin;
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::create (double sampleRate, int blockSize,
                                                               const juce::AudioChannelSet& layout)
{
    auto plugin = load (sampleRate, blockSize);

    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.outputBuses.add (layout);
    // The layout is set before prepareToPlay, since a processor takes a new bus layout while it is
    // not prepared.
    if (! plugin->setBusesLayout (buses))
        throw std::runtime_error ("the plug-in refused the layout " + layout.getDescription().toStdString());

    plugin->prepareToPlay (sampleRate, blockSize);
    return plugin;
}

// Processing is in place: each block is copied in, processed and copied out. `blockSize` must be
// above zero, or the loop would not advance, and should not exceed the size the plug-in was
// prepared for.
juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                 int blockSize)
{
    const int channels = input.getNumChannels();
    const int total = input.getNumSamples();
    juce::AudioBuffer<float> output (channels, total);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += blockSize)
    {
        const int n = juce::jmin (blockSize, total - start);
        // With 1000 samples and blocks of 512, the second block shrinks to 488. The last argument
        // keeps the existing memory, so shrinking does not reallocate.
        block.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, input, ch, start, n);
        plugin.processBlock (block, midi);
        for (int ch = 0; ch < channels; ++ch)
            output.copyFrom (ch, start, block, ch, 0, n);
    }
    return output;
}

// The reference belongs to the plug-in and is valid as long as the plug-in lives. An unknown id
// throws, as does one whose index the plug-in does not have.
juce::AudioProcessorParameter& findParameter (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    for (int i = 0; i < param::kNumParams; ++i)
        if (id == param::kParamIds[i] && i < plugin.getParameters().size())
            return *plugin.getParameters()[i];
    throw std::runtime_error ("no parameter " + id.toStdString());
}

void setPlain (juce::AudioPluginInstance& plugin, const juce::String& id, float plainValue)
{
    // A hosted VST3 parameter speaks only normalised values; the ranges are linear.
    float normalised = plainValue;
    // Ids outside this list, such as the switches, keep their value as given, so callers pass 0 or
    // 1 for them. For the others, limitDrive at 9.25 in 0 ... 12 becomes 0.7708.
    for (const auto* spec : { &param::kInputGain, &param::kLow, &param::kMid, &param::kHigh, &param::kCharacter,
                              &param::kLimitDrive, &param::kOutputGain })
        if (id == spec->id)
            normalised = (plainValue - spec->min) / (spec->max - spec->min);
    findParameter (plugin, id).setValueNotifyingHost (normalised);
}

std::unique_ptr<juce::AudioPluginInstance> HostedPluginTest::instance;

// Parameter values and audio state carry over from one test to the next within a suite.
void HostedPluginTest::SetUpTestSuite() { instance = PluginHost::create (kSampleRate, kBlockSize); }

void HostedPluginTest::TearDownTestSuite()
{
    // The pointer is still null if create() threw during set-up.
    if (instance != nullptr)
        instance->releaseResources();
    instance.reset();
}
} // namespace vantor::test
