/*
 * Builds the JSON-like objects that the editor shows: parameter values, meter readings, learn
 * progress and product details. Apart from the fixed product details, each payload is a fresh copy
 * of state that other code keeps updating, reached through sources. The meter payload also keeps a
 * small count between calls, which tells a running audio thread from a stopped one and blanks the
 * readings in the second case.
 */
#include "editor/PagePayloads.h"

#include "ProductInfo.h"
#include "state/StateVersions.h"

namespace vantor
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

// A payload's reads are independent displays: no value tells the editor anything about another
// (the audio thread writes them relaxed for the same reason), so relaxed loads suffice throughout.
float load (const std::atomic<float>& value) noexcept { return value.load (relaxed); }

// With zero set, the atomics are not read, but the list still has count entries, so a stalled
// meter keeps the shape of a live one.
juce::var numbers (const std::atomic<float>* values, int count, bool zero)
{
    juce::Array<juce::var> list;
    for (int i = 0; i < count; ++i)
        list.add (zero ? 0.0 : static_cast<double> (load (values[i])));
    return list;
}

constexpr int kStalledAfterTicks = 5;
} // namespace

// Returns true once the block counter has stood still for five calls in a row. If it reads 7 on
// six successive calls, the first stores 7 and clears the ticks, the next four return false and
// the sixth returns true. One changed count ends the stall at once. The caller owns both counters
// and must pass the same pair each time.
bool countMeterTick (int blockCount, int& lastBlockCount, int& stalledTicks) noexcept
{
    // Tested for inequality, not growth, so a counter that wraps or starts again still counts as
    // running.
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

juce::var PagePayloads::params() const
{
    const auto raw = [this] (param::ParamIndex index)
    { return load (*sources.rawParams[static_cast<size_t> (index)]); };

    // The var made at the end takes shared ownership of this object, so nothing here deletes it.
    auto* object = new juce::DynamicObject();
    for (const auto& param : param::kContinuousParams)
        object->setProperty (param.spec->id, static_cast<double> (raw (param.index)));
    // Switches are stored as floats and cut at one half: 0.5 is sent as true, 0.49 as false.
    for (const auto& param : param::kSwitchParams)
        object->setProperty (param.spec->id, raw (param.index) >= 0.5f);
    return juce::var (object);
}

// Every call counts as one tick, although the method is const: a second caller, or a faster timer,
// would reach the stalled state in less time.
juce::var PagePayloads::meters() const
{
    // Relaxed: the counter is only compared for a change, and the flag only picks which block of
    // independent readings is shown; neither publishes other data.
    const bool stalled =
        countMeterTick (sources.audioBlockCounter.load (relaxed), lastAudioBlockCount, stalledMeterTicks);
    // Chosen once, so all readings of a payload come from the same block even if bypass flips
    // meanwhile.
    const auto& block = sources.bypassed.load (relaxed) ? sources.dryMeters : sources.chainMeters;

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

// The values property exists only while the state is mastering, so a reader has to check morphing
// before using it.
juce::var PagePayloads::learn() const
{
    const auto status = sources.learnPass.status();
    const bool mastering = status.state == learn::kMastering;

    auto* object = new juce::DynamicObject();
    object->setProperty ("state", static_cast<int> (status.state));
    object->setProperty ("progress", static_cast<double> (status.progress));
    object->setProperty ("morphing", mastering);
    object->setProperty ("canRevert", status.hasRevert);
    if (mastering)
    {
        // Loaded once as a whole and then indexed, so the loop does not mix values from different
        // loads.
        const auto values = sources.morph.morphValues.load (relaxed);
        auto* valuesObject = new juce::DynamicObject();
        for (size_t k = 0; k < learn::Targets::kSize; ++k)
            valuesObject->setProperty (learn::specOf (k).id, static_cast<double> (values[k]));
        object->setProperty ("values", juce::var (valuesObject));
    }
    return juce::var (object);
}

// Uses no member state, so the answer is the same on every call.
juce::var PagePayloads::info()
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", product::kProcessorName);
    object->setProperty ("version", product::kVersion);
    object->setProperty ("dev", false);
    object->setProperty ("stateVersion", param::kStateVersion);
    return juce::var (object);
}
} // namespace vantor
