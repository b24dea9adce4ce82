#pragma once

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace vantor::test
{
// Finds and creates the built VST3 bundle the way a DAW does: by path, through JUCE's VST3 hosting.
class PluginHost
{
public:
    static juce::File bundle();
    static juce::PluginDescription describe();

    // A fresh instance as the host first gets it: not yet prepared, so it still answers layout queries.
    static std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate, int blockSize);

    // A fresh instance prepared for the rate and block size, stereo in and out unless told otherwise.
    static std::unique_ptr<juce::AudioPluginInstance> create (
        double sampleRate, int blockSize, const juce::AudioChannelSet& layout = juce::AudioChannelSet::stereo());

private:
    static juce::AudioPluginFormatManager& formats();
};

// Feeds `input` through the plug-in in blocks of `blockSize` (the last one shorter) and returns the output.
juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                 int blockSize);

// A VST3 host knows parameters by index and a numeric id; the layout order maps our ids to indices.
juce::AudioProcessorParameter& findParameter (juce::AudioPluginInstance& plugin, const juce::String& id);

// Sets a parameter by id in its own units, as a host's automation does.
void setPlain (juce::AudioPluginInstance& plugin, const juce::String& id, float plainValue);

// One instance for a whole test suite: loading a VST3 bundle is the slow part of a host test.
class HostedPluginTest : public testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    static juce::AudioPluginInstance& plugin() { return *instance; }

    static constexpr double kSampleRate = 48000.0;
    static constexpr int kBlockSize = 512;

private:
    static std::unique_ptr<juce::AudioPluginInstance> instance;
};
} // namespace vantor::test
