// The processor as a host drives it: prepared, then fed stereo blocks through processBlock.

#include "BenchmarkAudio.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
using vantor::bench::NoiseLoop;

// Sets a parameter in its own units, as a host's automation would.
void setPlain (VantorAudioProcessor& processor, const char* id, float plain)
{
    auto* parameter = processor.valueTreeState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

// A prepared processor with every switch at its default (character and limiter on), its
// envelopes, ramps and the bypass fade settled by a second of audio before anything is timed.
struct HostRig
{
    HostRig (double rate, int block, bool bypass) : sampleRate (rate), blockSize (block), buffer (2, block)
    {
        setPlain (processor, "bypass", bypass ? 1.0f : 0.0f);
        processor.prepareToPlay (sampleRate, blockSize);
        for (int64_t done = 0; done < static_cast<int64_t> (sampleRate); done += blockSize)
            processBlock (blockSize);
    }

    void processBlock (int numFrames)
    {
        buffer.setSize (2, numFrames, false, false, true);
        noise.read (buffer.getWritePointer (0), buffer.getWritePointer (1), numFrames);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    double sampleRate;
    int blockSize;
    VantorAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    NoiseLoop noise;
};

void runHostBlocks (benchmark::State& state, bool bypass)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto block = static_cast<int> (state.range (1));
    HostRig rig (rate, block, bypass);
    for (auto _ : state)
        rig.processBlock (block);
    vantor::bench::reportAudioRate (state, block, rate);
}

void BM_Processor (benchmark::State& state) { runHostBlocks (state, false); }

// The chain keeps running while bypassed; on top of it every sample is taken from the delayed
// dry signal, and every block fills the bypassed path's meters.
void BM_ProcessorBypassed (benchmark::State& state) { runHostBlocks (state, true); }

const std::vector<int64_t> kRates { 44100, 48000, 96000 };
const std::vector<int64_t> kBlocks { 32, 64, 128, 256, 512, 1024, 2048 };

BENCHMARK (BM_Processor)->ArgsProduct ({ kRates, kBlocks })->ArgNames ({ "rate", "block" });
BENCHMARK (BM_ProcessorBypassed)->ArgsProduct ({ kRates, kBlocks })->ArgNames ({ "rate", "block" });

// One iteration is a whole stretch of continuous audio in 512-frame blocks at 48 kHz, the last
// block of a stretch shorter where the stretch does not divide evenly, as hosts deliver it. The
// cost per second of audio must not depend on the stretch: the fit below reports O(N).
void BM_ProcessorLength (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const int64_t frames = state.range (0) * static_cast<int64_t> (rate);
    HostRig rig (rate, block, false);
    for (auto _ : state)
        for (int64_t done = 0; done < frames; done += block)
            rig.processBlock (static_cast<int> (std::min<int64_t> (block, frames - done)));
    state.SetComplexityN (frames);
    vantor::bench::reportAudioRate (state, frames, rate);
}

BENCHMARK (BM_ProcessorLength)
    ->RangeMultiplier (2)
    ->Range (1, 8)
    ->ArgName ("seconds")
    ->Unit (benchmark::kMillisecond)
    ->Complexity (benchmark::oN);
} // namespace
