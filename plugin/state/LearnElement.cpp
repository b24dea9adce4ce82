/*
 * Turns the assistant's record into a LEARN child of the state tree and back. Both directions walk
 * kContinuousParams and Targets with the same index, so entry k of the table must name value k of
 * the targets. Reading fills a record of its own, replaces or limits values it cannot use, and
 * copies it to the caller only as the last step.
 */
#include "state/LearnElement.h"

#include "learn/LearnState.h"
#include "state/StateVersions.h"

#include <cmath>

namespace vantor::param
{
namespace
{
float readFloat (const juce::ValueTree& element, const char* name)
{
    return static_cast<float> (static_cast<double> (element.getProperty (name, 0.0)));
}
} // namespace

void writeLearn (juce::ValueTree& state, const SavedLearn& learn)
{
    auto old = state.getChildWithName ("LEARN");
    if (old.isValid())
        state.removeChild (old, nullptr);

    // The old element is already gone here, so a state with nothing to keep ends up without one
    // instead of carrying a stale result.
    if (learn.state != learn::kLearned && ! learn.hasRevert)
        return;

    juce::ValueTree element ("LEARN");
    element.setProperty ("learnVersion", kLearnVersion, nullptr);
    element.setProperty ("state", learn.state, nullptr);
    element.setProperty ("confidence", static_cast<double> (learn.confidence), nullptr);
    element.setProperty ("seconds", static_cast<double> (learn.seconds), nullptr);
    if (learn.hasRevert)
    {
        element.setProperty ("hasRevert", true, nullptr);
        for (size_t k = 0; k < learn::Targets::kSize; ++k)
            element.setProperty (kContinuousParams[k].revertName, static_cast<double> (learn.revert[k]), nullptr);
    }
    state.appendChild (element, nullptr);
}

bool readLearn (const juce::ValueTree& state, SavedLearn& learn)
{
    const auto element = state.getChildWithName ("LEARN");
    // A missing learnVersion counts as 0 and is accepted.
    if (! element.isValid() || static_cast<int> (element.getProperty ("learnVersion", 0)) > kLearnVersion)
        return false;

    SavedLearn read;
    // Any stored number other than kLearned becomes 0.
    read.state = static_cast<int> (element.getProperty ("state", 0)) == learn::kLearned ? learn::kLearned : 0;

    // A confidence that is not finite would reach the page as a number JSON cannot carry.
    read.confidence = readFloat (element, "confidence");
    if (! std::isfinite (read.confidence))
        read.confidence = 0.0f;

    if (static_cast<bool> (element.getProperty ("hasRevert", false)))
    {
        learn::Targets revert;
        // A value missing from the element reads as 0, which is finite, so it does not cancel the
        // offer.
        for (size_t k = 0; k < learn::Targets::kSize; ++k)
            revert[k] = readFloat (element, kContinuousParams[k].revertName);

        // Values that are not numbers give no revert offer at all; the rest are kept in range.
        if (learn::isFinite (revert))
        {
            read.revert = learn::clampTargets (revert);
            read.hasRevert = true;
        }
    }

    learn = read;
    return true;
}
} // namespace vantor::param
