#pragma once

#include "ParameterSpecs.h"
#include "dsp/BypassCrossfade.h"
#include "dsp/MeterBlock.h"
#include "dsp/VantorChain.h"
#include "learn/LearnEngine.h"
#include "learn/LearnPass.h"
#include "learn/LearnRestore.h"
#include "learn/ParameterSink.h"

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

    // The payloads of the events to the page; message thread only. buildMetersVar also counts the
    // meter tick against the audio-block counter, so the editor calls it once per meter tick.
    juce::var buildParamsVar() const;
    juce::var buildMetersVar() const;
    juce::var buildLearnVar() const;
    juce::var buildInfoVar() const;

    juce::AudioProcessorValueTreeState valueTreeState;
    vantor::VantorChain chain;
    vantor::learn::LearnEngine learnEngine;
    vantor::learn::LearnPass learnPass { learnEngine, *this };
    // A restored state's learn half on its way to the message thread (see LearnRestore).
    vantor::learn::LearnRestore learnRestore;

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
    // The editor's timer alone reads and writes these two, on the message thread, through
    // buildMetersVar; they live here so that a closed and reopened editor keeps counting.
    mutable int lastAudioBlockCount = 0;
    mutable int stalledMeterTicks = 0;

private:
    // The raw parameter values, each read once.
    vantor::learn::CurrentSettings currentSettings() const noexcept;
    // The chain's settings for seven continuous values (the parameters' or a morph's) and the switches.
    static vantor::ChainParams chainParamsFor (const vantor::learn::Targets& values, bool characterOn,
                                               bool limiterOn) noexcept;
    void runChain (const vantor::AudioView& view) noexcept;

    // Written by prepareToPlay, read by the callback; the host never runs the two at once.
    int preparedMaxBlock = 1; // longest piece the oversampled stages are sized for

    void resetParametersToDefaults() override;
    void restateParameters() override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void timerCallback() override;

    // Listener registration order differs from the layout: the seven continuous controls first.
    static constexpr std::array<const char*, vantor::param::kNumParams> kListenerOrder {
        vantor::param::kInputGain.id,  vantor::param::kLow.id,         vantor::param::kMid.id,
        vantor::param::kHigh.id,       vantor::param::kCharacter.id,   vantor::param::kLimitDrive.id,
        vantor::param::kOutputGain.id, vantor::param::kCharacterOn.id, vantor::param::kLimiterOn.id,
        vantor::param::kBypass.id
    };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantorAudioProcessor)
};
