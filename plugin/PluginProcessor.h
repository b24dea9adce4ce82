#pragma once

#include "ParameterSpecs.h"
#include "dsp/BypassCrossfade.h"
#include "dsp/MeterBlock.h"
#include "dsp/VantorChain.h"
#include "editor/PagePayloads.h"
#include "learn/LearnEngine.h"
#include "learn/LearnPass.h"
#include "learn/ParameterSink.h"
#include "state/LearnRestore.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

class VantorAudioProcessor : public juce::AudioProcessor,
                             private juce::AudioProcessorValueTreeState::Listener,
                             private juce::Timer,
                             private vantor::learn::ParameterSink
{
public:
    VantorAudioProcessor();
    ~VantorAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The learn assistant, all on the message thread: the 100 ms timer's step, and the commands.
    void serviceLearn();
    void startLearn();
    void cancelLearn();
    void revertLearn();
    void resetToFactory();

    // The seven continuous parameters set to targets in Targets order, each in its own gesture.
    void applyTargets (const vantor::learn::Targets& targets) override;

    // The payloads of the events to the page (see PagePayloads); message thread only.
    // buildMetersVar also counts the meter tick, so the editor calls it once per meter tick.
    juce::var buildParamsVar() const;
    juce::var buildMetersVar() const;
    juce::var buildLearnVar() const;
    juce::var buildInfoVar() const;

    // The host parameter with this id, or none; message thread, for the editor's edits.
    juce::RangedAudioParameter* parameterFor (const juce::String& id) const;

    juce::AudioProcessorValueTreeState valueTreeState;
    vantor::VantorChain chain;
    vantor::learn::LearnEngine learnEngine;
    vantor::learn::LearnPass learnPass { learnEngine, *this };
    // A restored state's learn half on its way to the message thread (see LearnRestore).
    vantor::param::LearnRestore learnRestore;

    // Raw values in the parameters' own units, in layout order; owned by valueTreeState.
    std::array<std::atomic<float>*, vantor::param::kNumParams> rawParams {};

    // The host's bypass: dry delay, crossfade and the bypassed path's meters. The audio thread
    // runs it; prepareToPlay sizes it while no block runs.
    vantor::BypassCrossfade bypass;
    // Read by the editor: the fade stood at 1 at the end of the last block, and the meters it
    // shows then.
    std::atomic<bool>& bypassed = bypass.bypassed;
    vantor::MeterBlock& dryMeters = bypass.dryMeters;

    // Moved by every parameter change on whichever thread makes it; read by the editor.
    std::atomic<int> paramStamp { 1 };
    // Counted last in every block that has a shared channel; wraps. Read by the editor.
    std::atomic<int> audioBlockCounter { 0 };

    // What the editor reads of all the above, and the payloads it sends to the page.
    vantor::PagePayloads pagePayloads { { rawParams, chain.meters, dryMeters, bypassed, audioBlockCounter, paramStamp,
                                          learnPass, learnEngine.morph } };

private:
    vantor::learn::CurrentSettings currentSettings() const noexcept final;
    // The chain's settings for seven continuous values (the parameters' or a morph's) and the switches.
    static vantor::ChainParams chainParamsFor (const vantor::learn::Targets& values, bool characterOn,
                                               bool limiterOn) noexcept;
    void runChain (const vantor::AudioView& view) noexcept;

    // Found once: hosts ask for it on the audio thread, often every block, and the tree's lookup
    // by name walks a map. Never changes after construction.
    juce::AudioProcessorParameter* const bypassParameter = valueTreeState.getParameter (vantor::param::kBypass.id);

    // Written by prepareToPlay, read by the callback; the host never runs the two at once.
    int preparedMaxBlock = 1; // longest piece the oversampled stages are sized for

    void resetParametersToDefaults() override;
    void restateParameters() override;

    // The one place a restored state's learn half reaches the assistant; false while a restore
    // on another thread is still under way.
    bool catchUpWithRestore();

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void timerCallback() override;

    // Listener registration order differs from the layout: the seven continuous controls first.
    static constexpr auto kListenerOrder = []
    {
        std::array<const char*, vantor::param::kNumParams> ids {};
        std::size_t n = 0;
        for (const auto& param : vantor::param::kContinuousParams)
            ids[n++] = param.spec->id;
        for (const auto& param : vantor::param::kSwitchParams)
            ids[n++] = param.spec->id;
        return ids;
    }();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantorAudioProcessor)
};
