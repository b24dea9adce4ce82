#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantor
{
// The text shown in place of the page when the browser view cannot start, and how it is laid out.
// The Windows text names the engine to install and the profile folder; the Linux text names what
// the view needs on that system.
struct StartupNotice
{
    static juce::String windowsText (const juce::File& userDataFolder);
    static juce::String linuxText();

    // Height of the notice's font for a window of this width: width / 52, kept within 11 ... 18.
    static float fontHeight (int windowWidth) noexcept;

    // Where the text goes: the window less 24 on every side, never negative.
    static juce::Rectangle<int> textArea (int windowWidth, int windowHeight) noexcept;

    // Draws the text centred in white over whatever the window has painted.
    static void paint (juce::Graphics& g, int windowWidth, int windowHeight, const juce::String& text);

    static constexpr int kMaxLines = 12;
};
} // namespace vantor
