#pragma once

#include "ParameterSpecs.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

class VantorAudioProcessor : public juce::AudioProcessor,
                             private juce::AudioProcessorValueTreeState::Listener,
                             private juce::Timer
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

    // Drives the learn assistant from the 100 ms timer on the message thread.
    void serviceLearn();

    juce::AudioProcessorValueTreeState valueTreeState;

    // Raw values in the parameters' own units, in layout order; owned by valueTreeState.
    std::array<std::atomic<float>*, vantor::param::kNumParams> rawParams {};

    // Crossfade position, audio thread only: 0 = processed signal, 1 = delayed dry signal.
    float bypassFade = 0.0f;
    float bypassFadeStep = 0.001f;
    // Written by the audio thread, read by the editor: the fade stood at 1 at the end of the last block.
    std::atomic<bool> bypassed { false };

    // Moved by every parameter change on whichever thread makes it; read by the editor.
    std::atomic<int> paramStamp { 1 };
    // Counted last in every block that has a shared channel; wraps. Read by the editor.
    std::atomic<int> audioBlockCounter { 0 };
    // The editor's timer alone reads and writes these two, on the message thread.
    int lastAudioBlockCount = 0;
    int stalledMeterTicks = 0;

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void timerCallback() override;

    // Listener registration order differs from the layout: the seven continuous controls first.
    static constexpr std::array<const char*, vantor::param::kNumParams> kListenerOrder {
        "inputGain", "low", "mid", "high", "character", "limitDrive", "outputGain",
        "characterOn", "limiterOn", "bypass"
    };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantorAudioProcessor)
};
