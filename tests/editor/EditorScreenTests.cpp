#include "DisplayWindow.h"
#include "EditorFixture.h"

// A window that nobody can see is sent nothing and its page paints nothing; shown again, it is
// brought up to date at once. A host may hide the window through the framework or only on the
// display, by unmapping a window of its own that the framework never hears of.
namespace
{
using namespace vantor::test;

enum class Hide
{
    throughTheFramework,
    onTheDisplayOnly
};

struct ScreenCase
{
    const char* name;
    Hide hide;
};

class EditorScreen : public EditorTest, public testing::WithParamInterface<ScreenCase>
{
protected:
    void setShown (bool shown)
    {
        if (GetParam().hide == Hide::throughTheFramework)
            editor->setVisible (shown);
        else
            setMappedOnDisplay (*editor, shown);
    }

    // Animation frames the page has run since it loaded, counted by a loop of the test's own.
    int framesRun()
    {
        return static_cast<int> (evaluate (R"JS(
            (function () {
              if (window.__vantorFrames === undefined) {
                window.__vantorFrames = 0;
                const count = () => { window.__vantorFrames++; requestAnimationFrame (count); };
                requestAnimationFrame (count);
              }
              return window.__vantorFrames;
            }) ())JS"));
    }
};

TEST_P (EditorScreen, AHiddenWindowIsSentNothingItsPagePaintsNothingAndShownAgainIsUpToDateAtOnce)
{
    framesRun();
    pumpFor (300);
    ASSERT_GT (framesRun(), 0) << "the page runs no animation frames while shown";

    setShown (false);
    pumpFor (400); // the editor notices within a few ticks
    takeRecorded();
    const int framesBefore = framesRun();

    // Everything the page shows changes meanwhile: a parameter, the meters, the assistant.
    setPlain ("low", -3.0f);
    processBlocks (60, 0.5f);
    processor->startLearn();
    pumpFor (1000);

    EXPECT_TRUE (takeRecorded().empty()) << "a hidden window was sent events";
    EXPECT_EQ (framesRun(), framesBefore) << "a hidden page ran animation frames";
    EXPECT_EQ (evaluate ("document.visibilityState").toString(), "hidden");

    // Shown again: the first tick sends the parameters, the meters and the assistant together,
    // not each at the next turn of its cadence, and the page shows them.
    setShown (true);
    const auto events = recordCount (3, 3000);
    ASSERT_GE (events.size(), 3u);
    EXPECT_EQ (events[0].id, "vantor.params");
    EXPECT_EQ (events[1].id, "vantor.meters");
    EXPECT_EQ (events[2].id, "vantor.learn");
    EXPECT_EQ (static_cast<double> (events[0].payload["low"]), -3.0);
    EXPECT_TRUE (static_cast<bool> (events[1].payload["active"]));
    EXPECT_EQ (static_cast<int> (events[2].payload["state"]), vantor::learn::kListening);
    EXPECT_EQ (evaluate ("document.visibilityState").toString(), "visible");
    EXPECT_TRUE (pumpUntil (
        [this] { return static_cast<double> (evaluate ("window.__vantor.controls.low.value")) < -2.9; }, 2000));
}

INSTANTIATE_TEST_SUITE_P (Hides, EditorScreen,
                          testing::Values (ScreenCase { "ThroughTheFramework", Hide::throughTheFramework },
                                           ScreenCase { "OnTheDisplayOnly", Hide::onTheDisplayOnly }),
                          [] (const auto& c) { return std::string (c.param.name); });
} // namespace
