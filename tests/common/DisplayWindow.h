#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantor::test
{
// Maps or unmaps the component's native window on the display alone, as a host hides a window of
// its own: the framework is not told.
void setMappedOnDisplay (const juce::Component& component, bool mapped);

// A window that another client has just taken away: created on the display and destroyed again.
unsigned long goneWindow();

// Whether the framework takes window for the component's native window or one inside it, as it
// asks of the window that holds the focus.
bool holdsOnDisplay (const juce::Component& component, unsigned long window);
} // namespace vantor::test
