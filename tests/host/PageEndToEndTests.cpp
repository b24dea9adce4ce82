/*
 * Drives the plug-in's editor through the X display and checks the link between page and host in
 * both directions. SetUp creates the plug-in, records its parameter callbacks in `ears` and waits
 * for the page to paint. A test then moves the pointer or sets a parameter, and judges the result
 * from the recorded events or from a pair of screenshots. The tests hold the message thread, so
 * the editor's events are handled only while pump() runs the loop, directly or from play().
 */
#include "PageOnScreen.h"
#include "PluginHost.h"

#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <vector>

// The page in the plug-in's own window, driven the way a user drives it: real pointer input on the
// virtual display (xdotool), while the test host plays audio and watches its parameters.
namespace
{
using vantor::test::pageOnScreen;
using vantor::test::PluginHost;

void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

// Gestures and values as the host hears them, by parameter index.
struct HostEars : juce::AudioProcessorParameter::Listener
{
    // Kept in arrival order across all parameters, so filtering by index gives one parameter's own
    // sequence, such as b, v, e.
    std::vector<std::pair<int, char>> events; // 'b' begin, 'v' value, 'e' end
    void parameterValueChanged (int index, float) override { events.emplace_back (index, 'v'); }
    void parameterGestureChanged (int index, bool starting) override
    {
        events.emplace_back (index, starting ? 'b' : 'e');
    }
};

// A knob's centre in shell pixels, from the page's own generated geometry.
juce::Point<float> knobCentre (const char* name)
{
    const auto text = juce::File (VANTOR_WEBUI_DIR).getChildFile ("geometry.js").loadFileAsString().toStdString();
    std::smatch m;
    // The word boundary keeps a short name such as "low" from matching the tail of a longer word.
    // The spacing must match the generated text exactly; a name that is not found throws and ends
    // the test.
    const std::regex pattern (std::string ("\\b") + name + ": \\{ cx: ([0-9.]+), cy: ([0-9.]+)");
    if (! std::regex_search (text, m, pattern))
        throw std::runtime_error (std::string ("no knob ") + name + " in geometry.js");
    return { std::stof (m[1].str()), std::stof (m[2].str()) };
}

// A failed ASSERT returns from this helper alone: the test is marked as failed, but its next step
// still runs. The macros also require the void return type.
void xdotool (const juce::StringArray& args)
{
    juce::ChildProcess process;
    juce::StringArray command { "xdotool" };
    command.addArray (args);
    ASSERT_TRUE (process.start (command)) << command.joinIntoString (" ");
    process.waitForProcessToFinish (10000);
    ASSERT_EQ (process.getExitCode(), 0u) << command.joinIntoString (" ");
}

// Returns a null image when `import` cannot start. Its bounds are empty, so the wait in SetUp then
// counts no colours and tries again.
juce::Image screenshot()
{
    const auto shot = juce::File::createTempFile (".png");
    juce::ChildProcess import;
    if (! import.start (juce::StringArray { "import", "-window", "root", shot.getFullPathName() }))
        return {};
    import.waitForProcessToFinish (20000);
    const auto image = juce::ImageFileFormat::loadFrom (shot);
    shot.deleteFile();
    return image;
}

// Compares colours exactly, with no tolerance, so a single changed shade counts as a difference.
int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++differing;
    return differing;
}

class PageEndToEnd : public testing::Test
{
protected:
    void SetUp() override
    {
        plugin = PluginHost::create (48000.0, 480);
        for (auto* p : plugin->getParameters())
            p->addListener (&ears);
        editor.reset (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        // The editor needs a native window of its own, because xdotool and the screenshots work on
        // the display and not on JUCE components.
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setTopLeftPosition (60, 80);
        editor->setVisible (true);
        // The page has drawn once its artwork is on screen.
        for (int attempt = 0; attempt < 40; ++attempt)
        {
            // Forty rounds of 250 ms give the page at least 10 s; the loop ends sooner once it has
            // painted.
            pump (250);
            const auto shot = screenshot();
            std::set<juce::uint32> colours;
            const auto area = editor->getScreenBounds().reduced (8).getIntersection (shot.getBounds());
            // Sampling every fourth pixel both ways is enough here: a blank window yields a
            // handful of colours, while the drawn artwork passes 64.
            for (int y = area.getY(); y < area.getBottom(); y += 4)
                for (int x = area.getX(); x < area.getRight(); x += 4)
                    colours.insert (shot.getPixelAt (x, y).getARGB());
            if (colours.size() > 64)
                break;
        }
        pump (500);
    }

    void TearDown() override
    {
        pump (200);
        // The editor refers to its processor, so it has to go first. The listeners come off while
        // the parameters still exist, and the plug-in is destroyed last.
        editor.reset();
        for (auto* p : plugin->getParameters())
            p->removeListener (&ears);
        plugin->releaseResources();
        plugin.reset();
    }

    // Steady material through the plug-in for `seconds` of audio, a little faster than real time,
    // with the message loop (the plug-in's timers, the page's events) running in between.
    void play (double seconds)
    {
        // A block of 480 samples at 48 kHz lasts 10 ms, hence 100 blocks per second. After each
        // fourth block, 40 ms of audio, the message loop gets 25 ms.
        juce::AudioBuffer<float> block (2, 480);
        for (int b = 0; b < static_cast<int> (seconds * 100.0); ++b)
        {
            for (int i = 0; i < 480; ++i)
            {
                const auto x = 0.25f * static_cast<float> (std::sin (phase));
                // The phase is a member, so the 1 kHz sine carries on without a jump from one
                // play() call to the next.
                phase += 2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0;
                block.setSample (0, i, x);
                block.setSample (1, i, x);
            }
            plugin->processBlock (block, midi);
            if (b % 4 == 3)
                pump (25);
        }
    }

    // Declared before the plug-in and therefore destroyed after it, so the parameters never
    // outlive their listener.
    HostEars ears;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::MidiBuffer midi;
    double phase = 0.0;
};

TEST_F (PageEndToEnd, DraggingAKnobMovesTheHostParameterInsideOneGesture)
{
    auto& low = vantor::test::findParameter (*plugin, "low");
    const int index = low.getParameterIndex();
    const float before = low.getValue();
    const auto centre = knobCentre ("low");
    const auto at = pageOnScreen (*editor, centre.x, centre.y);

    // Drops whatever was reported while the editor opened, so the checks below see the drag alone.
    ears.events.clear();
    xdotool ({ "mousemove", juce::String (at.x), juce::String (at.y) });
    pump (100);
    xdotool ({ "mousedown", "1" });
    pump (100);
    for (int step = 1; step <= 8; ++step)
    {
        // Screen y grows downwards, so subtracting moves the pointer up: eight steps of 6 pixels,
        // 48 in all. The pump after each step lets the editor handle that move before the next one
        // arrives.
        xdotool ({ "mousemove", juce::String (at.x), juce::String (at.y - 6 * step) });
        pump (60);
    }
    xdotool ({ "mouseup", "1" });
    pump (500);

    // The margin is in normalised units: 0.05 of a 12 dB range is 0.6 dB.
    EXPECT_GT (low.getValue(), before + 0.05f) << "an upward drag raises the band";
    std::vector<char> onLow;
    for (const auto& [i, what] : ears.events)
        if (i == index)
            onLow.push_back (what);
    // Three is the least a real drag can give: one begin, one value, one end.
    ASSERT_GE (onLow.size(), 3u);
    EXPECT_EQ (onLow.front(), 'b');
    EXPECT_EQ (onLow.back(), 'e');
    EXPECT_EQ (std::count (onLow.begin(), onLow.end(), 'b'), 1);
    EXPECT_EQ (std::count (onLow.begin(), onLow.end(), 'e'), 1);
    for (const auto& [i, what] : ears.events)
        EXPECT_EQ (i, index) << "only the dragged knob's parameter moves";
}

TEST_F (PageEndToEnd, AHostParameterChangeMovesTheKnobOnScreen)
{
    const auto centre = knobCentre ("high");
    const auto at = pageOnScreen (*editor, centre.x, centre.y);
    const auto area = juce::Rectangle<int> (at.x - 50, at.y - 50, 100, 100);
    // Lets the display settle with audio running before the reference shot, so that the later
    // difference comes from the parameter.
    play (0.2);
    const auto before = screenshot();
    vantor::test::setPlain (*plugin, "high", 5.0f);
    play (0.5);
    const auto after = screenshot();
    // The area holds 10000 pixels, so just over one percent of them must change.
    EXPECT_GT (differingPixels (before, after, area), 100) << "the High knob did not turn";

    // A control that did not change stays as it was.
    const auto mid = knobCentre ("mid");
    const auto midAt = pageOnScreen (*editor, mid.x, mid.y);
    EXPECT_EQ (differingPixels (before, after, { midAt.x - 30, midAt.y - 30, 60, 60 }), 0);
}

TEST_F (PageEndToEnd, ClickingLearnWhileTheHostPlaysRunsAPassToItsLock)
{
    // The learn strip's hit area in the top bar: shell pixels 846 ... 1048 by 14 ... 54.
    const auto at = pageOnScreen (*editor, 947.0f, 34.0f);
    // The click point is the middle of that area: (846 + 1048) / 2 = 947 and (14 + 54) / 2 = 34.
    play (0.3);
    ears.events.clear();
    xdotool ({ "mousemove", juce::String (at.x), juce::String (at.y) });
    pump (100);
    xdotool ({ "click", "1" });

    // These are the continuous parameters; the two switches (5 and 6) and bypass (9) must stay
    // silent.
    const std::set<int> seven { 0, 1, 2, 3, 4, 7, 8 };
    std::map<int, std::string> heard;
    for (int second = 0; second < 40; ++second)
    {
        play (1.0);
        // Rebuilt from the full event list after each second of audio, so each string holds a
        // parameter's whole history since the click.
        heard.clear();
        for (const auto& [i, what] : ears.events)
            heard[i].push_back (what);
        if (heard.size() >= seven.size())
            break;
    }
    ASSERT_EQ (heard.size(), seven.size()) << "the pass did not lock";
    // The exact string rules out a second gesture, a repeated value or a value outside its
    // gesture. An index that was never heard yields an empty string and fails too.
    for (const int i : seven)
        EXPECT_EQ (heard[i], "bve") << "parameter " << i << ": one gesture with its value";

    // The locked tone values are the learned ones: more input for a -12 dBFS sine, less character.
    EXPECT_GT (vantor::test::findParameter (*plugin, "inputGain").getValue(), 0.5f);
    // Half way is 0 dB for the input gain and 100 % for the character, which are also their
    // defaults.
    EXPECT_LT (vantor::test::findParameter (*plugin, "character").getValue(), 0.5f);
}
} // namespace
