/*
 * Turns the processor's live state into the objects that the page receives as events. Each payload
 * builder loads atomics that it does not own, copies them into a new object and hands that back in
 * a var, which holds the reference that keeps it alive. The tick counter decides whether the host
 * has stopped, and its result is meant for the meter payload's stalled flag.
 */
#include "PagePayloads.h"

#include "learn/Targets.h"

namespace vantor
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

// A payload's reads are independent displays: no value tells the editor anything about another
// (the audio thread writes them relaxed for the same reason), so relaxed loads suffice throughout.
float load (const std::atomic<float>& value) noexcept { return value.load (relaxed); }

// Always gives count entries, zeros included, so the page sees the same array length when stalled.
juce::var numbers (const std::atomic<float>* values, int count, bool zero)
{
    juce::Array<juce::var> list;
    for (int i = 0; i < count; ++i)
        list.add (zero ? 0.0 : static_cast<double> (load (values[i])));
    return list;
}

constexpr int kStalledAfterTicks = 5;
} // namespace

juce::var makeParamsPayload (const RawParameterValues& raw)
{
    using namespace param;
    // Switches sit between the continuous values in the layout (character on is 5, limit drive 7),
    // so two lists are needed to put the numbers first. A new parameter reaches the page only once
    // its index is in one of them.
    static constexpr int kNumbers[] { kIndexInputGain, kIndexLow,        kIndexMid,       kIndexHigh,
                                      kIndexCharacter, kIndexLimitDrive, kIndexOutputGain };
    static constexpr int kSwitches[] { kIndexCharacterOn, kIndexLimiterOn, kIndexBypass };

    auto* object = new juce::DynamicObject();
    for (const int index : kNumbers)
        object->setProperty (kParamIds[index], static_cast<double> (load (*raw[static_cast<size_t> (index)])));
    for (const int index : kSwitches)
        object->setProperty (kParamIds[index], load (*raw[static_cast<size_t> (index)]) >= 0.5f);
    return juce::var (object);
}

// The caller keeps both counters between ticks. If the count stays at 40, four repeat ticks return
// false and the fifth true; 41 then clears the stall at once. Testing for inequality lets a
// counter that restarts or wraps count as movement too.
bool countMeterTick (int blockCount, int& lastBlockCount, int& stalledTicks) noexcept
{
    if (blockCount != lastBlockCount)
    {
        lastBlockCount = blockCount;
        stalledTicks = 0;
    }
    else if (stalledTicks < kStalledAfterTicks) // held there, so a host stopped for years never wraps it
    {
        ++stalledTicks;
    }
    return stalledTicks >= kStalledAfterTicks;
}

// The atomics keep their last levels when blocks stop coming, so without the flag the meters would
// freeze instead of falling to zero.
juce::var makeMetersPayload (const MeterBlock& block, bool stalled)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("inPeak", numbers (block.inPeak, 2, stalled));
    object->setProperty ("inRms", numbers (block.inRms, 2, stalled));
    object->setProperty ("outPeak", numbers (block.outPeak, 2, stalled));
    object->setProperty ("outRms", numbers (block.outRms, 2, stalled));
    object->setProperty ("limGr", stalled ? 0.0 : static_cast<double> (load (block.limGr)));
    object->setProperty ("chrGr", stalled ? 0.0 : static_cast<double> (load (block.chrGr)));
    object->setProperty ("bandGr", numbers (block.bandGr, 3, stalled));
    object->setProperty ("bands", numbers (block.bands, 3, stalled));
    object->setProperty ("active", ! stalled && block.active.load (relaxed));
    return juce::var (object);
}

juce::var makeLearnPayload (const learn::LearnEngine& engine)
{
    // Read once, so that state, morphing and the presence of values agree even if the engine moves
    // on meanwhile.
    const int state = engine.learnState.load (relaxed);
    const bool mastering = state == learn::kMastering;

    auto* object = new juce::DynamicObject();
    object->setProperty ("state", state);
    object->setProperty ("progress", static_cast<double> (engine.learnProgress.load (relaxed)));
    object->setProperty ("morphing", mastering);
    // Acquire pairs with the pass's release after it stored the values that the offer stands for.
    object->setProperty ("canRevert", engine.hasRevert.load (std::memory_order_acquire));
    if (mastering)
    {
        // A single load takes the whole set, so the values all belong to one morph step.
        const auto values = engine.morph.morphValues.load (relaxed);
        auto* valuesObject = new juce::DynamicObject();
        for (size_t k = 0; k < learn::Targets::kSize; ++k)
            valuesObject->setProperty (learn::kTargetSpecs[k]->id, static_cast<double> (values[k]));
        object->setProperty ("values", juce::var (valuesObject));
    }
    return juce::var (object);
}

juce::var makeInfoPayload()
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", "DRAVE");
    object->setProperty ("version", "1.4.0");
    object->setProperty ("dev", false);
    object->setProperty ("stateVersion", 5);
    return juce::var (object);
}
} // namespace vantor
