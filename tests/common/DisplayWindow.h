#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantor::test
{
// Maps or unmaps the component's native window on the display alone, as a host hides a window of
// its own: the framework is not told.
void setMappedOnDisplay (const juce::Component& component, bool mapped);
} // namespace vantor::test
