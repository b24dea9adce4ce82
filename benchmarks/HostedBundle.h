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

// A prepared instance, or null with the reason in error.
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

    auto plugin = formats.createPluginInstance (*found[0], rate, block, error);
    if (plugin == nullptr)
        return nullptr;

    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (juce::AudioChannelSet::stereo());
    buses.outputBuses.add (juce::AudioChannelSet::stereo());
    plugin->setBusesLayout (buses);
    plugin->prepareToPlay (rate, block);
    return plugin;
}
} // namespace vantor::bench
