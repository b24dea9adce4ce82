#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantor
{
// Whether anything of the component can be seen: it is showing, its window is not minimised, and
// no window above it is hidden. A host hides a plug-in's window by hiding a window of its own,
// which the plug-in's window is never told of, so on X11 the server is asked whether the window
// is viewable. Message thread only.
bool isOnScreen (const juce::Component& component);
} // namespace vantor
