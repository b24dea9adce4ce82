#include "StateMigration.h"

#include <cmath>

namespace vantor::param
{
namespace
{
// Adds a version-4 learn delta to a stored value, keeping the sum in the parameter's range. A zero
// delta, a delta that is not finite, and a delta without its PARAM element change nothing.
void addToParam (juce::ValueTree& state, const char* id, double delta, double lowest, double highest)
{
    if (std::fpclassify (delta) == FP_ZERO || ! std::isfinite (delta))
        return;

    for (auto child : state)
    {
        if (! child.hasType ("PARAM") || child.getProperty ("id").toString() != id)
            continue;

        const double sum = static_cast<double> (child.getProperty ("value", 0.0)) + delta;
        child.setProperty ("value", sum < lowest ? lowest : (sum > highest ? highest : sum), nullptr);
        return;
    }
}
} // namespace

bool migrateState (juce::ValueTree& state, int32_t version)
{
    if (! state.isValid() || ! state.hasType ("VANTOR") || version > 5)
        return false;

    // Before version 3 a state could lack the bypass switch: such a state loads with it off.
    if (version <= 2)
    {
        bool hasBypass = false;
        for (const auto& child : state)
            hasBypass = hasBypass || child.getProperty ("id").toString() == "bypass";

        if (! hasBypass)
        {
            juce::ValueTree bypass ("PARAM");
            bypass.setProperty ("id", "bypass", nullptr);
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
                const auto delta = [&learn] (const char* name)
                { return static_cast<double> (learn.getProperty (name, 0.0)); };
                addToParam (state, "inputGain", delta ("input"), -24.0, 24.0);
                addToParam (state, "low", delta ("low"), -6.0, 6.0);
                addToParam (state, "mid", delta ("mid"), -6.0, 6.0);
                addToParam (state, "high", delta ("high"), -6.0, 6.0);
                addToParam (state, "character", delta ("character"), 0.0, 200.0);
                addToParam (state, "limitDrive", delta ("limit"), 0.0, 12.0);
                addToParam (state, "outputGain", delta ("output"), -24.0, 12.0);
            }
            state.removeChild (learn, nullptr);
        }
    }

    state.setProperty ("vantorStateVersion", 5, nullptr);
    return true;
}
} // namespace vantor::param
