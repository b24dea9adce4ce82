/*
 * Runs saved blocks through the processor's restore and save calls and compares the parameters,
 * the learn state and a change counter with tables. Most restores start from a processor that
 * setUp has filled with known values, so a field the reader fails to touch shows up as a leftover.
 * The stamp is read after that filling and before the restore, because filling may move it too.
 * The writer tests go the other way: they save, parse the block with the framework's own reader
 * and check its elements, then feed some blocks back in. A last test damages fixtures at random
 * and checks only that values stay finite and in range.
 */
#include "PluginProcessor.h"
#include "StateFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace
{
using vantor::learn::Targets;
using Params = std::array<float, vantor::param::kNumParams>; // layout order

// What every restore starts from: nothing at its default, the assistant locked with revert values.
constexpr Params kBefore { 7.0f, -4.0f, 3.0f, -5.0f, 30.0f, 0.0f, 0.0f, 10.0f, -8.0f, 1.0f };
// In the order input, low, mid, high, character, limit, output, which is the order of the rev
// attributes in the writer test. No fixture row expects these same numbers from a block, so
// finding them after a load means the restore left the targets alone.
const Targets kBeforeRevert { 2.0f, 1.0f, 1.0f, 1.0f, 90.0f, 4.0f, -1.0f };

// The parameters most fixtures store, and the defaults.
constexpr Params kStored { -2.5f, 1.5f, -1.0f, 2.0f, 140.0f, 0.0f, 1.0f, 3.0f, -1.5f, 0.0f };

// Expected learn state after a restore. expectLearn compares all the fields, and also requires
// that no pass is collecting.
struct Learn
{
    // The rows expect only kIdle or kLearned here.
    int32_t state;
    // The writer saves no attribute for this, so a restore has to derive it: each row with
    // kLearned expects 1 and each row with kIdle expects 0.
    float progress;
    // Independent of the state: the v3.bin row is idle and still expects 0.4.
    float confidence;
    bool hasRevert;
    Targets revert; // what revertTargets hold afterwards, offered or not
};

constexpr int32_t kIdle = vantor::learn::kIdle;
constexpr int32_t kLearned = vantor::learn::kLearned;
const Learn kBeforeLearn { kLearned, 1.0f, 0.9f, true, kBeforeRevert };
// A load without usable revert values clears the flag but leaves the old targets in place, hence
// kBeforeRevert beside false.
const Learn kIdleNoRevert { kIdle, 0.0f, 0.0f, false, kBeforeRevert };

// One row of the tables below. When refused is true, the test compares with kBefore and
// kBeforeLearn instead, so params and learn may stay empty.
struct FixtureCase
{
    const char* file;
    bool refused;
    Params params;
    Learn learn;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FixtureCase. Without it a failing row would be printed as raw bytes instead of its file name.
void PrintTo (const FixtureCase& c, std::ostream* os) { *os << c.file; }

void setPlain (VantorAudioProcessor& processor, const char* id, float plain)
{
    // The host-facing setter takes a normalised value from 0 to 1, so the plain value goes through
    // the parameter's own range first. That round trip can cost a last digit, which is one reason
    // the checks use EXPECT_FLOAT_EQ.
    auto* p = processor.valueTreeState.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (plain));
}

Params paramsOf (const VantorAudioProcessor& processor)
{
    // Reads the raw atomics in plain units, so the result can be compared directly with the
    // tables. The index is the layout order, shared with kParamIds.
    Params values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = processor.rawParams[i]->load();
    return values;
}

void setUp (VantorAudioProcessor& processor)
{
    // Goes through the parameters' notifying setter, so whatever counts parameter changes sees
    // these too. Callers therefore take their stamp after setUp.
    for (size_t i = 0; i < kBefore.size(); ++i)
        setPlain (processor, vantor::param::kParamIds[i], kBefore[i]);
    auto& pass = processor.learnPass;
    pass.revertTargets.store (kBeforeRevert);
    // The learn fields are stored directly rather than through startLearn, which gives a locked
    // state with revert values without running any audio.
    pass.hasRevert.store (true);
    pass.learnState.store (kLearned);
    pass.learnProgress.store (1.0f);
    pass.learnConfidence.store (0.9f);
}

void expectLearn (const VantorAudioProcessor& processor, const Learn& expected)
{
    const auto& pass = processor.learnPass;
    EXPECT_EQ (pass.learnState.load(), expected.state);
    EXPECT_FLOAT_EQ (pass.learnProgress.load(), expected.progress);
    EXPECT_FLOAT_EQ (pass.learnConfidence.load(), expected.confidence);
    // No expected outcome has a pass still running, so this is checked for each caller and has no
    // field in Learn.
    EXPECT_FALSE (processor.learnEngine.collecting.load());
    EXPECT_EQ (pass.hasRevert.load(), expected.hasRevert);
    const auto revert = pass.revertTargets.load();
    // Compared even when hasRevert is false, so a reader that overwrites targets it then does not
    // offer is caught.
    for (size_t k = 0; k < Targets::kSize; ++k)
        EXPECT_FLOAT_EQ (revert[k], expected.revert[k]) << "revert " << k;
}

void expectParams (const VantorAudioProcessor& processor, const Params& expected)
{
    const auto values = paramsOf (processor);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_FLOAT_EQ (values[i], expected[i]) << vantor::param::kParamIds[i];
}

void restore (VantorAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// Empty because it only names the parameter type. Both suites below run the same test body, one
// for blocks that load and one for blocks that are refused.
class SavedStateFixture : public testing::TestWithParam<FixtureCase>
{
};

// Every fixture restores into a processor that holds other values; a load moves the stamp once
// for the restore and once for each parameter that really changed, a refusal not at all.
TEST_P (SavedStateFixture, LoadsAsTabledOrChangesNothing)
{
    const auto& c = GetParam();
    VantorAudioProcessor processor;
    setUp (processor);
    // Taken after setUp, so the changes made there are not counted as part of the restore.
    const int stampBefore = processor.paramStamp.load();

    restore (processor, vantor::test::stateFixture (c.file));

    const auto after = paramsOf (processor);
    // A refusal must be complete: the values set before the call are expected back for each
    // parameter, not just for those the block names.
    const auto& expected = c.refused ? kBefore : c.params;
    int changed = 0;
    for (size_t i = 0; i < after.size(); ++i)
    {
        EXPECT_FLOAT_EQ (after[i], expected[i]) << vantor::param::kParamIds[i];
        // Counts a change from the values before the load, not from the defaults. The two ordered
        // comparisons stand for "not equal"; a NaN would satisfy neither and count as unchanged.
        changed += after[i] < kBefore[i] || after[i] > kBefore[i] ? 1 : 0;
    }
    expectLearn (processor, c.refused ? kBeforeLearn : c.learn);
    // For v3.bin, kStored differs from kBefore in nine of ten places, since the sixth value is 0
    // in both, so the stamp must rise by 10. For v2.bin the bypass is already on and stays on, so
    // only eight differ and the stamp rises by 9.
    EXPECT_EQ (processor.paramStamp.load(), c.refused ? stampBefore : stampBefore + 1 + changed);
}

// kStored with the last value, the bypass, on. It equals the last value of kBefore, so this row
// also covers a stored value that causes no change.
constexpr Params kStoredBypassed { -2.5f, 1.5f, -1.0f, 2.0f, 140.0f, 0.0f, 1.0f, 3.0f, -1.5f, 1.0f };
// Expected as they stand from v4-disabled.bin, where the deltas are switched off. Set beside the
// v4-nan-delta.bin row they show which values move there: the fourth from -1 to -1.5, the fifth
// from 150 to 180 and the eighth from 1 to 0.
constexpr Params kVersion4Stored { 20.0f, 2.0f, 5.5f, -1.0f, 150.0f, 1.0f, 1.0f, 1.0f, -4.0f, 0.0f };
const Targets kV3Revert { 1.0f, -2.0f, 0.5f, 3.0f, 80.0f, 6.0f, -3.0f };

// Revert values are taken or dropped as a set: the v5-rev-nan.bin row ends with the flag off and
// all the old targets kept. Values that are merely absent read as 0 while the flag stays on, as in
// v5-has-revert-no-values.bin. A LEARN element that is not accepted, as in v5-learn-v3.bin, leaves
// the state idle but does not stop the parameters from loading.
INSTANTIATE_TEST_SUITE_P (
    Versions, SavedStateFixture,
    testing::Values (
        // No version attribute: version 0, whose missing bypass switch loads off, although it was on.
        FixtureCase { "v0.bin", false, kStored, kIdleNoRevert },
        // Parameters the block lacks take their defaults (the framework's rule); an early LEARN is read.
        FixtureCase { "v1.bin",
                      false,
                      { 4.0f, -3.0f, 0.0f, 0.0f, 60.0f, 1.0f, 1.0f, 7.5f, 0.0f, 0.0f },
                      { kLearned, 1.0f, 0.625f, false, kBeforeRevert } },
        FixtureCase { "v2.bin", false, kStoredBypassed, kIdleNoRevert },
        FixtureCase { "v3.bin", false, kStored, { kIdle, 0.0f, 0.4f, true, kV3Revert } },
        // Deltas added and clamped (24 and 0 at the bounds), a zero delta and the LEARN element gone.
        FixtureCase {
            "v4.bin", false, { 24.0f, 2.0f, 6.0f, -1.5f, 180.0f, 1.0f, 1.0f, 0.0f, -2.0f, 0.0f }, kIdleNoRevert },
        FixtureCase { "v4-disabled.bin", false, kVersion4Stored, kIdleNoRevert },
        // Deltas that are not finite are skipped like zero ones; the finite ones still apply.
        FixtureCase { "v4-nan-delta.bin",
                      false,
                      { 20.0f, 2.0f, 5.5f, -1.5f, 180.0f, 1.0f, 1.0f, 0.0f, -4.0f, 0.0f },
                      kIdleNoRevert },
        FixtureCase { "v5.bin",
                      false,
                      kStored,
                      { kLearned, 1.0f, 0.8125f, true, { -1.0f, 0.5f, 0.0f, -2.0f, 100.0f, 5.0f, 0.0f } } },
        FixtureCase { "v5-missing-param.bin",
                      false,
                      { 0.0f, 1.5f, -1.0f, 2.0f, 140.0f, 0.0f, 1.0f, 5.0f, -1.5f, 0.0f },
                      kIdleNoRevert },
        // "nan", "inf", "-inf" and a value beyond the float range count as absent: the defaults.
        FixtureCase { "v5-nan-param.bin",
                      false,
                      { 0.0f, 0.0f, 0.0f, 2.0f, 140.0f, 0.0f, 1.0f, 3.0f, 0.0f, 0.0f },
                      kIdleNoRevert },
        // The framework takes a value from any child naming a parameter; a NaN there is dropped too.
        FixtureCase { "v5-nan-other-child.bin",
                      false,
                      { 0.0f, 1.5f, -1.0f, 2.0f, 140.0f, 0.0f, 1.0f, 3.0f, -1.5f, 0.0f },
                      kIdleNoRevert },
        // An element may repeat an attribute; the framework reads the first, so every NaN goes.
        FixtureCase { "v5-repeated-nan-value.bin",
                      false,
                      { -2.5f, 1.5f, 0.0f, 2.0f, 140.0f, 0.0f, 1.0f, 3.0f, -1.5f, 0.0f },
                      kIdleNoRevert },
        // A confidence that is not finite reads as 0; the rest of the element still applies.
        FixtureCase { "v5-nan-confidence.bin", false, kStored, { kLearned, 1.0f, 0.0f, false, kBeforeRevert } },
        FixtureCase { "v5-learn-v3.bin", false, kStored, kIdleNoRevert },
        FixtureCase { "v5-two-learn.bin",
                      false,
                      kStored,
                      { kIdle, 0.0f, 0.5f, true, { 3.0f, 1.0f, 1.0f, 1.0f, 120.0f, 4.0f, -2.0f } } },
        FixtureCase { "v5-rev-character-250.bin",
                      false,
                      kStored,
                      { kLearned, 1.0f, 0.7f, true, { 24.0f, -6.0f, 0.0f, 0.0f, 200.0f, 5.0f, 0.0f } } },
        FixtureCase { "v5-rev-nan.bin", false, kStored, { kLearned, 1.0f, 0.7f, false, kBeforeRevert } },
        FixtureCase { "v5-has-revert-no-values.bin",
                      false,
                      kStored,
                      { kIdle, 0.0f, 0.0f, true, { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } } },
        // The text is the smaller of the stated length and the bytes there are.
        FixtureCase { "v5-length-over-complete.bin", false, kStored, kIdleNoRevert }));

// The empty braces are never compared, because a refused row is checked against the state from
// setUp. What matters is that the parameters, the learn state and the stamp all stay put, so a
// reader has to decide on refusal before it writes anything.
INSTANTIATE_TEST_SUITE_P (
    Refusals, SavedStateFixture,
    testing::Values (FixtureCase { "v6.bin", true, {}, {} }, FixtureCase { "root-param.bin", true, {}, {} },
                     FixtureCase { "wrong-magic.bin", true, {}, {} }, FixtureCase { "short.bin", true, {}, {} },
                     FixtureCase { "length-zero.bin", true, {}, {} },
                     FixtureCase { "length-over-truncated.bin", true, {}, {} },
                     FixtureCase { "unclosed.bin", true, {}, {} }, FixtureCase { "doctype.bin", true, {}, {} },
                     FixtureCase { "not-utf8.bin", true, {}, {} },
                     // Text on which the framework's parser never returns, nesting that would overflow its stack,
                     // and a binary attribute whose named size the value tree would try to allocate.
                     FixtureCase { "instruction-then-text.bin", true, {}, {} },
                     FixtureCase { "too-many-elements.bin", true, {}, {} },
                     FixtureCase { "binary-attribute.bin", true, {}, {} }));

// A block nested deeply enough to overflow the restoring thread's stack, were it parsed.
TEST (SavedState, ADeeplyNestedBlockIsRefusedUnparsed)
{
    // Uses the root name and version number of a current state, so the nesting is tested behind an
    // ordinary opening.
    juce::MemoryOutputStream text;
    text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VANTOR vantorStateVersion=\"5\">";
    for (int i = 0; i < 200000; ++i)
        text << "<a>";
    text << "</VANTOR>";
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // Written in little-endian order, this gives the bytes "VC2!" that the writer test expects at
    // the start of a block. With a wrong mark the block would be turned down for that alone, as
    // wrong-magic.bin is, and the nesting would go untested.
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (text.getDataSize()));
    out.write (text.getData(), text.getDataSize());
    // The block ends in a zero byte that the length field does not count.
    out.writeByte (0);
    // The stream may enlarge its block beyond what was written. Flushing trims it to the exact
    // size, which restore then passes on as the length.
    out.flush();

    VantorAudioProcessor processor;
    setUp (processor);
    const int stamp = processor.paramStamp.load();
    restore (processor, block);
    expectParams (processor, kBefore);
    EXPECT_EQ (processor.paramStamp.load(), stamp);
}

TEST (SavedState, NoBlockAtAllChangesNothing)
{
    VantorAudioProcessor processor;
    setUp (processor);
    const int stamp = processor.paramStamp.load();
    // Covers a null pointer with size 0, then a single byte, which is too short even for the eight
    // bytes of mark and length. The checks come after both calls, so neither may leave a trace.
    processor.setStateInformation (nullptr, 0);
    const char byte = 'V';
    processor.setStateInformation (&byte, 1);
    expectParams (processor, kBefore);
    expectLearn (processor, kBeforeLearn);
    EXPECT_EQ (processor.paramStamp.load(), stamp);
}

// The second load finds each parameter already at its stored value, so the per-parameter part of
// the count is 0 and only the one step for the restore itself remains. The stamp thus shows that a
// restore took place even when no value moved.
TEST (SavedState, RestoringTheSameBlockTwiceMovesTheStampTwice)
{
    VantorAudioProcessor processor;
    const auto block = vantor::test::stateFixture ("v5.bin");
    restore (processor, block);
    const int stamp = processor.paramStamp.load();
    restore (processor, block);
    EXPECT_EQ (processor.paramStamp.load(), stamp + 1);
}

TEST (SavedState, ARestoreEndsARunningPass)
{
    VantorAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.startLearn();
    // Without this guard the test could pass with no pass ever started, since expectLearn only
    // asks that nothing is collecting afterwards.
    ASSERT_TRUE (processor.learnEngine.collecting.load());
    restore (processor, vantor::test::stateFixture ("v2.bin"));
    // setUp is not used here, so the targets still hold their initial values and are expected to
    // keep them.
    expectLearn (processor, { kIdle, 0.0f, 0.0f, false, Targets {} });
}

// ---- The writer ----

std::unique_ptr<juce::XmlElement> savedXml (VantorAudioProcessor& processor)
{
    // Decodes with the framework's reader rather than through setStateInformation, so an error
    // shared by the project's writer and reader cannot hide. The result is null when the block
    // does not parse, and callers assert on that first.
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
}

juce::StringArray attributeNames (const juce::XmlElement& element)
{
    // Keeps document order, so comparing the lists checks the order of the attributes as well as
    // their names.
    juce::StringArray names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        names.add (element.getAttributeName (i));
    return names;
}

TEST (SavedStateWriter, AFreshProcessorWritesTheFrameworksBlockWithTenParamsAndNoLearn)
{
    VantorAudioProcessor processor;
    juce::MemoryBlock block;
    processor.getStateInformation (block);

    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    // The 9 bytes are the mark, the length and the closing zero. The assertion has to come first,
    // because the size is unsigned and subtracting 9 from a smaller one would wrap. A text of 100
    // bytes, for example, makes a block of 109 with 100 in the length field.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (block.getData()), 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text =
        juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, static_cast<int> (block.getSize()) - 9);
    EXPECT_FALSE (text.containsAnyOf ("\r\n\t"));
    EXPECT_TRUE (text.startsWith (
        R"(<?xml version="1.0" encoding="UTF-8"?> <VANTOR vantorStateVersion="5" vantorPluginVersion="1.4.0">)"))
        << text;

    // The same bytes as the framework's own writer gives for that document.
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    // Parsing the text and writing it again with the framework must give an identical block, which
    // pins spacing, quoting and the header together.
    juce::MemoryBlock framework;
    juce::AudioProcessor::copyXmlToBinary (*xml, framework);
    EXPECT_EQ (framework, block);

    EXPECT_EQ (attributeNames (*xml), juce::StringArray ({ "vantorStateVersion", "vantorPluginVersion" }));
    EXPECT_EQ (xml->getNumChildElements(), 10);
    EXPECT_EQ (xml->getChildByName ("LEARN"), nullptr);
    for (const auto* id : vantor::param::kParamIds)
    {
        const auto* param = xml->getChildByAttribute ("id", id);
        ASSERT_NE (param, nullptr) << id;
        EXPECT_EQ (param->getTagName(), "PARAM");
        EXPECT_EQ (attributeNames (*param), juce::StringArray ({ "id", "value" }));
    }
}

// One learn state to save and the LEARN element it should produce.
struct WriterCase
{
    const char* name;
    int32_t learnState;
    bool hasRevert;
    const char* expectedAttributes; // empty: no LEARN element
    // The listening row expects 0 and not its own state, so a pass that was running when the state
    // was saved comes back as idle. Not read when no element is expected.
    int expectedState;
};

// Either condition is enough by itself: being learned, or holding revert values in any of the
// states tried. The rev attributes follow the flag alone, and the targets stored below without it
// must not appear.
TEST (SavedStateWriter, WritesLearnWhenLockedOrHoldingRevertValuesWithItsAttributesInOrder)
{
    const char* kWithRevert = "learnVersion state confidence seconds hasRevert revInput revLow revMid revHigh "
                              "revCharacter revLimit revOutput";
    const WriterCase cases[] {
        { "idle", vantor::learn::kIdle, false, "", 0 },
        { "mastering", vantor::learn::kMastering, false, "", 0 },
        { "learned", vantor::learn::kLearned, false, "learnVersion state confidence seconds", 3 },
        { "learned with revert", vantor::learn::kLearned, true, kWithRevert, 3 },
        { "listening with revert", vantor::learn::kListening, true, kWithRevert, 0 },
        { "idle with revert", vantor::learn::kIdle, true, kWithRevert, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new processor for each row, so no flag or element carries over from the row before.
        VantorAudioProcessor processor;
        auto& pass = processor.learnPass;
        pass.learnState.store (c.learnState);
        pass.learnConfidence.store (0.3f);
        pass.revertTargets.store ({ -1.25f, 0.5f, 0.0f, -2.0f, 120.0f, 6.5f, -3.0f });
        pass.hasRevert.store (c.hasRevert);

        const auto xml = savedXml (processor);
        ASSERT_NE (xml, nullptr);
        const auto* learn = xml->getChildByName ("LEARN");
        if (juce::String (c.expectedAttributes).isEmpty())
        {
            EXPECT_EQ (learn, nullptr);
            continue;
        }
        ASSERT_NE (learn, nullptr);
        // The element has to come after the parameters, as the last child of the root.
        EXPECT_EQ (xml->getChildElement (xml->getNumChildElements() - 1), learn);
        EXPECT_EQ (attributeNames (*learn).joinIntoString (" "), c.expectedAttributes);
        EXPECT_EQ (learn->getIntAttribute ("learnVersion"), 2);
        EXPECT_EQ (learn->getIntAttribute ("state"), c.expectedState);
        // 0.3 has no exact binary form, and 0.3f widened to double is about 0.300000012. Comparing
        // with that value requires the text to carry enough digits to give back the same float.
        EXPECT_DOUBLE_EQ (learn->getDoubleAttribute ("confidence"), static_cast<double> (0.3f));
        EXPECT_DOUBLE_EQ (learn->getDoubleAttribute ("seconds"), 0.0);
        if (c.hasRevert)
        {
            EXPECT_EQ (learn->getStringAttribute ("hasRevert"), "1");
            EXPECT_DOUBLE_EQ (learn->getDoubleAttribute ("revInput"), -1.25);
            EXPECT_DOUBLE_EQ (learn->getDoubleAttribute ("revLimit"), 6.5);
        }
    }
}

TEST (SavedStateWriter, ASavedStateRestoresIntoANewProcessor)
{
    VantorAudioProcessor first;
    setUp (first);
    juce::MemoryBlock block;
    first.getStateInformation (block);

    // Starts fresh without setUp, so each value found in it must have come out of the block. The
    // progress of 1 is rebuilt from the learned state.
    VantorAudioProcessor second;
    restore (second, block);
    expectParams (second, kBefore);
    expectLearn (second, kBeforeLearn);
}

// The reader keeps what the block carried; the writer replaces only the first LEARN element.
TEST (SavedStateWriter, OfTwoLearnElementsOnlyTheFirstIsReplaced)
{
    VantorAudioProcessor processor;
    restore (processor, vantor::test::stateFixture ("v5-two-learn.bin"));
    const auto xml = savedXml (processor);
    ASSERT_NE (xml, nullptr);

    // The old first element is removed and the new one appended, so the block's second moves up to
    // index 0. The restored values came from the block's first, as the v5-two-learn.bin row shows:
    // idle, with 120 as the fifth target.
    juce::Array<const juce::XmlElement*> learns;
    for (const auto* child : xml->getChildWithTagNameIterator ("LEARN"))
        learns.add (child);
    ASSERT_EQ (learns.size(), 2);
    EXPECT_EQ (learns[0]->getIntAttribute ("state"), 3); // the block's second, untouched
    EXPECT_DOUBLE_EQ (learns[0]->getDoubleAttribute ("confidence"), 0.75);
    EXPECT_EQ (learns[1]->getIntAttribute ("state"), 0); // written afresh from the restored first
    EXPECT_DOUBLE_EQ (learns[1]->getDoubleAttribute ("revCharacter"), 120.0);
    EXPECT_EQ (xml->getChildElement (xml->getNumChildElements() - 1), learns[1]);
}

// A state of another program version is rewritten as the current one when saved again.
TEST (SavedStateWriter, AMigratedStateSavesAsTheCurrentVersion)
{
    VantorAudioProcessor processor;
    restore (processor, vantor::test::stateFixture ("v4.bin"));
    const auto xml = savedXml (processor);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("vantorStateVersion"), 5);
    EXPECT_EQ (xml->getStringAttribute ("vantorPluginVersion"), "1.4.0");
    // The old element went away during migration, and the state is idle without revert values, so
    // the writer has no cause to add a new one.
    EXPECT_EQ (xml->getChildByName ("LEARN"), nullptr);
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "inputGain")->getDoubleAttribute ("value"), 24.0);
}

// Mutated fixtures, restored through the real parameter state: whatever a block holds, every
// parameter stays a finite value in its range.
TEST (SavedState, MutatedBlocksNeverLeaveAParameterOutOfRange)
{
    const char* seeds[] { "v0.bin", "v3.bin", "v4.bin", "v5.bin", "v5-two-learn.bin" };
    // In layout order, matching rawParams and kParamIds by index. A parameter added or moved in
    // the layout needs the same change here.
    const juce::NormalisableRange<float> ranges[] { { -24.0f, 24.0f }, { -6.0f, 6.0f },  { -6.0f, 6.0f },
                                                    { -6.0f, 6.0f },   { 0.0f, 200.0f }, { 0.0f, 1.0f },
                                                    { 0.0f, 1.0f },    { 0.0f, 12.0f },  { -24.0f, 12.0f },
                                                    { 0.0f, 1.0f } };
    // These fail at different stages. 1e39 fits a double but exceeds the largest float, about
    // 3.4e38, so it turns infinite only when narrowed, while -1e999 is already too large for a
    // double. The quote, the bracket and the entity damage the XML itself.
    const char* junk[] { "nan", "inf", "-inf", "1e39", "-1e999", "", "x", "\"", "<", "&a;", "0x1p3", "-0" };
    // The fixed seed makes a failure repeatable, but one generator serves all the rounds. Changing
    // the seed list, the junk or the round count shifts each later draw, so a reported round is
    // only reproduced with these unchanged.
    juce::Random random (20251226);
    VantorAudioProcessor processor;
    for (const auto* seed : seeds)
    {
        const auto original = vantor::test::stateFixture (seed);
        for (int round = 0; round < 300; ++round)
        {
            // Each round damages a fresh copy, so edits do not pile up over the 300 rounds.
            auto block = original;
            auto* bytes = static_cast<char*> (block.getData());
            const auto size = static_cast<int> (block.getSize());
            // Makes one to four edits: a draw of 2 gives 3, and the loop runs with 2, 1 and 0.
            for (int edits = 1 + random.nextInt (4); --edits >= 0;)
            {
                // Starts past the eight header bytes, since damage there would mostly get the
                // block refused before its text was read. A random byte may land on the closing
                // zero, but a spliced word stops short of it.
                const int at = 8 + random.nextInt (size - 8);
                if (random.nextBool())
                    bytes[at] = static_cast<char> (random.nextInt (256));
                else
                {
                    // Splice a troublesome word over the text, keeping the length field as it was.
                    const juce::String word (junk[random.nextInt (juce::numElementsInArray (junk))]);
                    for (int k = 0; k < word.length() && at + k < size - 1; ++k)
                        bytes[at + k] = static_cast<char> (word[k]);
                }
            }
            restore (processor, block);
            // Runs after the restore and before the checks, so its effect on the restored state is
            // covered too.
            processor.serviceLearn();
            for (size_t i = 0; i < std::size (ranges); ++i)
            {
                const float v = processor.rawParams[i]->load();
                ASSERT_TRUE (std::isfinite (v) && v >= ranges[i].start && v <= ranges[i].end)
                    << seed << " round " << round << " " << vantor::param::kParamIds[i] << " = " << v;
            }
            // Holds for refused blocks as well, since those keep what an earlier round left in the
            // shared processor.
            ASSERT_TRUE (std::isfinite (processor.learnPass.learnConfidence.load()));
            ASSERT_TRUE (vantor::learn::isFinite (processor.learnPass.revertTargets.load()));
        }
    }
}
} // namespace
