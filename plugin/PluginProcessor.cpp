#include "PluginProcessor.h"

#include "Parameters.h"
#include "PluginEditor.h"
#include "ProductInfo.h"
#include "dsp/SignalGuard.h"
#include "state/LearnElement.h"
#include "state/StateBlock.h"
#include "state/StateVersions.h"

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

    valueTreeState.state.setProperty ("vantorStateVersion", vantor::param::kStateVersion, nullptr);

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

const juce::String VantorAudioProcessor::getName() const { return vantor::product::kProcessorName; }

vantor::learn::CurrentSettings VantorAudioProcessor::currentSettings() const noexcept
{
    using namespace vantor::param;
    const auto raw = [this] (ParamIndex index) { return rawParams[static_cast<size_t> (index)]->load(); };

    vantor::learn::CurrentSettings now;
    for (size_t k = 0; k < vantor::learn::Targets::kSize; ++k)
        now.values[k] = raw (kContinuousParams[k].index);
    now.characterOn = raw (kIndexCharacterOn) >= 0.5f;
    now.limiterOn = raw (kIndexLimiterOn) >= 0.5f;
    return now;
}

vantor::ChainParams VantorAudioProcessor::chainParamsFor (const vantor::learn::Targets& values, bool characterOn,
                                                          bool limiterOn) noexcept
{
    vantor::ChainParams params;
    params.inputGainDb = values.inputGain;
    params.lowDb = values.low;
    params.midDb = values.mid;
    params.highDb = values.high;
    params.drive = values.character * 0.01f;
    params.characterOn = characterOn;
    params.limiterOn = limiterOn;
    params.limitDriveDb = values.limitDrive;
    params.outputGainDb = values.outputGain;
    return params;
}

void VantorAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    vantor::ChainSpec spec;
    spec.sampleRate = sampleRate;
    spec.maxBlock = maximumExpectedSamplesPerBlock;
    spec.channels = juce::jmin (getTotalNumInputChannels(), 2);

    // A host that announces no block size still gets blocks: the stages are sized for one sample.
    spec.maxBlock = juce::jmax (spec.maxBlock, 1);
    preparedMaxBlock = spec.maxBlock;

    chain.prepare (spec);
    learnEngine.prepare (spec.sampleRate);
    const auto now = currentSettings();
    chain.setParams (chainParamsFor (now.values, now.characterOn, now.limiterOn));
    chain.reset();

    const int latency = chain.getLatency();
    if (latency != getLatencySamples())
        setLatencySamples (latency);

    const bool bypassOn = rawParams[vantor::param::kIndexBypass]->load() >= 0.5f;
    bypass.prepare (sampleRate, latency, maximumExpectedSamplesPerBlock, bypassOn);
}

void VantorAudioProcessor::releaseResources() {}

void VantorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    const int n = buffer.getNumSamples();
    for (int ch = numIn; ch < numOut; ++ch)
        buffer.clear (ch, 0, n);

    const int shared = juce::jmin (numIn, numOut, buffer.getNumChannels());
    if (shared < 1)
        return;

    const vantor::AudioView view { const_cast<float**> (buffer.getArrayOfWritePointers()), juce::jmin (shared, 2), n };

    // One bad sample from upstream ends here: the learn feed, the dry path and the chain see
    // only finite, bounded audio.
    vantor::guardInput (view);

    // The feed runs before the chain, so the meters still hold the previous block's readings.
    if (n >= 1 && learnEngine.collecting.load (std::memory_order_acquire))
    {
        constexpr auto relaxed = std::memory_order_relaxed;
        const auto& m = chain.meters;
        const vantor::learn::MeterSnapshot readings {
            m.limGr.load (relaxed), m.chrGr.load (relaxed),
            juce::jmax (m.outPeak[0].load (relaxed), m.outPeak[1].load (relaxed)),
            juce::jmax (m.outRms[0].load (relaxed), m.outRms[1].load (relaxed))
        };
        learnEngine.accumulate (view, readings);
    }

    // While a morph runs the seven continuous controls follow it; the switches stay the host's.
    learnEngine.morph.advance (n);
    const auto now = currentSettings();
    const auto& values = learnEngine.morph.drivesChain() ? learnEngine.morph.current : now.values;
    chain.setParams (chainParamsFor (values, now.characterOn, now.limiterOn));

    // Grows its scratch for a block longer than any since preparation: the one allocation the
    // audio thread may make.
    bypass.capture (view);
    runChain (view);

    const bool bypassOn = rawParams[vantor::param::kIndexBypass]->load() >= 0.5f;
    bypass.process (view, bypassOn, chain.meters);

    audioBlockCounter.fetch_add (1);
}

void VantorAudioProcessor::runChain (const vantor::AudioView& view) noexcept
{
    // The oversampled stages hold buffers for the prepared block size only: a longer host block
    // goes through in pieces, so nothing overruns and nothing is dropped.
    vantor::forEachPiece (view, preparedMaxBlock, [this] (vantor::AudioView piece) { chain.process (piece); });
}

double VantorAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool VantorAudioProcessor::acceptsMidi() const { return false; }
bool VantorAudioProcessor::producesMidi() const { return false; }
bool VantorAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorParameter* VantorAudioProcessor::getBypassParameter() const { return bypassParameter; }

juce::AudioProcessorEditor* VantorAudioProcessor::createEditor() { return new VantorAudioProcessorEditor (*this); }

bool VantorAudioProcessor::hasEditor() const { return true; }

int VantorAudioProcessor::getNumPrograms() { return 1; }
int VantorAudioProcessor::getCurrentProgram() { return 0; }
void VantorAudioProcessor::setCurrentProgram (int) {}
const juce::String VantorAudioProcessor::getProgramName (int) { return "Default"; }
void VantorAudioProcessor::changeProgramName (int, const juce::String&) {}

void VantorAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    vantor::param::writeStateBlock (valueTreeState.copyState(), learnRestore.snapshot (learnPass), destData);
}

void VantorAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto state = vantor::param::readStateBlock (data, sizeInBytes);
    if (! state.isValid())
        return;

    // Read before the tree becomes the shared state, which other threads may then touch.
    vantor::param::SavedLearn learn;
    const bool found = vantor::param::readLearn (state, learn);

    learnRestore.begin();
    valueTreeState.replaceState (state);
    learnRestore.publish (found, learn);

    // Elsewhere the message thread applies the learn half before its next learn step or command.
    if (juce::MessageManager::existsAndIsCurrentThread())
        catchUpWithRestore();

    paramStamp.fetch_add (1);
}

bool VantorAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono());
}

// A step or command acts on the assistant as the latest restore left it. While a restore on
// another thread is ending the pass the step waits for the next tick; a command still runs, and
// the restore, once published, has the last word.
void VantorAudioProcessor::serviceLearn()
{
    if (catchUpWithRestore())
        learnPass.service();
}

void VantorAudioProcessor::startLearn()
{
    catchUpWithRestore();
    learnPass.start();
}

void VantorAudioProcessor::cancelLearn()
{
    catchUpWithRestore();
    learnPass.cancel();
}

void VantorAudioProcessor::revertLearn()
{
    catchUpWithRestore();
    learnPass.revert();
}

void VantorAudioProcessor::resetToFactory()
{
    catchUpWithRestore();
    learnPass.factory();
}

bool VantorAudioProcessor::catchUpWithRestore()
{
    return learnRestore.applyPending (learnPass) != vantor::param::LearnRestore::Take::busy;
}

namespace
{
// One complete gesture, so the host records the change as one edit and every listener hears it.
void setInOwnGesture (juce::RangedAudioParameter& parameter, float normalised)
{
    parameter.beginChangeGesture();
    parameter.setValue (normalised);
    parameter.sendValueChangedMessageToListeners (normalised);
    parameter.endChangeGesture();
}
} // namespace

void VantorAudioProcessor::applyTargets (const vantor::learn::Targets& targets)
{
    for (size_t k = 0; k < vantor::learn::Targets::kSize; ++k)
    {
        auto* parameter = parameterFor (vantor::learn::specOf (k).id);
        if (parameter == nullptr)
            continue;
        setInOwnGesture (*parameter, parameter->convertTo0to1 (targets[k]));
    }
}

juce::var VantorAudioProcessor::buildParamsVar() const { return pagePayloads.params(); }
juce::var VantorAudioProcessor::buildMetersVar() const { return pagePayloads.meters(); }
juce::var VantorAudioProcessor::buildLearnVar() const { return pagePayloads.learn(); }
juce::var VantorAudioProcessor::buildInfoVar() const { return vantor::PagePayloads::info(); }

juce::RangedAudioParameter* VantorAudioProcessor::parameterFor (const juce::String& id) const
{
    return valueTreeState.getParameter (id);
}

void VantorAudioProcessor::resetParametersToDefaults()
{
    for (auto* p : getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr)
            continue;
        setInOwnGesture (*parameter, parameter->getDefaultValue());
    }
}

void VantorAudioProcessor::restateParameters() { paramStamp.fetch_add (1); }

void VantorAudioProcessor::parameterChanged (const juce::String&, float) { paramStamp.fetch_add (1); }

void VantorAudioProcessor::timerCallback() { serviceLearn(); }

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VantorAudioProcessor(); }
