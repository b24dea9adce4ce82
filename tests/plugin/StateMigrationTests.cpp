/*
 * Exercises the upgrade of a parsed state tree to version 5, without a processor. Each test parses
 * a small document, passes it with a version number to migrateState, which edits the tree in
 * place, and then inspects the children and the result. The version comes from the argument and
 * not from the tree's own attribute, so the two may disagree in these tests. A false result has to
 * leave the tree as it was.
 */
#include "state/StateMigration.h"

#include <gtest/gtest.h>

namespace
{
using vantor::param::migrateState;

juce::ValueTree treeOf (const char* xml)
{
    // Values read from XML are held as text. The tests use this to tell an untouched value,
    // compared as a string, from one that migration wrote as a number. Text that does not parse
    // gives an invalid tree.
    const auto element = juce::parseXML (juce::String (xml));
    return element != nullptr ? juce::ValueTree::fromXml (*element) : juce::ValueTree();
}

// Returns an invalid tree when no child has that id, which is how a missing parameter is tested.
juce::ValueTree param (const juce::ValueTree& state, const char* id) { return state.getChildWithProperty ("id", id); }

TEST (StateMigration, OlderStatesWithoutBypassGainItOffAsTheirLastChild)
{
    // A negative version is treated like the other old ones and not refused.
    for (const int version : { -3, 0, 1, 2 })
    {
        SCOPED_TRACE (version);
        auto state = treeOf (R"(<VANTOR><PARAM id="inputGain" value="3"/><LEARN state="3"/></VANTOR>)");
        ASSERT_TRUE (migrateState (state, version));
        ASSERT_EQ (state.getNumChildren(), 3);
        const auto bypass = state.getChild (2);
        EXPECT_TRUE (bypass.hasType ("PARAM"));
        EXPECT_EQ (bypass.getProperty ("id").toString(), "bypass");
        // The new value is a real double, unlike its neighbours that came from the XML as text.
        EXPECT_TRUE (bypass.getProperty ("value").isDouble());
        EXPECT_DOUBLE_EQ (static_cast<double> (bypass.getProperty ("value")), 0.0);
        EXPECT_TRUE (state.getChild (1).hasType ("LEARN")); // read later by the LEARN step
        EXPECT_TRUE (state.getProperty ("vantorStateVersion").isInt());
        EXPECT_EQ (static_cast<int> (state.getProperty ("vantorStateVersion")), 5);
    }
}

TEST (StateMigration, AVersionTwoBypassIsKeptAsItIs)
{
    auto state = treeOf (R"(<VANTOR vantorStateVersion="2"><PARAM id="bypass" value="1"/></VANTOR>)");
    ASSERT_TRUE (migrateState (state, 2));
    EXPECT_EQ (state.getNumChildren(), 1);
    // Still the original text, so the existing switch was neither replaced nor joined by a second
    // one.
    EXPECT_EQ (param (state, "bypass").getProperty ("value").toString(), "1");
}

TEST (StateMigration, VersionFourDeltasAreAddedClampedAndTheirElementRemoved)
{
    auto state = treeOf (
        R"(<VANTOR><PARAM id="inputGain" value="20"/><PARAM id="low" value="9"/><PARAM id="limitDrive" value="1"/>)"
        R"(<PARAM id="outputGain" value="-4"/><LEARN input="10" low="0" limit="-3" output="nan" mid="2"/></VANTOR>)");
    ASSERT_TRUE (migrateState (state, 4));
    // 20 + 10 = 30 is cut to 24, and for the limit 1 - 3 = -2 is raised to 0.
    EXPECT_DOUBLE_EQ (static_cast<double> (param (state, "inputGain").getProperty ("value")), 24.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (param (state, "limitDrive").getProperty ("value")), 0.0);
    // A zero delta leaves the element as it was, out of range or not; so does a NaN delta.
    EXPECT_EQ (param (state, "low").getProperty ("value").toString(), "9");
    EXPECT_EQ (param (state, "outputGain").getProperty ("value").toString(), "-4");
    // A delta without its PARAM element creates none.
    EXPECT_FALSE (param (state, "mid").isValid());
    EXPECT_FALSE (state.getChildWithName ("LEARN").isValid());
}

TEST (StateMigration, DisabledVersionFourDeltasOnlyLoseTheirElement)
{
    auto state = treeOf (R"(<VANTOR><PARAM id="inputGain" value="20"/><LEARN enabled="0" input="10"/></VANTOR>)");
    ASSERT_TRUE (migrateState (state, 4));
    EXPECT_EQ (param (state, "inputGain").getProperty ("value").toString(), "20");
    // The element goes even though its deltas were not used, so it cannot be taken for a LEARN
    // element of the later kind.
    EXPECT_FALSE (state.getChildWithName ("LEARN").isValid());
}

TEST (StateMigration, VersionsThreeAndFiveOnlyGetTheVersionNumber)
{
    // The document says 3 in both rounds and only the argument differs. Its LEARN element carries
    // an input value but must survive, because elements are read as deltas for version 4 alone.
    for (const int version : { 3, 5 })
    {
        SCOPED_TRACE (version);
        auto state = treeOf (
            R"(<VANTOR vantorStateVersion="3" extra="kept"><PARAM id="low" value="1"/><LEARN input="4"/></VANTOR>)");
        // A deep copy is needed, since a plain assignment would refer to the same tree and the
        // comparison would always hold.
        auto before = state.createCopy();
        ASSERT_TRUE (migrateState (state, version));
        before.setProperty ("vantorStateVersion", 5, nullptr);
        EXPECT_TRUE (state.isEquivalentTo (before));
    }
}

// Two separate grounds for refusal: a version above 5, and a root of another type. The root is
// also checked for old versions, so the OTHER tree with version 0 must not gain a bypass child.
TEST (StateMigration, OtherStatesAndNewerVersionsAreRefusedUntouched)
{
    struct Case
    {
        const char* xml;
        int version;
    };
    const Case cases[] {
        { R"(<VANTOR vantorStateVersion="6"><PARAM id="low" value="1"/></VANTOR>)", 6 },
        { R"(<VANTOR><PARAM id="low" value="1"/></VANTOR>)", 1000 },
        { R"(<PARAM id="low" value="1"/>)", 5 },
        { R"(<OTHER/>)", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        auto state = treeOf (c.xml);
        const auto before = state.createCopy();
        EXPECT_FALSE (migrateState (state, c.version));
        EXPECT_TRUE (state.isEquivalentTo (before));
    }
    // A default-constructed tree has no type at all and is refused in the same way.
    juce::ValueTree invalid;
    EXPECT_FALSE (migrateState (invalid, 5));
}
} // namespace
