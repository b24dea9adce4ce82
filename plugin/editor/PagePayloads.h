#pragma once

#include "ParameterSpecs.h"
#include "dsp/MeterBlock.h"
#include "learn/LearnPass.h"
#include "learn/MorphEngine.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

namespace vantor
{
using RawParameterValues = std::array<std::atomic<float>*, param::kNumParams>;

// Counts one meter tick against the audio-block counter. Returns true once the counter has stood
// still for more than four consecutive meter ticks: the host has stopped calling the processor.
bool countMeterTick (int blockCount, int& lastBlockCount, int& stalledTicks) noexcept;

// What the processor shares with the page, read one atomic at a time and never written here.
struct PageSources
{
    const RawParameterValues& rawParams; // in the parameters' own units, layout order
    const MeterBlock& chainMeters;
    const MeterBlock& dryMeters;       // shown while bypassed is set
    const std::atomic<bool>& bypassed; // the host's bypass has faded fully to the dry path
    const std::atomic<int>& audioBlockCounter;
    const std::atomic<int>& paramStamp; // moved by every parameter change
    const learn::LearnPass& learnPass;
    const learn::MorphEngine& morph;
};

// The editor's one view of the processor: the payloads of the events it sends to the page, and
// what decides when it sends them. Each payload is a fresh object whose keys are set in the
// order the page's JSON carries them; floats are widened to double, switches are bools.
// Message thread only: the payloads allocate.
class PagePayloads
{
public:
    explicit PagePayloads (const PageSources& sourcesToRead) noexcept : sources (sourcesToRead) {}

    // "vantor.params": the seven continuous values in their own units, then the three switches.
    juce::var params() const;

    // "vantor.meters" from the chain's meters, or the dry path's while bypassed; a stalled host
    // shows zeros and no activity. Counts the meter tick, so it is called once per meter tick.
    juce::var meters() const;

    // "vantor.learn": state, progress, whether a revert is offered, and the morph's values while mastering.
    juce::var learn() const;

    // "vantor.info": the processor's name, the plug-in's version, and the saved-state version.
    static juce::var info();

    // Sequentially consistent: every change stores its value before it moves the stamp, so a moved
    // stamp is read with the values that moved it.
    int paramStamp() const noexcept { return sources.paramStamp.load (std::memory_order_seq_cst); }

    // The learn payload's cadence follows it.
    bool mastering() const noexcept { return sources.learnPass.status().state == learn::kMastering; }

    // The meter ticks' own count, touched only by meters(); kept here, with the processor, so
    // that a closed and reopened editor keeps counting.
    mutable int lastAudioBlockCount = 0; // audioBlockCounter at the previous meter tick
    mutable int stalledMeterTicks = 0;   // consecutive meter ticks that found it unchanged

private:
    PageSources sources;
};
} // namespace vantor
