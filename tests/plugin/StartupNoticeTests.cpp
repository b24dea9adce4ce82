/*
 * Checks the fallback notice from its parts up to its pixels: first the font size and text area
 * worked out from the window size, then the wording for each platform, then a painted image. The
 * parts are static functions that need no window, so the paint test draws into an image and counts
 * bright pixels instead of comparing with a stored picture.
 */
#include "editor/StartupNotice.h"

#include <gtest/gtest.h>

// The notice painted in place of the page when the browser view cannot start.
namespace
{
using vantor::StartupNotice;

TEST (StartupNotice, FontHeightIsAFiftySecondOfTheWidthWithinElevenToEighteen)
{
    // 936 / 52 is exactly 18 and 572 / 52 exactly 11, the two ends of the clamp. 950 / 52 is about
    // 18.3 and is cut to 18. The row for 700 shows that the height is not rounded to a whole
    // number.
    const std::pair<int, float> rows[] { { 950, 18.0f },          { 2386, 18.0f }, { 936, 18.0f }, { 780, 15.0f },
                                         { 700, 700.0f / 52.0f }, { 572, 11.0f },  { 500, 11.0f }, { 0, 11.0f } };
    for (const auto& [width, height] : rows)
        EXPECT_FLOAT_EQ (StartupNotice::fontHeight (width), height) << width;
}

TEST (StartupNotice, TextAreaIsTheWindowLessTwentyFourAroundAndNeverNegative)
{
    // Takes 48 from each side length: 950 - 48 = 902 and 587 - 48 = 539. Width and height are held
    // at 0 separately, so 48 by 60 gives 0 by 12, and the corner stays at 24, 24 even when nothing
    // fits.
    EXPECT_EQ (StartupNotice::textArea (950, 587), juce::Rectangle<int> (24, 24, 902, 539));
    EXPECT_EQ (StartupNotice::textArea (40, 30), juce::Rectangle<int> (24, 24, 0, 0));
    EXPECT_EQ (StartupNotice::textArea (48, 60), juce::Rectangle<int> (24, 24, 0, 12));
}

TEST (StartupNotice, WindowsTextIsEightLinesEndingWithTheProfileFolder)
{
    // Only builds a path; the folder need not exist.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("Olvenna")
                            .getChildFile ("OrrixWebView2");
    const auto lines = juce::StringArray::fromLines (StartupNotice::windowsText (folder));
    ASSERT_EQ (lines.size(), 8);
    EXPECT_EQ (lines[0], "OLVENNA ORRIX'S INTERFACE COULD NOT START");
    EXPECT_EQ (lines[1], "");
    EXPECT_EQ (lines[2], "Microsoft Edge WebView2 is missing or failed to launch on this computer.");
    EXPECT_EQ (lines[3], "Install the WebView2 Runtime (Evergreen) from");
    EXPECT_TRUE (lines[4].startsWith ("https://")) << lines[4];
    EXPECT_FALSE (lines[4].containsChar (' '));
    EXPECT_EQ (lines[5], "then reopen the plugin. Audio processing is unaffected.");
    EXPECT_EQ (lines[6], "");
    EXPECT_EQ (lines[7], "Profile folder: " + folder.getFullPathName());
    EXPECT_TRUE (lines[7].endsWith ("Olvenna/OrrixWebView2"));
    // Tested on the raw text because splitting into lines would swallow a carriage return.
    EXPECT_FALSE (StartupNotice::windowsText (folder).containsChar ('\r'));
}

TEST (StartupNotice, LinuxTextSaysAudioGoesOnAndFitsTheLineLimit)
{
    const auto lines = juce::StringArray::fromLines (StartupNotice::linuxText());
    EXPECT_EQ (lines[0], "OLVENNA ORRIX'S INTERFACE COULD NOT START");
    EXPECT_LE (lines.size(), StartupNotice::kMaxLines);
    EXPECT_TRUE (StartupNotice::linuxText().contains ("Audio processing is unaffected."));
}

int whitePixels (const juce::Image& image)
{
    // Counts pixels brighter than half, so the near-black background and the faint edges of
    // smoothed letters are left out.
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
    return count;
}

TEST (StartupNotice, PaintsWhiteTextInsideTheMarginAndNothingInAWindowTooSmallForIt)
{
    juce::Image image (juce::Image::ARGB, 950, 587, true);
    {
        // The inner scope ends the drawing context before any pixel is read.
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff050608));
        StartupNotice::paint (g, 950, 587, StartupNotice::linuxText());
    }
    // A lower bound rather than an exact count, since the number depends on the font the machine
    // provides.
    EXPECT_GT (whitePixels (image), 500);
    EXPECT_EQ (whitePixels (image.getClippedImage ({ 0, 0, 950, 24 })), 0);
    EXPECT_EQ (whitePixels (image.getClippedImage ({ 0, 0, 24, 587 })), 0);

    // At 40 by 30 the text area is 0 by 0, so the paint call must draw nothing rather than spill
    // into the margin.
    juce::Image tiny (juce::Image::ARGB, 40, 30, true);
    {
        juce::Graphics g (tiny);
        g.fillAll (juce::Colour (0xff050608));
        StartupNotice::paint (g, 40, 30, StartupNotice::windowsText (juce::File ("/tmp/Olvenna/OrrixWebView2")));
    }
    EXPECT_EQ (whitePixels (tiny), 0);
}
} // namespace
