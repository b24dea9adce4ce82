#pragma once

#include <juce_core/juce_core.h>

namespace vantor::test
{
// The keys of an event payload in the order its object holds them (the order its JSON carries).
inline juce::StringArray keysOf (const juce::var& payload)
{
    juce::StringArray keys;
    if (auto* object = payload.getDynamicObject())
        for (const auto& property : object->getProperties())
            keys.add (property.name.toString());
    return keys;
}
} // namespace vantor::test
