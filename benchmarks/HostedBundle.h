#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The built VST3 bundle as a DAW loads it: by path, through JUCE's own VST3 hosting, prepared
// for stereo in and out.
namespace vantor::bench
{
// The bundle this build made, or another one named by VANTOR_BENCH_BUNDLE (to compare builds).
inline juce::String bundlePath()
{
    const auto other = juce::SystemStats::getEnvironmentVariable ("VANTOR_BENCH_BUNDLE", {});
    return other.isNotEmpty() ? other : juce::String (VANTOR_VST3_BUNDLE);
}

// The instance asked for stereo in and out, then prepared; null with the reason in error. One that
// refuses the stereo layout is still taken with two channels each way (an LV2 plug-in without port
// groups offers two discrete channels, which a host maps as left and right).
inline std::unique_ptr<juce::AudioPluginInstance> prepareStereo (std::unique_ptr<juce::AudioPluginInstance> plugin,
                                                                 double rate, int block, juce::String& error)
{
    if (plugin == nullptr)
        return nullptr;
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (juce::AudioChannelSet::stereo());
    buses.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! plugin->setBusesLayout (buses)
        && (plugin->getTotalNumInputChannels() != 2 || plugin->getTotalNumOutputChannels() != 2))
    {
        error = plugin->getName() + " takes no stereo in and out";
        return nullptr;
    }
    plugin->prepareToPlay (rate, block);
    return plugin;
}

// A prepared instance of the bundle at path, or null with the reason in error.
inline std::unique_ptr<juce::AudioPluginInstance> loadBundle (const juce::String& path, double rate, int block,
                                                              juce::String& error)
{
    static juce::AudioPluginFormatManager formats;
    if (formats.getNumFormats() == 0)
        formats.addFormat (new juce::VST3PluginFormat());

    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat vst3;
    vst3.findAllTypesForFile (found, path);
    if (found.size() != 1)
    {
        error = "no plug-in in " + path;
        return nullptr;
    }

    return prepareStereo (formats.createPluginInstance (*found[0], rate, block, error), rate, block, error);
}
} // namespace vantor::bench
