// The built VST3 bundle as a DAW runs it: loaded by path through JUCE's own VST3 hosting,
// prepared for stereo, then fed blocks through the hosted instance's processBlock.

#include "BenchmarkAudio.h"
#include "HostedBundle.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace
{
using vantor::bench::NoiseLoop;

std::unique_ptr<juce::AudioPluginInstance> loadBundle (double rate, int block)
{
    juce::String error;
    auto plugin = vantor::bench::loadBundle (vantor::bench::bundlePath(), rate, block, error);
    if (plugin == nullptr)
        throw std::runtime_error (error.toStdString());
    return plugin;
}

// Default settings (character and limiter on), a second of audio to settle before timing.
void BM_HostedPlugin (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto block = static_cast<int> (state.range (1));
    auto plugin = loadBundle (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    NoiseLoop noise;

    const auto processBlock = [&]
    {
        noise.read (buffer.getWritePointer (0), buffer.getWritePointer (1), block);
        plugin->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    };
    for (int64_t done = 0; done < static_cast<int64_t> (rate); done += block)
        processBlock();
    for (auto _ : state)
        processBlock();
    vantor::bench::reportAudioRate (state, block, rate);
    plugin->releaseResources();
}

BENCHMARK (BM_HostedPlugin)
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 32, 64, 128, 256, 512, 1024, 2048 } })
    ->ArgNames ({ "rate", "block" });
} // namespace
