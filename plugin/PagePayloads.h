#pragma once

#include "ParameterSpecs.h"
#include "dsp/MeterBlock.h"
#include "learn/LearnEngine.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

// The payloads of the events the editor sends to the page. Each is a fresh object whose keys are
// set in the order the page's JSON carries them; floats are widened to double, switches are bools.
// Message thread only: they allocate, and they read the audio thread's state one atomic at a time.
namespace vantor
{
using RawParameterValues = std::array<std::atomic<float>*, param::kNumParams>;

// "vantor.params": the seven continuous values in their own units, then the three switches.
juce::var makeParamsPayload (const RawParameterValues& raw);

// Counts one meter tick against the audio-block counter. Returns true once the counter has stood
// still for more than four consecutive meter ticks: the host has stopped calling the processor.
bool countMeterTick (int blockCount, int& lastBlockCount, int& stalledTicks) noexcept;

// "vantor.meters" from one meter block; a stalled host shows zeros and no activity.
juce::var makeMetersPayload (const MeterBlock& block, bool stalled);

// "vantor.learn": state, progress, whether a revert is offered, and the morph's values while mastering.
juce::var makeLearnPayload (const learn::LearnEngine& engine);

// "vantor.info": the processor's name, the plug-in's version, and the saved-state version.
juce::var makeInfoPayload();
} // namespace vantor
