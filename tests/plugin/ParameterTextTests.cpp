/*
 * Checks the two directions of a parameter's host text with tables of cases: value to display
 * string, and typed string back to a number. Each row runs as its own test, so one failing row
 * does not hide the others.
 */
#include "Parameters.h"

#include <gtest/gtest.h>

namespace
{
using namespace vantor::param;

struct DisplayCase
{
    const FloatSpec* spec;
    float value;
    const char* text;
};

class ParameterDisplayText : public testing::TestWithParam<DisplayCase>
{
};

TEST_P (ParameterDisplayText, ShowsTheValueWithTheUnit)
{
    const auto& c = GetParam();
    EXPECT_EQ (valueToText (*c.spec, c.value), juce::String (c.text));
}

// Decibel values show one decimal and keep a minus sign even when rounded to zero: -0.04 gives
// "-0.0 dB". The character percentage shows up to six significant digits without trailing zeros,
// so 66.666664 becomes 66.6667 and very small values turn to exponent form.
INSTANTIATE_TEST_SUITE_P (
    HostTexts, ParameterDisplayText,
    testing::Values (DisplayCase { &kInputGain, 0.0f, "0.0 dB" }, DisplayCase { &kInputGain, -3.27f, "-3.3 dB" },
                     DisplayCase { &kInputGain, -0.04f, "-0.0 dB" }, DisplayCase { &kInputGain, 24.0f, "24.0 dB" },
                     DisplayCase { &kLow, -6.0f, "-6.0 dB" }, DisplayCase { &kHigh, 2.26f, "2.3 dB" },
                     DisplayCase { &kOutputGain, 12.0f, "12.0 dB" }, DisplayCase { &kLimitDrive, 5.0f, "5.0 dB" },
                     DisplayCase { &kCharacter, 100.0f, "100 %" }, DisplayCase { &kCharacter, 37.5f, "37.5 %" },
                     DisplayCase { &kCharacter, 133.333333f, "133.333 %" },
                     DisplayCase { &kCharacter, 66.666664f, "66.6667 %" },
                     DisplayCase { &kCharacter, 0.00001f, "1e-05 %" }, DisplayCase { &kCharacter, 0.0f, "0 %" }));

struct TypedCase
{
    const char* typed;
    float value;
};

class ParameterTypedText : public testing::TestWithParam<TypedCase>
{
};

// The range is not applied here: "300 %" reads as 300.
TEST_P (ParameterTypedText, ReadsTheNumberWithoutUnitsOrWordsUnclamped)
{
    const auto& c = GetParam();
    EXPECT_FLOAT_EQ (textToValue (c.typed), c.value) << c.typed;
}

// Reading stops at a second point, so "3.5.2" gives 3.5, and text without digits gives 0. Letters
// ahead of the number are skipped, hence 5 for "e5".
INSTANTIATE_TEST_SUITE_P (
    HostTexts, ParameterTypedText,
    testing::Values (TypedCase { "-3.5 dB", -3.5f }, TypedCase { "+6dB", 6.0f }, TypedCase { "3.5.2", 3.5f },
                     TypedCase { "300 %", 300.0f }, TypedCase { "loud", 0.0f }, TypedCase { "dB", 0.0f },
                     TypedCase { "", 0.0f },
                     // A decimal comma is the point, so 1,5 dB typed in such a locale is not 15 dB.
                     TypedCase { "12,5", 12.5f }, TypedCase { "1,5 dB", 1.5f }, TypedCase { "-0,25", -0.25f },
                     // An exponent joined to digits is an exponent; an e in a word is not.
                     TypedCase { "1e3", 1000.0f }, TypedCase { "2.5E-1 dB", 0.25f }, TypedCase { "3,E+1", 30.0f },
                     TypedCase { "level 3", 3.0f }, TypedCase { "3 e", 3.0f }, TypedCase { "4e", 4.0f },
                     TypedCase { "e5", 5.0f }));

} // namespace
