// The framework's connection to the X server and its Xlib entry points.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "DisplayWindow.h"

namespace vantor::test
{
namespace
{
::Window nativeWindowOf (const juce::ComponentPeer& peer)
{
    // The peer hands out its X window id in a pointer type, so the id is recovered through an
    // integer of pointer size.
    return static_cast<::Window> (reinterpret_cast<juce::pointer_sized_uint> (peer.getNativeHandle()));
}
} // namespace

void setMappedOnDisplay (const juce::Component& component, bool mapped)
{
    auto* peer = component.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    // Without a native window or a display connection this does nothing.
    if (peer == nullptr || display == nullptr)
        return;
    const auto window = nativeWindowOf (*peer);
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    if (mapped)
        juce::X11Symbols::getInstance()->xMapWindow (display, window);
    else
        juce::X11Symbols::getInstance()->xUnmapWindow (display, window);
    // Waits until the server has handled the request, so the change is in force on return; False
    // keeps queued events for the framework.
    juce::X11Symbols::getInstance()->xSync (display, False);
}

unsigned long goneWindow()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return 0;
    auto* x = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto root = x->xRootWindow (display, x->xDefaultScreen (display));
    // An InputOnly window must have border width 0 and depth 0, and X refuses a size of zero,
    // hence 1 x 1.
    const auto window = x->xCreateWindow (display, root, 0, 0, 1, 1, 0, 0, InputOnly, nullptr, 0, nullptr);
    x->xDestroyWindow (display, window);
    // The id is returned only after the server has carried out the destruction.
    x->xSync (display, False);
    return window;
}

bool holdsOnDisplay (const juce::Component& component, unsigned long window)
{
    auto* peer = component.getPeer();
    // A component without a native window holds nothing.
    return peer != nullptr && juce::XWindowSystem::getInstance()->isParentWindowOf (nativeWindowOf (*peer), window);
}
} // namespace vantor::test
