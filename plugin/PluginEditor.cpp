#include "PluginEditor.h"

#include "PluginProcessor.h"
#include "editor/BrokenPipeGuard.h"
#include "editor/OnScreen.h"
#include "editor/ResourceProvider.h"
#include "editor/StartupNotice.h"

#include <cmath>
#include <utility>

#if JUCE_WINDOWS
#include <windows.h>
#elif JUCE_LINUX || JUCE_BSD
#include <dlfcn.h>
#endif

#if JUCE_LINUX || JUCE_BSD
namespace
{
// The framework opens WebKitGTK and GTK in the host's process for the view and closes them when
// the plug-in unloads, but those libraries start threads of their own that outlive the close and
// then crash the host. Opened once more here, never to be closed, they stay mapped for the process.
void keepBrowserLibrariesLoaded()
{
    static const bool opened = []
    {
        for (const auto* name :
             { "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so", "libsoup-3.0.so", "libwebkit2gtk-4.0.so",
               "libjavascriptcoregtk-4.0.so", "libsoup-2.4.so", "libgtk-3.so", "libglib-2.0.so" })
            dlopen (name, RTLD_LAZY | RTLD_NODELETE);
        return true;
    }();
    juce::ignoreUnused (opened);
}
} // namespace
#endif

// A host that only asks for the editor (a scanner, a session being loaded, JUCE's own VST3 hosting
// inside hasEditor) never shows it and must start no browser processes, so the browser view
// starts the first time the window is on screen. The watcher follows the editor and each of its
// parents: a host's wrapper typically makes itself visible only after taking in the editor.
class VantorAudioProcessorEditor::FirstShowWatcher final : public juce::ComponentMovementWatcher
{
public:
    explicit FirstShowWatcher (VantorAudioProcessorEditor& e) : juce::ComponentMovementWatcher (&e), editor (e) {}

    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override {}

    void componentVisibilityChanged() override
    {
        if (! started && editor.isShowing())
        {
            started = true;
            editor.startBrowserView();
        }
    }

private:
    VantorAudioProcessorEditor& editor;
    bool started = false;
};

VantorAudioProcessorEditor::VantorAudioProcessorEditor (VantorAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner), processorRef (owner), page (owner.pagePayloads)
{
    setResizable (true, true);
    setResizeLimits (kWidth, kHeight, kMaxWidth, kMaxHeight);
    getConstrainer()->setFixedAspectRatio (static_cast<double> (kWidth) / static_cast<double> (kHeight));
    setSize (kWidth, kHeight);
    firstShowWatcher = std::make_unique<FirstShowWatcher> (*this);
}

void VantorAudioProcessorEditor::startBrowserView()
{
    auto options = browserOptions();

#if JUCE_WINDOWS
    wchar_t tempPath[2048];
    tempPath[0] = 0;
    GetTempPathW (2048, tempPath);
    const auto userDataFolder =
        juce::File (juce::String (tempPath)).getChildFile ("Olvenna").getChildFile ("OrrixWebView2");
    options = options.withBackend (juce::WebBrowserComponent::Options::Backend::webview2)
                  .withWinWebView2Options (juce::WebBrowserComponent::Options::WinWebView2()
                                               .withUserDataFolder (userDataFolder)
                                               .withBackgroundColour (juce::Colour (kBackground)));
    if (! juce::WebBrowserComponent::areOptionsSupported (options))
        startupNotice = vantor::StartupNotice::windowsText (userDataFolder);
#elif JUCE_LINUX || JUCE_BSD
    // Without a display the view's helper process dies at once, and the first write to it would
    // kill the host: a host scanning or rendering headless must never meet the browser view.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        startupNotice = vantor::StartupNotice::linuxText();
#endif

    if (startupNotice.isEmpty())
        createBrowserView (options);

    if (webView != nullptr)
        webView->setBounds (getLocalBounds());

    startTimer (kTickMs);
}

VantorAudioProcessorEditor::~VantorAudioProcessorEditor()
{
    // Nothing may start the view while the window closes. The tick goes next so that none can
    // reach a view being destroyed; with the view go its listeners and every event it had not
    // yet delivered.
    firstShowWatcher.reset();
    stopTimer();
    BrokenPipeGuard guard;
    webView.reset();
}

std::optional<juce::WebBrowserComponent::Resource> VantorAudioProcessorEditor::serveResource (const juce::String& path)
{
    return vantor::serveResource (path);
}

juce::WebBrowserComponent::Options VantorAudioProcessorEditor::browserOptions()
{
    return juce::WebBrowserComponent::Options()
        .withNativeIntegrationEnabled()
        .withResourceProvider ([] (const juce::String& path) { return serveResource (path); })
        .withEventListener ("vantor.param", [this] (juce::var payload) { paramFromPage (payload); })
        .withEventListener ("vantor.learnCmd", [this] (juce::var payload) { learnCommandFromPage (payload); })
        .withEventListener ("vantor.ready", [this] (juce::var) { pageIsReady(); });
}

void VantorAudioProcessorEditor::createBrowserView (const juce::WebBrowserComponent::Options& options)
{
#if JUCE_LINUX || JUCE_BSD
    keepBrowserLibrariesLoaded();
#endif
    BrokenPipeGuard guard;
    auto view = std::make_unique<juce::WebBrowserComponent> (options);

#if JUCE_LINUX || JUCE_BSD
    // The view embeds the helper's window as its child once the helper has started; without one,
    // WebKitGTK is missing or the helper could not run, and the view would show nothing.
    if (view->getNumChildComponents() == 0)
    {
        startupNotice = vantor::StartupNotice::linuxText();
        return;
    }
#endif

    webView = std::move (view);
    addAndMakeVisible (*webView);
    webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
}

void VantorAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (kBackground));
    if (startupNotice.isNotEmpty())
        vantor::StartupNotice::paint (g, getWidth(), getHeight(), startupNotice);
}

void VantorAudioProcessorEditor::resized()
{
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());
}

void VantorAudioProcessorEditor::emit (const char* eventId, const juce::var& payload)
{
    if (webView == nullptr)
        return;
    BrokenPipeGuard guard;
    webView->emitEventIfBrowserIsVisible (eventId, payload);
}

bool VantorAudioProcessorEditor::followScreen()
{
    // Asking the window system costs a round trip: while shown, a few ticks late in noticing a
    // hidden window costs nothing; while hidden, the first tick on screen again resumes.
    if (onScreen && --ticksUntilScreenCheck > 0)
        return true;
    ticksUntilScreenCheck = kTicksBetweenScreenChecks;

    const bool nowOnScreen = vantor::isOnScreen (*this);
    if (nowOnScreen == onScreen)
        return onScreen;
    onScreen = nowOnScreen;
    resumed = nowOnScreen;

#if JUCE_LINUX || JUCE_BSD
    // A host hides the window without telling it; the view, told it is hidden, has the browser
    // stop painting and running the page's frames, and picks up at once when shown again.
    BrokenPipeGuard guard;
    webView->setVisible (nowOnScreen);
#endif
    return onScreen;
}

void VantorAudioProcessorEditor::timerCallback()
{
    // A window that nobody can see is sent nothing, and not a payload is built for it.
    if (webView == nullptr || ! followScreen() || ! pageReady)
        return;

    // Back on screen, the page gets all it shows at once rather than at the next of each cadence.
    const bool resuming = std::exchange (resumed, false);
    if (resuming)
        lastParamStamp = 0;

    // Stored before the send: a payload the view drops is made good by the next stamp change.
    const int stamp = page.paramStamp();
    if (stamp != lastParamStamp)
    {
        lastParamStamp = stamp;
        emit ("vantor.params", page.params());
    }

    const int n = ++tickCount;
    if (n % 2 == 0 || resuming)
        emit ("vantor.meters", page.meters());

    if (n % (page.mastering() ? 2 : 6) == 0 || resuming)
        emit ("vantor.learn", page.learn());
}

void VantorAudioProcessorEditor::paramFromPage (const juce::var& payload)
{
    if (payload.getDynamicObject() == nullptr)
        return;

    auto* parameter = processorRef.parameterFor (payload.getProperty ("id", {}).toString());
    if (parameter == nullptr)
        return;

    const auto gesture = payload.getProperty ("gesture", {}).toString();
    if (gesture == "begin")
    {
        parameter->beginChangeGesture();
        return;
    }
    if (gesture == "end")
    {
        parameter->endChangeGesture();
        return;
    }

    // A value that is not a finite number ("nan", "inf", an overflowing number) cannot be clamped
    // into the range and would reach the audio as NaN: it is ignored like any undecodable payload.
    const auto value = static_cast<double> (payload.getProperty ("value", {}));
    if (! std::isfinite (value))
        return;

    const auto& range = parameter->getNormalisableRange();
    const auto plain =
        static_cast<float> (juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), value));
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

void VantorAudioProcessorEditor::learnCommandFromPage (const juce::var& payload)
{
    if (payload.getDynamicObject() == nullptr)
        return;

    const auto action = payload.getProperty ("action", {}).toString();
    if (action == "start")
        processorRef.startLearn();
    else if (action == "cancel")
        processorRef.cancelLearn();
    else if (action == "revert")
        processorRef.revertLearn();
    else if (action == "factory")
        processorRef.resetToFactory();
}

void VantorAudioProcessorEditor::pageIsReady()
{
    pageReady = true;
    emit ("vantor.info", page.info());
    emit ("vantor.learn", page.learn());
    lastParamStamp = 0;
}
