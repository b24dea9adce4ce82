#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
// The framework's own connection to the X server and its Xlib entry points, which its public
// header declares only when asked to.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "editor/OnScreen.h"

namespace vantor
{
bool isOnScreen (const juce::Component& component)
{
    if (! component.isShowing())
        return false;
    auto* peer = component.getPeer();
    if (peer == nullptr || peer->isMinimised())
        return false;

#if JUCE_LINUX || JUCE_BSD
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return true;
    // Viewable: mapped, and every window above it mapped too.
    XWindowAttributes attributes {};
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto window = static_cast<::Window> (reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()));
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
        return true;
    return attributes.map_state == IsViewable;
#else
    return true;
#endif
}
} // namespace vantor
