/*
 * Builds the message that stands in for the page and paints it, scaled to the window. The two text
 * functions join fixed lines with newlines, and the caller hands one of those strings to paint.
 * Font height and text rectangle are worked out from the size given to each paint, so nothing is
 * stored and a resized window only needs repainting.
 */
#include "editor/StartupNotice.h"

namespace vantor
{
juce::String StartupNotice::windowsText (const juce::File& userDataFolder)
{
    return juce::StringArray { "OLVENNA ORRIX'S INTERFACE COULD NOT START",
                               "",
                               "Microsoft Edge WebView2 is missing or failed to launch on this computer.",
                               "Install the WebView2 Runtime (Evergreen) from",
                               "https://developer.microsoft.com/microsoft-edge/webview2/",
                               "then reopen the plugin. Audio processing is unaffected.",
                               "",
                               "Profile folder: " + userDataFolder.getFullPathName() }
        .joinIntoString ("\n");
}

juce::String StartupNotice::linuxText()
{
    return juce::StringArray { "OLVENNA ORRIX'S INTERFACE COULD NOT START",
                               "",
                               "The WebKitGTK browser view could not start: no display was reachable,",
                               "or WebKitGTK 4.1 (libwebkit2gtk-4.1) is missing or failed to launch.",
                               "Install it or start the host on a desktop, then reopen the plugin.",
                               "Audio processing is unaffected." }
        .joinIntoString ("\n");
}

float StartupNotice::fontHeight (int windowWidth) noexcept
{
    // The height follows the width between 572 and 936: a width of 780 gives 15, while 400 stays
    // at 11.
    return juce::jlimit (11.0f, 18.0f, static_cast<float> (windowWidth) / 52.0f);
}

juce::Rectangle<int> StartupNotice::textArea (int windowWidth, int windowHeight) noexcept
{
    // A window 40 wide would leave -8, so the width becomes 0 and the rectangle is empty.
    return { 24, 24, juce::jmax (0, windowWidth - 48), juce::jmax (0, windowHeight - 48) };
}

void StartupNotice::paint (juce::Graphics& g, int windowWidth, int windowHeight, const juce::String& text)
{
    g.setColour (juce::Colour (0xffffffffu));
    g.setFont (juce::Font (juce::FontOptions ("", fontHeight (windowWidth), juce::Font::plain)));
    g.drawFittedText (text, textArea (windowWidth, windowHeight), juce::Justification::centred, kMaxLines);
}
} // namespace vantor
