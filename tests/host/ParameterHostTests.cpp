/*
 * Checks how the parameters look to a VST3 host: order, names, ranges, text in both directions and
 * values read back. The table kRows holds the expected layout, and the tests address it by row
 * number, which equals the parameter index. Plain values go through normalised() before a
 * comparison, because the hosted parameters work in 0 to 1. The whole suite shares one plug-in
 * instance, so a test that changes a value has to put it back.
 */
#include "PluginHost.h"

namespace
{
using vantor::test::findParameter;
using vantor::test::HostedPluginTest;

struct ParamRow
{
    const char* id;
    const char* name;
    const char* label;
    // The range and default are in the parameter's own units, not normalised.
    float min;
    float max;
    float def;
    const char* defaultText;
};

// The host's view, in index order: limitDrive sits after the two switches, not beside character.
const ParamRow kRows[] {
    { "inputGain", "Input", "dB", -24.0f, 24.0f, 0.0f, "0.0 dB" },
    { "low", "Low", "dB", -6.0f, 6.0f, 0.0f, "0.0 dB" },
    { "mid", "Mid", "dB", -6.0f, 6.0f, 0.0f, "0.0 dB" },
    { "high", "High", "dB", -6.0f, 6.0f, 0.0f, "0.0 dB" },
    { "character", "Character", "%", 0.0f, 200.0f, 100.0f, "100 %" },
    { "characterOn", "Character On", "", 0.0f, 1.0f, 1.0f, "On" },
    { "limiterOn", "Limiter On", "", 0.0f, 1.0f, 1.0f, "On" },
    { "limitDrive", "Limit", "dB", 0.0f, 12.0f, 5.0f, "5.0 dB" },
    { "outputGain", "Output", "dB", -24.0f, 12.0f, 0.0f, "0.0 dB" },
    { "bypass", "Bypass", "", 0.0f, 1.0f, 0.0f, "Off" },
};

// Linear mapping to 0 ... 1: the limitDrive default of 5 in 0 ... 12 becomes 0.4167, and 0 dB in
// -24 ... 24 becomes 0.5.
float normalised (const ParamRow& row, float plain) { return (plain - row.min) / (row.max - row.min); }

class HostedParameters : public HostedPluginTest
{
protected:
    juce::AudioProcessorParameter& param (const char* id) { return findParameter (plugin(), id); }
};

TEST_F (HostedParameters, TenAutomatableParametersInLayoutOrderWithNamesLabelsAndDefaults)
{
    const auto& params = plugin().getParameters();
    ASSERT_EQ (params.size(), 10);

    for (int i = 0; i < 10; ++i)
    {
        const auto& row = kRows[i];
        SCOPED_TRACE (row.id);
        auto* p = params[i];
        EXPECT_EQ (p->getParameterIndex(), i);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), row.label);
        EXPECT_NEAR (p->getDefaultValue(), normalised (row, row.def), 1e-6);
        EXPECT_EQ (p->getText (p->getDefaultValue(), 100), row.defaultText);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
    }
    // The host's dedicated bypass must be the very same object as the last parameter, not a second
    // one beside it.
    EXPECT_EQ (plugin().getBypassParameter(), params[9]);
}

TEST_F (HostedParameters, ContinuousValuesShowInTheirUnitsAndSwitchesAsOnOff)
{
    struct Case
    {
        int row;
        float plain;
        const char* text;
    };
    // Decibel values round to one decimal, so -3.27 shows as -3.3. Percentages show a decimal when
    // there is one to show: 37.5 but 200.
    const Case cases[] {
        { 0, -3.27f, "-3.3 dB" }, { 0, -24.0f, "-24.0 dB" }, { 8, 12.0f, "12.0 dB" }, { 8, -24.0f, "-24.0 dB" },
        { 4, 37.5f, "37.5 %" },   { 4, 200.0f, "200 %" },    { 7, 12.0f, "12.0 dB" }, { 1, 6.0f, "6.0 dB" },
        { 5, 0.0f, "Off" },       { 9, 1.0f, "On" },
    };
    for (const auto& c : cases)
    {
        const auto& row = kRows[c.row];
        SCOPED_TRACE (std::string (row.id) + " " + std::to_string (c.plain));
        EXPECT_EQ (param (row.id).getText (normalised (row, c.plain), 100), c.text);
    }
}

TEST_F (HostedParameters, TypedValuesLandClampedInTheRange)
{
    struct Case
    {
        int row;
        const char* typed;
        float plain;
    };
    // Numbers are read from the start of the text and the unit is ignored. A comma works as the
    // decimal point, an exponent counts (1e3 is 1000, clamped to 200), and reading stops at a
    // second point, so "2.5.1" gives 2.5. Text without a number reads as zero, not as the default:
    // "loud" sets limitDrive to 0, although its default is 5.
    const Case cases[] {
        { 0, "-3.5 dB", -3.5f }, { 0, "+6dB", 6.0f },  { 0, "30 dB", 24.0f }, { 0, "-100", -24.0f },
        { 0, "dB", 0.0f },       { 8, "+18", 12.0f },  { 8, "", 0.0f },       { 4, "12,5", 12.5f },
        { 4, "250 %", 200.0f },  { 4, "1e3", 200.0f }, { 0, "1,5 dB", 1.5f }, { 7, "2.5e0", 2.5f },
        { 7, "loud", 0.0f },     { 7, "-3", 0.0f },    { 2, "2.5.1", 2.5f },
    };
    for (const auto& c : cases)
    {
        const auto& row = kRows[c.row];
        SCOPED_TRACE (std::string (row.id) + " '" + c.typed + "'");
        EXPECT_NEAR (param (row.id).getValueForText (c.typed), normalised (row, c.plain), 1e-6);
    }
}

TEST_F (HostedParameters, SwitchesAcceptTheUsualWords)
{
    auto& bypass = param ("bypass");
    // Case does not matter, and a number other than 1 can also switch on.
    for (auto* on : { "on", "YES", "True", "2" })
        EXPECT_FLOAT_EQ (bypass.getValueForText (on), 1.0f) << on;
    // An unknown word counts as off.
    for (auto* off : { "off", "No", "FALSE", "0", "maybe" })
        EXPECT_FLOAT_EQ (bypass.getValueForText (off), 0.0f) << off;
}

TEST_F (HostedParameters, AValueSetByTheHostReadsBack)
{
    auto& input = param ("inputGain");
    const float before = input.getValue();
    input.setValueNotifyingHost (0.75f);
    EXPECT_NEAR (input.getValue(), 0.75f, 1e-6);
    // 0.75 of the 48 dB range, counted from -24, is 12 dB.
    EXPECT_EQ (input.getText (input.getValue(), 100), "12.0 dB");
    // The instance is shared by the suite, so the old value goes back for the tests that follow.
    input.setValueNotifyingHost (before);
}
} // namespace
