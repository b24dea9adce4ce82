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

    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { spec.id, 1 }, spec.name,
                                                        juce::NormalisableRange<float> (spec.min, spec.max), spec.def,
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
    // A decimal comma reads as the point, and an exponent letter counts only where it joins digits
    // ("1e3", "2,5E-1"), so units and words still drop out and "12,5" is not read as 125.
    const auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };
    const auto chars = text.toUTF32(); // indexed in constant time, unlike the String itself
    const int length = static_cast<int> (chars.length());
    const auto at = [&] (int i) { return i >= 0 && i < length ? chars[i] : juce::juce_wchar (0); };
    const auto endsMantissa = [&] (int i)
    { return isDigit (at (i)) || ((at (i) == '.' || at (i) == ',') && isDigit (at (i - 1))); };

    juce::String kept;
    for (int i = 0; i < length; ++i)
    {
        const auto c = chars[i];
        if (isDigit (c) || c == '-' || c == '.')
            kept += c;
        else if (c == ',')
            kept += '.';
        else if ((c == 'e' || c == 'E') && endsMantissa (i - 1))
        {
            if (isDigit (at (i + 1)))
                kept += 'e';
            else if ((at (i + 1) == '+' || at (i + 1) == '-') && isDigit (at (i + 2)))
            {
                kept += 'e';
                kept += at (++i);
            }
        }
    }
    return kept.getFloatValue();
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (makeFloat (kInputGain), makeFloat (kLow), makeFloat (kMid), makeFloat (kHigh), makeFloat (kCharacter),
                makeBool (kCharacterOn), makeBool (kLimiterOn), makeFloat (kLimitDrive), makeFloat (kOutputGain),
                makeBool (kBypass));
    return layout;
}
} // namespace vantor::param
