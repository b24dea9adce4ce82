#include "EditorFixture.h"

#include "TestAudio.h"

// The framework's own step of the message loop: the plug-in's code is built without modal loops,
// so the tests drive the loop one message at a time as a host's loop would.
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace vantor::test
{
bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

void pumpFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
    pumpUntil ([end] { return juce::Time::getMillisecondCounter() > end; }, milliseconds + 1000);
}

juce::StringArray idsOf (const std::vector<PageEvent>& events)
{
    juce::StringArray ids;
    for (const auto& event : events)
        ids.add (event.id);
    return ids;
}

namespace
{
// Kept in the page itself, so it records whatever page is loaded, stand-in or real.
constexpr const char* kRecorderScript = R"JS(
(function () {
  if (! window.__vantorRecorded) {
    window.__vantorRecorded = [];
    for (const id of ["vantor.params", "vantor.meters", "vantor.learn", "vantor.info"])
      window.__JUCE__.backend.addEventListener (id, (payload) => window.__vantorRecorded.push ({ id, payload }));
  }
  window.__vantorRecorded.length = 0;
  return true;
}) ()
)JS";
} // namespace

void EditorTest::SetUp()
{
    processor = std::make_unique<VantorAudioProcessor>();
    processor->prepareToPlay (48000.0, 512);
    editor.reset (dynamic_cast<VantorAudioProcessorEditor*> (processor->createEditorIfNeeded()));
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (0); // a bare window, as a host's own frame holds the editor
    editor->setVisible (true);
    ASSERT_NE (editor->webView, nullptr) << editor->startupNotice;

    const bool loaded = pumpUntil (
        [this]
        {
            const auto ready = evaluate ("typeof window.__JUCE__ === 'object' && document.readyState === 'complete'");
            return static_cast<bool> (ready);
        },
        20000);
    ASSERT_TRUE (loaded);
    // The page announces itself once its modules and artwork are in; what the editor answers to
    // that arrives before recording starts.
    ASSERT_TRUE (pumpUntil ([this] { return editor->pageReady; }, 20000));
    pumpFor (300);
    ASSERT_TRUE (static_cast<bool> (evaluate (kRecorderScript)));
}

void EditorTest::TearDown()
{
    editor.reset();
    processor.reset();
}

juce::var EditorTest::evaluate (const juce::String& script)
{
    auto result = std::make_shared<std::optional<juce::var>>();
    view().evaluateJavascript (script, [result] (juce::WebBrowserComponent::EvaluationResult r)
                               { *result = r.getResult() != nullptr ? *r.getResult() : juce::var(); });
    pumpUntil ([result] { return result->has_value(); });
    return result->has_value() ? **result : juce::var();
}

void EditorTest::emitFromPage (const juce::String& eventId, const juce::String& payloadScript)
{
    evaluate ("window.__JUCE__.backend.emitEvent (" + juce::JSON::toString (eventId) + ", " + payloadScript
              + "); true");
}

std::vector<PageEvent> EditorTest::takeRecorded()
{
    const auto text = evaluate ("JSON.stringify (window.__vantorRecorded.splice (0))").toString();
    std::vector<PageEvent> events;
    const auto parsed = juce::JSON::parse (text);
    if (auto* list = parsed.getArray())
        for (const auto& entry : *list)
            events.push_back ({ entry["id"].toString(), entry["payload"] });
    return events;
}

std::vector<PageEvent> EditorTest::recordUntil (const std::function<bool (const std::vector<PageEvent>&)>& enough,
                                                int timeoutMs)
{
    std::vector<PageEvent> all;
    pumpUntil (
        [&]
        {
            for (auto& event : takeRecorded())
            {
                // Ticks that went out just before the page's ready reached the editor are not its answer.
                if (awaitingReadyAnswer && event.id != "vantor.info")
                    continue;
                awaitingReadyAnswer = false;
                all.push_back (std::move (event));
            }
            return enough (all);
        },
        timeoutMs);
    return all;
}

std::vector<PageEvent> EditorTest::recordCount (size_t count, int timeoutMs)
{
    return recordUntil ([count] (const auto& events) { return events.size() >= count; }, timeoutMs);
}

void EditorTest::sendReady()
{
    takeRecorded();
    awaitingReadyAnswer = true;
    emitFromPage ("vantor.ready", "{}");
}

void EditorTest::processBlocks (int blocks, float amplitude)
{
    for (int b = 0; b < blocks; ++b)
    {
        auto block = noise (2, 512, amplitude, static_cast<unsigned> (b + 11));
        processor->processBlock (block, midi);
    }
}

void EditorTest::setPlain (const char* id, float plainValue)
{
    auto* p = processor->valueTreeState.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

float EditorTest::plain (const char* id) const { return processor->valueTreeState.getRawParameterValue (id)->load(); }
} // namespace vantor::test
