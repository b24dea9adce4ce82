#include "DisplayWindow.h"
#include "EditorFixture.h"

// The window: its size, its limits, the view covering it, and what its closing leaves behind.
namespace
{
using namespace vantor::test;
using EditorWindow = EditorTest;

TEST_F (EditorWindow, OpensAt950By587WithTheViewCoveringIt)
{
    EXPECT_EQ (editor->getWidth(), 950);
    EXPECT_EQ (editor->getHeight(), 587);
    EXPECT_EQ (view().getBounds(), editor->getLocalBounds());
    EXPECT_TRUE (view().isVisible());
    EXPECT_TRUE (editor->isResizable());
    EXPECT_TRUE (editor->startupNotice.isEmpty());

    // The page came from memory: the view's page is the embedded skeleton's.
    EXPECT_EQ (evaluate ("location.href").toString(), juce::WebBrowserComponent::getResourceProviderRoot());
    EXPECT_EQ (evaluate ("document.querySelectorAll ('script[type=module]').length > 0").toString(), "1");
}

TEST_F (EditorWindow, ResizesStayWithinTheLimitsAtTheFixedRatioAndTheViewFollows)
{
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 950);
    EXPECT_EQ (constrainer->getMinimumHeight(), 587);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2386);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1474);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 950.0 / 587.0);

    const juce::Rectangle<int> requests[] { { 0, 0, 1400, 700 },  { 0, 0, 1200, 1200 }, { 0, 0, 100, 100 },
                                            { 0, 0, 5000, 5000 }, { 0, 0, 1900, 1174 }, { 0, 0, 951, 587 } };
    for (const auto& request : requests)
    {
        SCOPED_TRACE (request.toString());
        auto bounds = editor->getBounds().withSize (request.getWidth(), request.getHeight());
        constrainer->setBoundsForComponent (editor.get(), bounds, false, false, true, true);
        pumpFor (20);

        const int w = editor->getWidth();
        const int h = editor->getHeight();
        EXPECT_GE (w, 950);
        EXPECT_GE (h, 587);
        EXPECT_LE (w, 2386);
        EXPECT_LE (h, 1474);
        EXPECT_NEAR (static_cast<double> (w) / h, 950.0 / 587.0, 0.003);
        EXPECT_EQ (view().getBounds(), editor->getLocalBounds());
    }
}

// Windows the editor's window asks about, or embeds, are other processes' and may go at any
// moment: the one holding the focus may be any client's, and the browser view's helper may die
// between sending its window and the view embedding it, or at any time after. The X error of a
// request on a window that has gone would end a host that keeps Xlib's default handler, as most
// do; the test binary keeps it too.
TEST_F (EditorWindow, WindowsThatHaveJustGoneEndNothing)
{
    const auto gone = goneWindow();
    ASSERT_NE (gone, 0u);
    EXPECT_FALSE (holdsOnDisplay (*editor, gone));

    {
        juce::XEmbedComponent embedded (goneWindow(), false, true);
        embedded.setBounds (0, 0, 200, 100);
        editor->addAndMakeVisible (embedded);
        embedded.setBounds (0, 0, 300, 150);
        pumpFor (100);
    }

    // The host and its page go on as before.
    EXPECT_EQ (evaluate ("1 + 1").toString(), "2");
}

// A stream of edits from the page and a running tick are both cut off by the editor's closing:
// nothing queued for it reaches the processor, and no tick runs afterwards.
TEST_F (EditorWindow, ClosingWhileEventsAndTicksAreDueReachesNothingAfterwards)
{
    sendReady();
    evaluate ("window.__vantorFlood = setInterval (() => window.__JUCE__.backend.emitEvent ('vantor.param', { id: "
              "'low', value: -4 }), 1); true");
    ASSERT_TRUE (pumpUntil ([this] { return juce::exactlyEqual (plain ("low"), -4.0f); }));

    setPlain ("low", 2.0f);
    editor.reset(); // with param events and ticks in the message queue
    setPlain ("low", 1.0f);
    const int stalled = processor->pagePayloads.stalledMeterTicks;
    const int stamp = processor->paramStamp.load();

    pumpFor (400);
    EXPECT_EQ (plain ("low"), 1.0f);
    EXPECT_EQ (processor->paramStamp.load(), stamp);
    EXPECT_EQ (processor->pagePayloads.stalledMeterTicks, stalled);
    EXPECT_EQ (processor->getActiveEditor(), nullptr);
}
} // namespace
