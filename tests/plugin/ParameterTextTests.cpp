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

class ParameterDisplayText : public testing::TestWithParam<DisplayCase> {};

TEST_P (ParameterDisplayText, ShowsTheValueWithTheUnit)
{
    const auto& c = GetParam();
    EXPECT_EQ (valueToText (*c.spec, c.value), juce::String (c.text));
}

INSTANTIATE_TEST_SUITE_P (HostTexts, ParameterDisplayText, testing::Values (
    DisplayCase { &kInputGain, 0.0f, "0.0 dB" },
    DisplayCase { &kInputGain, -3.27f, "-3.3 dB" },
    DisplayCase { &kInputGain, -0.04f, "-0.0 dB" },
    DisplayCase { &kInputGain, 24.0f, "24.0 dB" },
    DisplayCase { &kLow, -6.0f, "-6.0 dB" },
    DisplayCase { &kHigh, 2.26f, "2.3 dB" },
    DisplayCase { &kOutputGain, 12.0f, "12.0 dB" },
    DisplayCase { &kLimitDrive, 5.0f, "5.0 dB" },
    DisplayCase { &kCharacter, 100.0f, "100 %" },
    DisplayCase { &kCharacter, 37.5f, "37.5 %" },
    DisplayCase { &kCharacter, 133.333333f, "133.333 %" },
    DisplayCase { &kCharacter, 66.666664f, "66.6667 %" },
    DisplayCase { &kCharacter, 0.00001f, "1e-05 %" },
    DisplayCase { &kCharacter, 0.0f, "0 %" }));

struct TypedCase
{
    const char* typed;
    float value;
};

class ParameterTypedText : public testing::TestWithParam<TypedCase> {};

TEST_P (ParameterTypedText, KeepsOnlyDigitsSignAndPointUnclamped)
{
    const auto& c = GetParam();
    EXPECT_FLOAT_EQ (textToValue (c.typed), c.value);
}

INSTANTIATE_TEST_SUITE_P (HostTexts, ParameterTypedText, testing::Values (
    TypedCase { "-3.5 dB", -3.5f },
    TypedCase { "+6dB", 6.0f },
    TypedCase { "12,5", 125.0f },
    TypedCase { "1e3", 13.0f },
    TypedCase { "3.5.2", 3.5f },
    TypedCase { "300 %", 300.0f },
    TypedCase { "loud", 0.0f },
    TypedCase { "dB", 0.0f },
    TypedCase { "", 0.0f }));

} // namespace
