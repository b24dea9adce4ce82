#include "state/StateMigration.h"

#include "ParameterSpecs.h"
#include "state/StateVersions.h"

#include <cmath>

namespace vantor::param
{
namespace
{
// Adds a version-4 learn delta to a stored value, keeping the sum in the parameter's range. A zero
// delta, a delta that is not finite, and a delta without its PARAM element change nothing.
void addToParam (juce::ValueTree& state, const FloatSpec& spec, double delta)
{
    const auto lowest = static_cast<double> (spec.min);
    const auto highest = static_cast<double> (spec.max);
    if (std::fpclassify (delta) == FP_ZERO || ! std::isfinite (delta))
        return;

    for (auto child : state)
    {
        if (! child.hasType ("PARAM") || child.getProperty ("id").toString() != spec.id)
            continue;

        const double sum = static_cast<double> (child.getProperty ("value", 0.0)) + delta;
        child.setProperty ("value", sum < lowest ? lowest : (sum > highest ? highest : sum), nullptr);
        return;
    }
}
} // namespace

bool migrateState (juce::ValueTree& state, int32_t version)
{
    if (! state.isValid() || ! state.hasType ("VANTOR") || version > kStateVersion)
        return false;

    // Before version 3 a state could lack the bypass switch: such a state loads with it off.
    if (version <= 2)
    {
        bool hasBypass = false;
        for (const auto& child : state)
            hasBypass = hasBypass || child.getProperty ("id").toString() == kBypass.id;

        if (! hasBypass)
        {
            juce::ValueTree bypass ("PARAM");
            bypass.setProperty ("id", kBypass.id, nullptr);
            bypass.setProperty ("value", 0.0, nullptr);
            state.appendChild (bypass, nullptr);
        }
    }

    // Version 4 kept the assistant's result as deltas on top of the stored values.
    if (version == 4)
    {
        auto learn = state.getChildWithName ("LEARN");
        if (learn.isValid())
        {
            if (static_cast<bool> (learn.getProperty ("enabled", true)))
            {
                for (const auto& param : kContinuousParams)
                    addToParam (state, *param.spec, static_cast<double> (learn.getProperty (param.learnedName, 0.0)));
            }
            state.removeChild (learn, nullptr);
        }
    }

    state.setProperty ("vantorStateVersion", kStateVersion, nullptr);
    return true;
}
} // namespace vantor::param
