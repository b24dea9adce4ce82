/*
 * Sends events from the loaded page and checks the parameters, gesture callbacks and learn state
 * they leave in the processor. PageCommands adds a gesture listener and a settling helper to the
 * shared fixture. The helper waits on "mid", so that parameter belongs to it and no test asserts
 * anything about it. Tests that look at what the page hears back first consume the answer to their
 * ready, so that it cannot pass for a reply.
 */
#include "EditorFixture.h"

// What the page's events do to the processor. Each row is emitted from the page, followed by a
// marker edit of "mid": the editor handles events in order, so once the marker has landed the
// row has been handled.
namespace
{
using namespace vantor::test;

// Counts gesture callbacks by parameter index. The two empty overrides are there because the
// listener interface declares them pure virtual.
struct GestureCounter : juce::AudioProcessorListener
{
    std::map<int, int> begins, ends;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }
};

class PageCommands : public EditorTest
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in the base SetUp returns only from that function, so the failure has to
        // be asked for here before going on.
        EditorTest::SetUp();
        if (HasFatalFailure())
            return;
        processor->addListener (&gestures);
    }

    void TearDown() override
    {
        // The listener comes off while the processor still exists, since the base TearDown
        // destroys it. After a fatal SetUp this still runs: the processor was created before the
        // first assertion, and removing a listener that was never added does nothing.
        processor->removeListener (&gestures);
        EditorTest::TearDown();
    }

    // Emits one event and waits until the editor has handled it.
    void emitAndSettle (const juce::String& eventId, const juce::String& payloadScript)
    {
        // Successive markers differ (1, 2, 3, 4, 5, -5, -4 and so on), so the wait below cannot be
        // satisfied by the value the previous call left in "mid".
        marker = marker >= 5.0f ? -5.0f : marker + 1.0f;
        // Both events leave in one script, which fixes their order. The event id is quoted as
        // JSON, while the payload goes in as a bare JavaScript expression, so it may be an object,
        // a string, a number or null.
        evaluate ("window.__JUCE__.backend.emitEvent (" + juce::JSON::toString (eventId) + ", " + payloadScript
                  + ");"
                    "window.__JUCE__.backend.emitEvent ('vantor.param', { id: 'mid', value: "
                  + juce::String (marker) + " }); true");
        // A timeout is a fatal failure but returns only from this helper; the calling test carries
        // on with its next line.
        ASSERT_TRUE (pumpUntil ([this] { return juce::exactlyEqual (plain ("mid"), marker); }));
    }

    GestureCounter gestures;
    // The value last sent to "mid", kept across calls within one test.
    float marker = 0.0f;
};

// One payload with the value "low" has before it, the value expected after it, and the gesture
// callbacks expected for "low".
struct ParamRow
{
    const char* payload;
    float lowBefore;
    float lowAfter;
    int begins;
    int ends;
};

// The starting value is chosen to tell an ignored event from one that sets 0: the missing value
// goes from 2 to 0, while 'nan' starts at 1 and must stay there. '1e999' overflows a double to
// infinity and is ignored, whereas -1e300 is still finite and ends at -6. The 'begin' row leaves
// the gesture open and the 'end' row after it closes it, so those two stay together in that order.
const ParamRow kParamRows[] {
    { "{ id: 'low', value: -3 }", 0.0f, -3.0f, 0, 0 },
    { "{ id: 'low', value: 9 }", 0.0f, 6.0f, 0, 0 },        // clamped to the range
    { "{ id: 'low', value: -1e300 }", 0.0f, -6.0f, 0, 0 },  // finite, so clamped too
    { "{ id: 'low', value: '2.5' }", 0.0f, 2.5f, 0, 0 },    // a numeric string acts as its number
    { "{ id: 'low' }", 2.0f, 0.0f, 0, 0 },                  // a missing value counts as 0
    { "{ id: 'low', value: NaN }", 2.0f, 0.0f, 0, 0 },      // JSON carries NaN as null: missing
    { "{ id: 'low', gesture: 'hold' }", 2.0f, 0.0f, 0, 0 }, // not a gesture word
    { "{ id: 'low', gesture: 'Begin', value: 1 }", 0.0f, 1.0f, 0, 0 },
    { "{ id: 'low', gesture: 'begin', value: 5 }", 0.0f, 0.0f, 1, 0 },
    { "{ id: 'low', gesture: 'end', value: 5 }", 0.0f, 0.0f, 0, 1 },
    { "{ id: 'LOW', value: 1 }", 0.0f, 0.0f, 0, 0 },
    { "{ id: 'nothing', value: 1 }", 0.0f, 0.0f, 0, 0 },
    { "{ value: 1 }", 0.0f, 0.0f, 0, 0 },
    { "{ id: 'low', value: 'nan' }", 1.0f, 1.0f, 0, 0 }, // not finite: ignored
    { "{ id: 'low', value: 'inf' }", 1.0f, 1.0f, 0, 0 },
    { "{ id: 'low', value: '-inf' }", 1.0f, 1.0f, 0, 0 },
    { "{ id: 'low', value: '1e999' }", 1.0f, 1.0f, 0, 0 },
    { "'low'", 1.0f, 1.0f, 0, 0 },
    { "3", 1.0f, 1.0f, 0, 0 },
    { "[ 'low', 3 ]", 1.0f, 1.0f, 0, 0 },
    { "null", 1.0f, 1.0f, 0, 0 },
};

TEST_F (PageCommands, ParamEventsSetValuesOpenAndCloseGesturesAndIgnoreWhatTheyCannotDecode)
{
    const int lowIndex = vantor::param::kIndexLow;
    for (const auto& row : kParamRows)
    {
        SCOPED_TRACE (row.payload);
        setPlain ("low", row.lowBefore);
        // Counts start afresh for each row; reading an index that saw no callback below yields 0.
        gestures.begins.clear();
        gestures.ends.clear();

        emitAndSettle ("vantor.param", row.payload);
        EXPECT_FLOAT_EQ (plain ("low"), row.lowAfter);
        EXPECT_TRUE (std::isfinite (plain ("low")));
        EXPECT_EQ (gestures.begins[lowIndex], row.begins);
        EXPECT_EQ (gestures.ends[lowIndex], row.ends);
    }
}

TEST_F (PageCommands, SwitchesAreSetInTheirOwnUnits)
{
    emitAndSettle ("vantor.param", "{ id: 'bypass', value: 1 }");
    EXPECT_EQ (plain ("bypass"), 1.0f);
    emitAndSettle ("vantor.param", "{ id: 'characterOn', value: 0 }");
    EXPECT_EQ (plain ("characterOn"), 0.0f);
    // The limiter is on by default, so ending at 0 shows that 0.2 was taken as an edit and snapped
    // to off.
    emitAndSettle ("vantor.param", "{ id: 'limiterOn', value: 0.2 }");
    EXPECT_EQ (plain ("limiterOn"), 0.0f);
}

TEST_F (PageCommands, AnEditComesBackToThePageAsParamsOnTheNextTick)
{
    sendReady();
    // The third event of a ready's answer is its params. It must be taken out here, or the search
    // below could find it instead of the edit's.
    recordUntil ([] (const auto& e) { return e.size() >= 3; });
    takeRecorded();

    // Sent without a marker, so this edit is the only parameter change the next params can stem
    // from.
    evaluate ("window.__JUCE__.backend.emitEvent ('vantor.param', { id: 'low', value: -3 }); true");
    const auto events = recordUntil (
        [] (const auto& e)
        { return std::any_of (e.begin(), e.end(), [] (const PageEvent& p) { return p.id == "vantor.params"; }); });
    const auto params =
        std::find_if (events.begin(), events.end(), [] (const PageEvent& p) { return p.id == "vantor.params"; });
    ASSERT_NE (params, events.end());
    EXPECT_EQ (static_cast<double> (params->payload["low"]), -3.0);
}

TEST_F (PageCommands, LearnCommandsRunTheirActionOnlyForTheExactWords)
{
    auto& pass = processor->learnPass;

    for (const auto* ignored : { "{ action: 'Start' }", "{ action: '' }", "{}", "{ action: 'start ' }", "'start'",
                                 "[ 'start' ]", "null", "1" })
    {
        SCOPED_TRACE (ignored);
        emitAndSettle ("vantor.learnCmd", ignored);
        EXPECT_EQ (pass.learnState.load(), vantor::learn::kIdle);
        EXPECT_FALSE (processor->learnEngine.collecting.load());
    }

    // One start must both enter the listening state and open the collecting that the audio side
    // feeds; cancel must undo both.
    emitAndSettle ("vantor.learnCmd", "{ action: 'start' }");
    EXPECT_EQ (pass.learnState.load(), vantor::learn::kListening);
    EXPECT_TRUE (processor->learnEngine.collecting.load());

    emitAndSettle ("vantor.learnCmd", "{ action: 'cancel' }");
    EXPECT_EQ (pass.learnState.load(), vantor::learn::kIdle);
    EXPECT_FALSE (processor->learnEngine.collecting.load());

    // A revert point is planted by hand instead of running a whole pass. The targets are stored
    // before the flag that announces them, and "high" is moved to 3 so that going back to -4 is
    // visible.
    vantor::learn::Targets before;
    before.high = -4.0f;
    pass.revertTargets.store (before);
    pass.hasRevert.store (true, std::memory_order_release);
    setPlain ("high", 3.0f);
    emitAndSettle ("vantor.learnCmd", "{ action: 'revert' }");
    EXPECT_EQ (plain ("high"), -4.0f);

    // The factory action must also drop the revert point, not just reset the values.
    setPlain ("inputGain", 7.0f);
    emitAndSettle ("vantor.learnCmd", "{ action: 'factory' }");
    EXPECT_EQ (plain ("inputGain"), 0.0f);
    EXPECT_EQ (plain ("high"), 0.0f);
    EXPECT_FALSE (pass.hasRevert.load());
}

TEST_F (PageCommands, UndecodablePayloadsAndUnknownEventsGetNoReply)
{
    sendReady();
    // Gets past the ready's info, which is not among the ids accepted at the end.
    recordUntil ([] (const auto& e) { return e.size() >= 3; });
    const int stamp = processor->paramStamp.load();
    takeRecorded();

    for (const auto* payload : { "{ id: 'LOW', value: 1 }", "{ id: 'low', value: 'nan' }", "'low'", "{}" })
        emitAndSettle ("vantor.param", payload);
    for (const auto* payload : { "{ action: 'go' }", "7" })
        emitAndSettle ("vantor.learnCmd", payload);
    // A well-formed edit under another event's name must leave "low" at 0.
    emitAndSettle ("vantor.dev", "{ id: 'low', value: 3 }");
    emitAndSettle ("vantor.unknown", "{ action: 'factory' }");

    // Only the markers moved a parameter; the page heard nothing but the tick's own cadence.
    EXPECT_EQ (plain ("low"), 0.0f);
    const auto events = recordUntil ([] (const auto& e) { return e.size() >= 4; });
    for (const auto& event : events)
        EXPECT_TRUE (event.id == "vantor.meters" || event.id == "vantor.learn" || event.id == "vantor.params")
            << event.id;
    EXPECT_GT (processor->paramStamp.load(), stamp); // the markers
}
} // namespace
