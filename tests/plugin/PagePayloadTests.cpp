/*
 * Brings the processor into a known condition, by setting parameters, processing noise or storing
 * state directly, then builds a payload and compares it with the fields it was read from. Key
 * lists are compared in order, and number types are checked strictly, so an integer where the page
 * gets a double fails. Building the meter payload is not a pure read: each call counts as one tick
 * and may advance the stall count, so the number of calls matters.
 */
#include "PayloadKeys.h"
#include "PluginProcessor.h"
#include "TestAudio.h"
#include "editor/PagePayloads.h"

#include <gtest/gtest.h>

// The payloads the editor sends to the page, built on the processor: keys in order, JSON types.
namespace
{
using vantor::test::keysOf;

// The size is asserted before the elements are read. A failed assertion leaves this helper only;
// the calling test goes on.
void expectNumberArray (const juce::var& value, int size)
{
    ASSERT_TRUE (value.isArray());
    ASSERT_EQ (value.size(), size);
    for (int i = 0; i < size; ++i)
        EXPECT_TRUE (value[i].isDouble()) << i;
}

class Payloads : public testing::Test
{
protected:
    VantorAudioProcessor processor;
    juce::MidiBuffer midi;

    void setPlain (const char* id, float plain)
    {
        auto* p = processor.valueTreeState.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    // The seed depends on the block's position, so blocks differ within a call, while a second
    // call repeats the same sequence from its start.
    void processNoise (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            auto block = vantor::test::noise (2, 512, 0.5f, static_cast<unsigned> (b + 1));
            processor.processBlock (block, midi);
        }
    }
};

TEST_F (Payloads, ParamsCarryTheSevenValuesInTheirUnitsThenTheThreeSwitches)
{
    // Four parameters are moved; the others keep their defaults, which is why `limitDrive` is
    // expected at 5 and `characterOn` at true below.
    setPlain ("inputGain", -3.5f);
    setPlain ("character", 150.0f);
    setPlain ("outputGain", 2.0f);
    setPlain ("limiterOn", 0.0f);

    const auto params = processor.buildParamsVar();
    EXPECT_EQ (keysOf (params), (juce::StringArray { "inputGain", "low", "mid", "high", "character", "limitDrive",
                                                     "outputGain", "characterOn", "limiterOn", "bypass" }));
    for (const auto* key : { "inputGain", "low", "mid", "high", "character", "limitDrive", "outputGain" })
        EXPECT_TRUE (params[key].isDouble()) << key;
    for (const auto* key : { "characterOn", "limiterOn", "bypass" })
        EXPECT_TRUE (params[key].isBool()) << key;

    EXPECT_DOUBLE_EQ (static_cast<double> (params["inputGain"]), -3.5);
    EXPECT_DOUBLE_EQ (static_cast<double> (params["character"]), 150.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (params["limitDrive"]), 5.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (params["outputGain"]), 2.0);
    EXPECT_TRUE (static_cast<bool> (params["characterOn"]));
    EXPECT_FALSE (static_cast<bool> (params["limiterOn"]));
    EXPECT_FALSE (static_cast<bool> (params["bypass"]));
}

TEST_F (Payloads, ASwitchReadsOnFromHalfItsRawValue)
{
    for (const auto& [raw, on] : { std::pair { 0.5f, true }, { 0.49f, false }, { 1.0f, true }, { 0.0f, false } })
    {
        // Writes the raw value past the parameter object, so that values between off and on, such
        // as 0.49, reach the payload unaltered.
        processor.rawParams[vantor::param::kIndexCharacterOn]->store (raw);
        EXPECT_EQ (static_cast<bool> (processor.buildParamsVar()["characterOn"]), on) << raw;
    }
}

TEST_F (Payloads, MetersCarryTheChainsBlockInKeyOrder)
{
    // Noise must have run first: the payload is live only when blocks have arrived, and the check
    // on the input peak needs a signal.
    processor.prepareToPlay (48000.0, 512);
    processNoise (20);

    const auto meters = processor.buildMetersVar();
    EXPECT_EQ (keysOf (meters), (juce::StringArray { "inPeak", "inRms", "outPeak", "outRms", "limGr", "chrGr", "bandGr",
                                                     "bands", "active" }));
    for (const auto* key : { "inPeak", "inRms", "outPeak", "outRms" })
        expectNumberArray (meters[key], 2);
    expectNumberArray (meters["bandGr"], 3);
    expectNumberArray (meters["bands"], 3);
    EXPECT_TRUE (meters["limGr"].isDouble());
    EXPECT_TRUE (meters["chrGr"].isDouble());
    ASSERT_TRUE (meters["active"].isBool());

    const auto& m = processor.chain.meters;
    EXPECT_TRUE (static_cast<bool> (meters["active"]));
    for (int ch = 0; ch < 2; ++ch)
    {
        // The payload is built after the last block, so the meters cannot have moved and exact
        // equality holds.
        EXPECT_EQ (static_cast<double> (meters["inPeak"][ch]), static_cast<double> (m.inPeak[ch].load()));
        EXPECT_EQ (static_cast<double> (meters["outRms"][ch]), static_cast<double> (m.outRms[ch].load()));
        EXPECT_GT (static_cast<double> (meters["inPeak"][ch]), 0.1);
    }
    EXPECT_EQ (static_cast<double> (meters["limGr"]), static_cast<double> (m.limGr.load()));
    EXPECT_EQ (static_cast<double> (meters["bands"][2]), static_cast<double> (m.bands[2].load()));
}

TEST_F (Payloads, AStoppedHostShowsFourStaleMeterPayloadsThenZerosUntilBlocksFlowAgain)
{
    processor.prepareToPlay (48000.0, 512);
    processNoise (20);

    // Looks at the flag and at a reading, since a stalled payload must clear both.
    const auto live = [] (const juce::var& meters)
    { return static_cast<bool> (meters["active"]) && static_cast<double> (meters["inPeak"][0]) > 0.0; };

    EXPECT_TRUE (live (processor.buildMetersVar())); // the tick that sees the new blocks
    // No blocks arrive between these calls. The first four unchanged ticks still show the last
    // readings, which bridges short gaps between a host's blocks.
    for (int stale = 1; stale <= 4; ++stale)
        EXPECT_TRUE (live (processor.buildMetersVar())) << stale;

    // From the fifth unchanged tick on, the payload is zeroed and must stay so on later ticks.
    for (int stalled = 5; stalled <= 12; ++stalled)
    {
        const auto meters = processor.buildMetersVar();
        EXPECT_FALSE (static_cast<bool> (meters["active"])) << stalled;
        for (const auto* key : { "inPeak", "inRms", "outPeak", "outRms", "bandGr", "bands" })
            for (int i = 0; i < meters[key].size(); ++i)
                EXPECT_EQ (static_cast<double> (meters[key][i]), 0.0) << key;
        EXPECT_EQ (static_cast<double> (meters["limGr"]), 0.0);
        EXPECT_EQ (static_cast<double> (meters["chrGr"]), 0.0);
    }

    // A single new block changes the counter, which brings the readings back at once and resets
    // the stall count to 0.
    processNoise (1);
    EXPECT_TRUE (live (processor.buildMetersVar()));
    EXPECT_EQ (processor.pagePayloads.stalledMeterTicks, 0);
}

TEST_F (Payloads, TheStallCountStopsAtItsThresholdSoAHostStoppedForeverNeverWrapsIt)
{
    int last = 0;
    int stalled = 0;
    // The count 3 differs from the remembered 0, so this call stores it and reports no stall.
    // Repeats with 3 raise `stalled` to 5 and leave it there; the 4 further down is a change again
    // and ends the stall.
    EXPECT_FALSE (vantor::countMeterTick (3, last, stalled));
    for (int i = 0; i < 1000; ++i)
        vantor::countMeterTick (3, last, stalled);
    EXPECT_EQ (stalled, 5);
    EXPECT_TRUE (vantor::countMeterTick (3, last, stalled));
    EXPECT_FALSE (vantor::countMeterTick (4, last, stalled));
    EXPECT_EQ (last, 4);
}

TEST_F (Payloads, AFullyBypassedHostShowsTheDryBlockWithNoGainReduction)
{
    processor.prepareToPlay (48000.0, 512);
    // A high drive makes the limiter reduce gain on this noise. Without that, the zero expected
    // under bypass would prove nothing, so the reduction is asserted first.
    setPlain ("limitDrive", 12.0f);
    processNoise (10);
    ASSERT_GT (processor.chain.meters.limGr.load(), 0.0f);

    setPlain ("bypass", 1.0f);
    // 1440 samples of fade fit into three blocks of 512, which make 1536.
    processNoise (10); // the 30 ms fade is over within three blocks
    ASSERT_TRUE (processor.bypassed.load());

    const auto meters = processor.buildMetersVar();
    EXPECT_EQ (static_cast<double> (meters["limGr"]), 0.0);
    // The chain's own output peak must differ, otherwise the equality could not tell which set of
    // meters the payload came from.
    EXPECT_EQ (static_cast<double> (meters["outPeak"][0]), static_cast<double> (processor.dryMeters.outPeak[0].load()));
    EXPECT_NE (static_cast<double> (meters["outPeak"][0]),
               static_cast<double> (processor.chain.meters.outPeak[0].load()));
}

TEST_F (Payloads, LearnCarriesTheMorphsValuesOnlyWhileMastering)
{
    auto& pass = processor.learnPass;
    // A processor that has never learned reports state 0 and leaves the `values` key out entirely,
    // instead of sending it empty.
    const auto idle = processor.buildLearnVar();
    EXPECT_EQ (keysOf (idle), (juce::StringArray { "state", "progress", "morphing", "canRevert" }));
    EXPECT_TRUE (idle["state"].isInt());
    EXPECT_TRUE (idle["progress"].isDouble());
    EXPECT_TRUE (idle["morphing"].isBool());
    EXPECT_TRUE (idle["canRevert"].isBool());
    EXPECT_EQ (static_cast<int> (idle["state"]), 0);
    EXPECT_FALSE (static_cast<bool> (idle["morphing"]));
    EXPECT_FALSE (static_cast<bool> (idle["canRevert"]));

    vantor::learn::Targets shown;
    shown.inputGain = 1.5f;
    shown.low = -2.0f;
    shown.character = 120.0f;
    shown.outputGain = -1.25f;
    // State, progress and morph values are stored by hand, so the payload can be checked without
    // running a learn pass.
    processor.learnEngine.morph.morphValues.store (shown, std::memory_order_relaxed);
    pass.learnState.store (vantor::learn::kMastering);
    pass.learnProgress.store (0.25f);
    pass.hasRevert.store (true);

    const auto mastering = processor.buildLearnVar();
    EXPECT_EQ (keysOf (mastering), (juce::StringArray { "state", "progress", "morphing", "canRevert", "values" }));
    EXPECT_EQ (static_cast<int> (mastering["state"]), 2);
    EXPECT_DOUBLE_EQ (static_cast<double> (mastering["progress"]), 0.25);
    EXPECT_TRUE (static_cast<bool> (mastering["morphing"]));
    EXPECT_TRUE (static_cast<bool> (mastering["canRevert"]));
    const auto values = mastering["values"];
    EXPECT_EQ (keysOf (values),
               (juce::StringArray { "inputGain", "low", "mid", "high", "character", "limitDrive", "outputGain" }));
    // Compares all targets, including the ones not set above, which keep their defaults. It also
    // ties each index to its parameter id, so swapped entries fail.
    for (size_t k = 0; k < vantor::learn::Targets::kSize; ++k)
    {
        const auto* id = vantor::learn::specOf (k).id;
        EXPECT_TRUE (values[id].isDouble()) << id;
        EXPECT_EQ (static_cast<double> (values[id]), static_cast<double> (shown[k])) << id;
    }

    // Both states keep the stored morph values, yet the payload must hide them: the state decides,
    // not whether values exist.
    for (const auto state : { vantor::learn::kListening, vantor::learn::kLearned })
    {
        pass.learnState.store (state);
        const auto other = processor.buildLearnVar();
        EXPECT_FALSE (other.hasProperty ("values"));
        EXPECT_FALSE (static_cast<bool> (other["morphing"]));
        EXPECT_EQ (static_cast<int> (other["state"]), static_cast<int> (state));
    }
}

TEST_F (Payloads, InfoNamesTheProcessorItsVersionAndTheStateVersion)
{
    const auto info = processor.buildInfoVar();
    EXPECT_EQ (keysOf (info), (juce::StringArray { "name", "version", "dev", "stateVersion" }));
    EXPECT_TRUE (info["name"].isString());
    EXPECT_TRUE (info["version"].isString());
    EXPECT_TRUE (info["dev"].isBool());
    EXPECT_TRUE (info["stateVersion"].isInt());
    EXPECT_EQ (info["name"].toString(), "DRAVE");
    EXPECT_EQ (info["version"].toString(), "1.4.0");
    EXPECT_FALSE (static_cast<bool> (info["dev"]));
    EXPECT_EQ (static_cast<int> (info["stateVersion"]), 5);
    // The version is checked against a literal and against the build's own macro, so a version
    // change has to be made in this test too.
    EXPECT_EQ (info["version"].toString(), JucePlugin_VersionString);
}
} // namespace
