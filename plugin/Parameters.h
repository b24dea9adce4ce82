#pragma once

#include "ParameterSpecs.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vantor::param
{
// The ten host parameters in layout order; the order fixes the host's parameter indices.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// Host text of a continuous value: the full text, whatever length the host asks for.
juce::String valueToText (const FloatSpec& spec, float value);

// Typed host text to a plain value, unclamped: the framework clamps it when it normalises.
float textToValue (const juce::String& text);
} // namespace vantor::param
