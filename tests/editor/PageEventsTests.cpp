/*
 * Checks the order, keys and values of the events the editor sends, as the recorder in the page
 * received them. Each test calls sendReady, after which recording starts at the info event: index
 * 0 is info, 1 is learn, 2 is params, and the ticks' own traffic follows from index 3. Ticks run
 * on the message thread, the same one the tests run on, so they advance only while a call such as
 * recordUntil or evaluate pumps the loop. Processor calls made back to back therefore fall between
 * two ticks.
 */
#include "EditorFixture.h"

// What the page receives, counted in ticks through the order of the events, never in time: the
// tick sends params, then meters, then learn, so the sequence alone shows each cadence.
namespace
{
using namespace vantor::test;
using PageEvents = EditorTest;

// Needs a positive first input channel as well as the flag, so an active payload full of zeros
// does not count as live.
bool isLive (const juce::var& meters)
{
    return static_cast<bool> (meters["active"]) && static_cast<double> (meters["inPeak"][0]) > 0.0;
}

// Not the opposite of isLive: an inactive payload that still carries a reading is neither. A
// missing key reads as empty or 0 and so passes here; the key lists are checked in the cadence
// tests.
bool isZero (const juce::var& meters)
{
    if (static_cast<bool> (meters["active"]))
        return false;
    for (const auto* key : { "inPeak", "inRms", "outPeak", "outRms", "bandGr", "bands" })
        for (int i = 0; i < meters[key].size(); ++i)
            if (! juce::exactlyEqual (static_cast<double> (meters[key][i]), 0.0))
                return false;
    return juce::exactlyEqual (static_cast<double> (meters["limGr"]), 0.0)
           && juce::exactlyEqual (static_cast<double> (meters["chrGr"]), 0.0);
}

// Keeps the order of arrival, so the front is the oldest payload and the back the newest.
std::vector<juce::var> payloadsOf (const std::vector<PageEvent>& events, const char* id)
{
    std::vector<juce::var> payloads;
    for (const auto& event : events)
        if (event.id == id)
            payloads.push_back (event.payload);
    return payloads;
}

size_t countOf (const std::vector<PageEvent>& events, const char* id) { return payloadsOf (events, id).size(); }

TEST_F (PageEvents, ReadyIsAnsweredWithInfoAndLearnAtOnceAndParamsOnTheNextTick)
{
    sendReady();
    const auto events = recordCount (4);
    ASSERT_GE (events.size(), 3u);
    EXPECT_EQ (events[0].id, "vantor.info");
    EXPECT_EQ (events[1].id, "vantor.learn");
    EXPECT_EQ (events[2].id, "vantor.params");
    EXPECT_TRUE (editor->pageReady);

    const auto& info = events[0].payload;
    // String arrays compare element by element, so the order of the keys counts too.
    EXPECT_EQ (keysOf (info), (juce::StringArray { "name", "version", "dev", "stateVersion" }));
    EXPECT_EQ (info["name"].toString(), "DRAVE");
    EXPECT_EQ (info["version"].toString(), "1.4.0");
    // The conversion to bool below would accept a number as well; this pins the JSON type.
    EXPECT_TRUE (info["dev"].isBool());
    EXPECT_FALSE (static_cast<bool> (info["dev"]));
    EXPECT_EQ (static_cast<int> (info["stateVersion"]), 5);

    const auto& params = events[2].payload;
    EXPECT_EQ (keysOf (params), (juce::StringArray { "inputGain", "low", "mid", "high", "character", "limitDrive",
                                                     "outputGain", "characterOn", "limiterOn", "bypass" }));
    // Plain units, not the normalised 0 to 1 that the host sees.
    EXPECT_EQ (static_cast<double> (params["character"]), 100.0);
    EXPECT_EQ (static_cast<double> (params["limitDrive"]), 5.0);
    for (const auto* key : { "characterOn", "limiterOn", "bypass" })
        EXPECT_TRUE (params[key].isBool()) << key;
    EXPECT_TRUE (static_cast<bool> (params["limiterOn"]));
    EXPECT_FALSE (static_cast<bool> (params["bypass"]));
}

TEST_F (PageEvents, WhileIdleMetersGoEverySecondTickAndLearnEverySixthRightAfterTheMeters)
{
    sendReady();
    // Six learns are the ready's own answer and five from ticks, which gives the gaps between
    // learns something to be measured on.
    const auto events = recordUntil ([] (const auto& e) { return countOf (e, "vantor.learn") >= 6; });
    const auto ids = idsOf (events);
    ASSERT_GE (ids.size(), 3);
    ASSERT_EQ (ids[2], "vantor.params");

    // From the first tick on: learn only ever right after meters, and exactly three meter
    // payloads from one learn payload to the next (ticks 6k+2, 6k+4, 6k+6).
    std::vector<int> learnAt;
    // The params may fall anywhere in the six-tick cycle, so the distance to the first learn is
    // not fixed; only the distances between learns are checked. With the first learn at index 5,
    // for example, the next ones are at 9 and 13.
    for (int i = 3; i < ids.size(); ++i)
    {
        EXPECT_NE (ids[i], "vantor.params") << i;
        EXPECT_NE (ids[i], "vantor.info") << i;
        if (ids[i] == "vantor.learn")
        {
            EXPECT_EQ (ids[i - 1], "vantor.meters") << i;
            learnAt.push_back (i);
        }
    }
    ASSERT_GE (learnAt.size(), 4u);
    for (size_t k = 1; k < learnAt.size(); ++k)
        EXPECT_EQ (learnAt[k] - learnAt[k - 1], 4) << k; // three meters and the learn itself

    for (const auto& learn : payloadsOf (events, "vantor.learn"))
    {
        EXPECT_EQ (keysOf (learn), (juce::StringArray { "state", "progress", "morphing", "canRevert" }));
        EXPECT_EQ (static_cast<int> (learn["state"]), 0);
        EXPECT_FALSE (static_cast<bool> (learn["morphing"]));
        EXPECT_TRUE (learn["canRevert"].isBool());
    }
    for (const auto& meters : payloadsOf (events, "vantor.meters"))
    {
        EXPECT_EQ (keysOf (meters), (juce::StringArray { "inPeak", "inRms", "outPeak", "outRms", "limGr", "chrGr",
                                                         "bandGr", "bands", "active" }));
        for (const auto* key : { "inPeak", "inRms", "outPeak", "outRms" })
            EXPECT_EQ (meters[key].size(), 2) << key;
        EXPECT_EQ (meters["bandGr"].size(), 3);
        EXPECT_EQ (meters["bands"].size(), 3);
        EXPECT_TRUE (meters["active"].isBool());
    }
}

TEST_F (PageEvents, WhileMasteringEveryMeterTickAlsoCarriesLearnWithTheMorphsValues)
{
    // The state and the morph's values are set by hand, with no learn pass running. That happens
    // before the ready, so even its immediate learn answer must carry the values.
    vantor::learn::Targets shown;
    shown.low = -1.5f;
    shown.limitDrive = 7.0f;
    processor->learnEngine.morph.morphValues.store (shown, std::memory_order_relaxed);
    processor->learnPass.learnState.store (vantor::learn::kMastering);

    sendReady();
    const auto events = recordUntil ([] (const auto& e) { return countOf (e, "vantor.learn") >= 8; });
    const auto ids = idsOf (events);
    for (int i = 3; i < ids.size(); ++i)
    {
        // The recording may end on a meter payload whose learn has not been collected yet, so the
        // last one is not held to the rule.
        if (ids[i] == "vantor.meters" && i + 1 < ids.size())
        {
            EXPECT_EQ (ids[i + 1], "vantor.learn") << i;
        }
        if (ids[i] == "vantor.learn")
        {
            EXPECT_EQ (ids[i - 1], "vantor.meters") << i;
        }
    }
    for (const auto& learn : payloadsOf (events, "vantor.learn"))
    {
        EXPECT_EQ (keysOf (learn), (juce::StringArray { "state", "progress", "morphing", "canRevert", "values" }));
        EXPECT_TRUE (static_cast<bool> (learn["morphing"]));
        // Seven continuous parameters; the switches are not part of the morph.
        EXPECT_EQ (keysOf (learn["values"]),
                   (juce::StringArray { "inputGain", "low", "mid", "high", "character", "limitDrive", "outputGain" }));
        // -1.5 and 7 are exact in binary, so they can be compared for equality after the trip from
        // float through JSON.
        EXPECT_EQ (static_cast<double> (learn["values"]["low"]), -1.5);
        EXPECT_EQ (static_cast<double> (learn["values"]["limitDrive"]), 7.0);
    }

    // Leaving the state: the next learn payload has no values, and the slow cadence returns.
    processor->learnPass.learnState.store (vantor::learn::kIdle);
    // Discards what was recorded under the old state. Payloads still on their way can arrive
    // later, which is why only the last learn is judged below.
    takeRecorded();
    // Three learns enclose two full gaps of three meter payloads, hence at least 6. At the
    // mastering cadence there would be about one meter payload for each learn.
    const auto after = recordUntil ([] (const auto& e) { return countOf (e, "vantor.learn") >= 3; });
    const auto learns = payloadsOf (after, "vantor.learn");
    ASSERT_FALSE (learns.empty());
    EXPECT_FALSE (learns.back().hasProperty ("values"));
    EXPECT_FALSE (static_cast<bool> (learns.back()["morphing"]));
    EXPECT_GE (countOf (after, "vantor.meters"), 6u); // three meter ticks from one learn to the next
}

TEST_F (PageEvents, AStoppedHostGivesFourStaleMeterPayloadsThenZerosAndLiveAgainOnTheNextBlock)
{
    sendReady();
    // Six meter payloads without a block outlast the four stale ones, so the burst starts from a
    // host already shown as stalled.
    recordUntil ([] (const auto& e) { return countOf (e, "vantor.meters") >= 6; });

    // Nothing pumps the loop during these calls, so all four blocks land between two ticks and
    // count as one sighting of fresh audio.
    processBlocks (4, 0.5f); // one burst of audio, then the host stands still
    // Fourteen leaves room for leading zeros to be stripped: the nine required below are five live
    // payloads and at least four zeros.
    const auto events = recordUntil ([] (const auto& e) { return countOf (e, "vantor.meters") >= 14; });
    auto meters = payloadsOf (events, "vantor.meters");
    // Payloads already on their way when the blocks came still show the stalled host.
    while (! meters.empty() && isZero (meters.front()))
        meters.erase (meters.begin());
    ASSERT_GE (meters.size(), 9u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_TRUE (isLive (meters[i])) << i; // the tick that saw the blocks, then four more
    // Once zeroed, the meters must stay so for as long as no block arrives.
    for (size_t i = 5; i < meters.size(); ++i)
        EXPECT_TRUE (isZero (meters[i])) << i;

    processBlocks (1, 0.5f);
    const auto resumed = recordUntil ([] (const auto& e) { return countOf (e, "vantor.meters") >= 1; });
    const auto next = payloadsOf (resumed, "vantor.meters");
    ASSERT_FALSE (next.empty());
    EXPECT_TRUE (isLive (next.front()));
}

TEST_F (PageEvents, AFullyBypassedHostSendsTheDryMetersWithoutGainReduction)
{
    setPlain ("limitDrive", 12.0f);
    processBlocks (20, 0.9f);
    // Proves that the limiter was reducing gain, so the zeros expected later are the work of the
    // bypass and not of a quiet signal.
    ASSERT_GT (processor->chain.meters.limGr.load(), 0.0f);
    setPlain ("bypass", 1.0f);
    // The processor takes up the bypass while processing, so blocks have to run before the flag
    // can be checked.
    processBlocks (10, 0.9f);
    ASSERT_TRUE (processor->bypassed.load());

    sendReady();
    const auto events = recordUntil ([] (const auto& e) { return countOf (e, "vantor.meters") >= 1; });
    const auto meters = payloadsOf (events, "vantor.meters");
    ASSERT_FALSE (meters.empty());
    EXPECT_EQ (static_cast<double> (meters[0]["limGr"]), 0.0);
    EXPECT_EQ (static_cast<double> (meters[0]["chrGr"]), 0.0);
    // No block runs after the bypass was confirmed, so the dry meters still hold what was sent.
    // The tolerance covers the number's way through JSON.
    EXPECT_NEAR (static_cast<double> (meters[0]["outPeak"][0]), processor->dryMeters.outPeak[0].load(), 1e-6);
    // Within a tick params go out before meters, so they are already recorded when the first meter
    // payload is.
    EXPECT_TRUE (static_cast<bool> (payloadsOf (events, "vantor.params").at (0)["bypass"]));
}

TEST_F (PageEvents, AParameterChangeIsSentOnceOnTheNextTick)
{
    sendReady();
    // Lets the ready's own params go by, so that exactly one is left to count after the change.
    recordUntil ([] (const auto& e) { return countOf (e, "vantor.meters") >= 2; });

    setPlain ("high", -2.5f);
    // Six meter payloads take about twelve ticks, ample for a repeated params to show up.
    const auto events = recordUntil ([] (const auto& e) { return countOf (e, "vantor.meters") >= 6; });
    const auto params = payloadsOf (events, "vantor.params");
    ASSERT_EQ (params.size(), 1u);
    EXPECT_EQ (static_cast<double> (params[0]["high"]), -2.5);
}

TEST_F (PageEvents, ASecondReadyResendsInfoAndLearnAndOneParamsWithoutRestartingTheTicks)
{
    sendReady();
    recordUntil ([] (const auto& e) { return countOf (e, "vantor.meters") >= 3; });
    const int ticksBefore = editor->tickCount;
    ASSERT_GT (ticksBefore, 0);

    sendReady();
    // Emitted directly because another sendReady would throw away the recorded answer to the first
    // one, and both infos are counted.
    emitFromPage ("vantor.ready", "null"); // any payload does
    const auto events = recordUntil ([] (const auto& e) { return countOf (e, "vantor.meters") >= 6; });
    EXPECT_EQ (countOf (events, "vantor.info"), 2u);
    EXPECT_GE (countOf (events, "vantor.learn"), 2u);
    // One push per ready at most; a tick between the two may send the first.
    EXPECT_GE (countOf (events, "vantor.params"), 1u);
    EXPECT_LE (countOf (events, "vantor.params"), 2u);
    // Six meter payloads at one every second tick make about 12 ticks. A count begun again at 0
    // would fall short of this by roughly ticksBefore.
    EXPECT_GE (editor->tickCount, ticksBefore + 12);
}
} // namespace
