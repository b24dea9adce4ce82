#include "PluginProcessor.h"

#include "Parameters.h"

VantorAudioProcessor::VantorAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState (*this, nullptr, "VANTOR", vantor::param::createLayout())
{
    for (int i = 0; i < vantor::param::kNumParams; ++i)
        rawParams[static_cast<size_t> (i)] = valueTreeState.getRawParameterValue (vantor::param::kParamIds[i]);

    for (auto* id : kListenerOrder)
        valueTreeState.addParameterListener (id, this);

    valueTreeState.state.setProperty ("vantorStateVersion", 5, nullptr);

    // Without a message loop there is nothing to run the timer on, and nothing starts it later.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer (100);
}

VantorAudioProcessor::~VantorAudioProcessor()
{
    stopTimer();
    for (auto* id : kListenerOrder)
        valueTreeState.removeParameterListener (id, this);
}

const juce::String VantorAudioProcessor::getName() const { return "DRAVE"; }

void VantorAudioProcessor::prepareToPlay (double, int)
{
}

void VantorAudioProcessor::releaseResources() {}

void VantorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    for (int ch = numIn; ch < numOut; ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    if (juce::jmin (numIn, numOut, buffer.getNumChannels()) < 1)
        return;

    // The signal chain is not in place yet: the input passes through untouched.

    audioBlockCounter.fetch_add (1);
}

double VantorAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool VantorAudioProcessor::acceptsMidi() const { return false; }
bool VantorAudioProcessor::producesMidi() const { return false; }
bool VantorAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorParameter* VantorAudioProcessor::getBypassParameter() const
{
    return valueTreeState.getParameter (vantor::param::kBypass.id);
}

juce::AudioProcessorEditor* VantorAudioProcessor::createEditor()
{
    // The browser-view editor is not in place yet; the framework's generic editor stands in.
    return new juce::GenericAudioProcessorEditor (*this);
}

bool VantorAudioProcessor::hasEditor() const { return true; }

int VantorAudioProcessor::getNumPrograms() { return 1; }
int VantorAudioProcessor::getCurrentProgram() { return 0; }
void VantorAudioProcessor::setCurrentProgram (int) {}
const juce::String VantorAudioProcessor::getProgramName (int) { return "Default"; }
void VantorAudioProcessor::changeProgramName (int, const juce::String&) {}

void VantorAudioProcessor::getStateInformation (juce::MemoryBlock&)
{
    // Saving the state is not in place yet: the host stores an empty chunk.
}

void VantorAudioProcessor::setStateInformation (const void*, int)
{
    // Restoring the state is not in place yet: a restored chunk is ignored.
}

bool VantorAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono());
}

void VantorAudioProcessor::serviceLearn()
{
    // The learn state machine is not in place yet: each tick does nothing.
}

void VantorAudioProcessor::parameterChanged (const juce::String&, float)
{
    paramStamp.fetch_add (1);
}

void VantorAudioProcessor::timerCallback() { serviceLearn(); }

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VantorAudioProcessor();
}
