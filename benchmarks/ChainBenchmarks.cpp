// The host-free stages one at a time, and the whole chain, without the processor around them.

#include "BenchmarkAudio.h"

#include "dsp/VantorChain.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace
{
using vantor::bench::NoiseLoop;

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 512;

// One stereo block that in-place stages overwrite; refilled from the noise loop before each run,
// so every figure below that refills includes the copy that BM_BlockCopy measures alone.
struct StereoBlock
{
    explicit StereoBlock (int32_t frames)
        : left (static_cast<size_t> (frames)), right (static_cast<size_t> (frames)), numFrames (frames)
    {
        refill();
    }

    void refill() noexcept { noise.read (left.data(), right.data(), numFrames); }

    vantor::AudioView view() noexcept { return { pointers, 2, numFrames }; }

    void publish() noexcept
    {
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }

    std::vector<float> left;
    std::vector<float> right;
    float* pointers[2] { left.data(), right.data() };
    int32_t numFrames;
    NoiseLoop noise;
};

// A second of audio before timing, so envelopes, detectors and ramps stand where they run.
template <typename Process>
void warmUp (StereoBlock& block, Process&& process)
{
    for (int64_t done = 0; done < static_cast<int64_t> (kRate); done += block.numFrames)
    {
        block.refill();
        process (block.view());
    }
}

// The processor flushes denormals around the chain; the stages are timed the same way.
template <typename Process>
void runStage (benchmark::State& state, StereoBlock& block, Process&& process)
{
    const juce::ScopedNoDenormals noDenormals;
    warmUp (block, process);
    for (auto _ : state)
    {
        block.refill();
        process (block.view());
        block.publish();
    }
    vantor::bench::reportAudioRate (state, block.numFrames, kRate);
}

void BM_BlockCopy (benchmark::State& state)
{
    StereoBlock block (kBlock);
    runStage (state, block, [] (vantor::AudioView) {});
}
BENCHMARK (BM_BlockCopy);

// Settled away from unity, where the stage multiplies every sample.
void BM_GainStage (benchmark::State& state)
{
    StereoBlock block (kBlock);
    vantor::GainStage gain;
    gain.prepare (kRate);
    gain.setTargetDb (-3.0f);
    gain.reset();
    runStage (state, block, [&gain] (vantor::AudioView view) { gain.process (view); });
}
BENCHMARK (BM_GainStage);

// The three bands as the chain runs them. Ramping, the targets swap every block, so the gains
// never settle and the coefficients are redesigned every 32 samples: the stage's worst case.
void BM_ToneStages (benchmark::State& state)
{
    const bool ramping = state.range (0) != 0;
    StereoBlock block (kBlock);
    vantor::ToneStage low { vantor::tune::kLowBand };
    vantor::ToneStage mid { vantor::tune::kMidBand };
    vantor::ToneStage high { vantor::tune::kHighBand };
    for (auto* stage : { &low, &mid, &high })
        stage->prepare (kRate);

    float sign = 1.0f;
    const auto setTargets = [&]
    {
        low.setTargetDb (2.0f * sign);
        mid.setTargetDb (-1.5f * sign);
        high.setTargetDb (1.0f * sign);
    };
    setTargets();
    for (auto* stage : { &low, &mid, &high })
        stage->reset();

    runStage (state, block,
              [&] (vantor::AudioView view)
              {
                  if (ramping)
                  {
                      sign = -sign;
                      setTargets();
                  }
                  vantor::ToneStage::processBands (low, mid, high, view);
              });
}
BENCHMARK (BM_ToneStages)->Arg (0)->Arg (1)->ArgName ("ramping");

// Saturator, glue compressor and post tone, driven and prepared as the chain does it, at the
// default character of 100 %. Off, the filters, oversamplers and detector still run.
void BM_CharacterStage (benchmark::State& state)
{
    const bool on = state.range (0) != 0;
    StereoBlock block (kBlock);

    vantor::CharacterStage stage;
    stage.prepare (kRate, kBlock);
    stage.setParams (1.0f, on);
    stage.reset();

    runStage (state, block, [&] (vantor::AudioView view) { stage.process (view); });
}
BENCHMARK (BM_CharacterStage)->Arg (1)->Arg (0)->ArgName ("on");

// At the default 5 dB of drive the noise's peaks keep the gain computation busy.
void BM_LookaheadLimiter (benchmark::State& state)
{
    StereoBlock block (kBlock);
    vantor::LookaheadLimiter limiter;
    limiter.prepare (kRate, kBlock);
    limiter.setParams (true, 5.0f);
    limiter.reset();
    runStage (state, block, [&limiter] (vantor::AudioView view) { limiter.process (view); });
}
BENCHMARK (BM_LookaheadLimiter);

// The chain's metering: input and output level meters and the band analyser. They only read,
// and their arithmetic does not depend on the values, so the block is not refilled.
void BM_Meters (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    StereoBlock block (kBlock);
    vantor::LevelMeter inMeter;
    vantor::LevelMeter outMeter;
    vantor::BandAnalyzer bands;
    vantor::MeterBlock meters;
    inMeter.prepare (kRate);
    outMeter.prepare (kRate);
    bands.prepare (kRate);
    const auto view = block.view();
    for (auto _ : state)
    {
        inMeter.measure (view, meters.inPeak, meters.inRms);
        outMeter.measure (view, meters.outPeak, meters.outRms);
        bands.analyse (view, meters.bands);
        benchmark::ClobberMemory();
    }
    vantor::bench::reportAudioRate (state, block.numFrames, kRate);
}
BENCHMARK (BM_Meters);

// The whole chain with the default settings, handed its settings every block as the processor
// does, without the processor's dry capture and bypass path.
void BM_Chain (benchmark::State& state)
{
    const auto blockSize = static_cast<int32_t> (state.range (0));
    StereoBlock block (blockSize);
    vantor::VantorChain chain;
    vantor::ChainSpec spec;
    spec.sampleRate = kRate;
    spec.maxBlock = blockSize;
    spec.channels = 2;
    const vantor::ChainParams params;
    chain.prepare (spec);
    chain.setParams (params);
    chain.reset();
    runStage (state, block,
              [&] (vantor::AudioView view)
              {
                  chain.setParams (params);
                  chain.process (view);
              });
}
BENCHMARK (BM_Chain)->Arg (64)->Arg (512)->Arg (2048)->ArgName ("block");
} // namespace
