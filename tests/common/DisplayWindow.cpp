// The framework's connection to the X server and its Xlib entry points.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "DisplayWindow.h"

namespace vantor::test
{
void setMappedOnDisplay (const juce::Component& component, bool mapped)
{
    auto* peer = component.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (peer == nullptr || display == nullptr)
        return;
    const auto window = static_cast<::Window> (reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()));
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    if (mapped)
        juce::X11Symbols::getInstance()->xMapWindow (display, window);
    else
        juce::X11Symbols::getInstance()->xUnmapWindow (display, window);
    juce::X11Symbols::getInstance()->xSync (display, False);
}
} // namespace vantor::test
