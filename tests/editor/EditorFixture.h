#pragma once

#include "PayloadKeys.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace vantor::test
{
// Runs the message loop until done() holds or the time is up; returns done().
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000);
void pumpFor (int milliseconds);

// One event as the page received it: its id and its payload as the page's JSON carried it.
struct PageEvent
{
    juce::String id;
    juce::var payload;
};

juce::StringArray idsOf (const std::vector<PageEvent>& events);

// A processor prepared for 48 kHz and an open editor whose page has loaded, with a recorder in
// the page that keeps every processor event the page receives.
class EditorTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    juce::WebBrowserComponent& view() { return *editor->webView; }

    // Runs a script in the page and returns its result; void when it fails or times out.
    juce::var evaluate (const juce::String& script);

    // Emits an event from the page; payloadScript is a JavaScript expression.
    void emitFromPage (const juce::String& eventId, const juce::String& payloadScript);

    // The events recorded since the last call, in order of arrival.
    std::vector<PageEvent> takeRecorded();

    // Records until `enough` holds for everything recorded so far (or the time is up).
    std::vector<PageEvent> recordUntil (const std::function<bool (const std::vector<PageEvent>&)>& enough,
                                        int timeoutMs = 10000);
    std::vector<PageEvent> recordCount (size_t count, int timeoutMs = 10000);

    // The page says it is ready, as it does after loading; the next recording starts with its answer.
    void sendReady();

    void processBlocks (int blocks, float amplitude);
    void setPlain (const char* id, float plain);
    float plain (const char* id) const;

    std::unique_ptr<VantorAudioProcessor> processor;
    std::unique_ptr<VantorAudioProcessorEditor> editor;
    juce::MidiBuffer midi;

private:
    bool awaitingReadyAnswer = false;
};
} // namespace vantor::test
