#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <optional>

class VantorAudioProcessor;

namespace vantor
{
class PagePayloads;
}

// The plug-in window: the page in a browser view, fed by a 16 ms tick and listening to the page's
// three events. Everything here runs on the message thread. Where the browser view cannot start,
// the window keeps a notice on its dark background instead; audio, parameters and state go on.
class VantorAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit VantorAudioProcessorEditor (VantorAudioProcessor& owner);
    ~VantorAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Answers the browser view's requests from the embedded page files.
    static std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& path);

    static constexpr int kWidth = 950;
    static constexpr int kHeight = 587;
    static constexpr int kMaxWidth = 2386;
    static constexpr int kMaxHeight = 1474;
    static constexpr juce::uint32 kBackground = 0xff050608;
    static constexpr int kTickMs = 16;

    // Commands and edits go to the processor; everything the page is shown is read through page.
    VantorAudioProcessor& processorRef;
    const vantor::PagePayloads& page;
    // Empty while the notice is shown.
    std::unique_ptr<juce::WebBrowserComponent> webView;
    // Empty while the browser view exists.
    juce::String startupNotice;
    int lastParamStamp = 0; // the paramStamp last sent to the page
    int tickCount = 0;      // ticks since the page was first ready; never reset
    bool pageReady = false; // the page has sent "vantor.ready"; never cleared

private:
    class FirstShowWatcher;

    void timerCallback() override;
    // Follows whether the window can be seen; true while it can.
    bool followScreen();

    void startBrowserView();
    juce::WebBrowserComponent::Options browserOptions();
    void createBrowserView (const juce::WebBrowserComponent::Options& options);
    void emit (const char* eventId, const juce::var& payload);

    void paramFromPage (const juce::var& payload);
    void learnCommandFromPage (const juce::var& payload);
    void pageIsReady();

    // Starts the browser view once the window is first on screen; gone before the view goes.
    std::unique_ptr<FirstShowWatcher> firstShowWatcher;

    static constexpr int kTicksBetweenScreenChecks = 6;
    bool onScreen = true; // as last seen; the view starts only once the window is showing
    bool resumed = false; // the window has just come back on screen
    int ticksUntilScreenCheck = kTicksBetweenScreenChecks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantorAudioProcessorEditor)
};
