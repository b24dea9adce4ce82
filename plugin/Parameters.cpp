#include "Parameters.h"

namespace vantor::param
{
namespace
{
std::unique_ptr<juce::AudioParameterFloat> makeFloat (const FloatSpec& spec)
{
    // The text function keeps its own copy of the description, so hosts may call it on any thread.
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel (spec.unit)
                          .withStringFromValueFunction ([spec] (float value, int) { return valueToText (spec, value); })
                          .withValueFromStringFunction ([] (const juce::String& text) { return textToValue (text); });

    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { spec.id, 1 },
                                                        spec.name,
                                                        juce::NormalisableRange<float> (spec.min, spec.max),
                                                        spec.def,
                                                        attributes);
}

std::unique_ptr<juce::AudioParameterBool> makeBool (const BoolSpec& spec)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { spec.id, 1 }, spec.name, spec.def);
}
} // namespace

juce::String valueToText (const FloatSpec& spec, float value)
{
    return juce::String (static_cast<double> (value), spec.decimals, false) + " " + spec.unit;
}

float textToValue (const juce::String& text)
{
    return text.retainCharacters ("-0123456789.").getFloatValue();
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (makeFloat (kInputGain),
                makeFloat (kLow),
                makeFloat (kMid),
                makeFloat (kHigh),
                makeFloat (kCharacter),
                makeBool (kCharacterOn),
                makeBool (kLimiterOn),
                makeFloat (kLimitDrive),
                makeFloat (kOutputGain),
                makeBool (kBypass));
    return layout;
}
} // namespace vantor::param
