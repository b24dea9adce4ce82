#include "PluginHost.h"
#include "ProcessTree.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>

// A host that opens and closes the editor in the ways that used to crash, hang or leak, run as a
// child of the lifecycle tests so that a crash, a hang or a kill ends only this process. It prints
// what it measured as key=value lines; exit code 0 is success.
namespace
{
using vantor::test::PluginHost;
using vantor::test::ProcessInfo;

void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

void report (const char* key, const juce::String& value) { std::cout << key << "=" << value << std::endl; }

int openDescriptors()
{
    int count = 0;
    if (auto* fds = opendir ("/proc/self/fd"))
    {
        while (auto* entry = readdir (fds))
            count += entry->d_name[0] != '.' ? 1 : 0;
        closedir (fds);
    }
    return count - 1; // the listing's own
}

std::vector<ProcessInfo> family() { return vantor::test::descendantsOf (getpid()); }

bool hasProcess (const std::vector<ProcessInfo>& processes, const char* name)
{
    for (const auto& p : processes)
        if (p.commandLine.find (name) != std::string::npos)
            return true;
    return false;
}

// The editor in a window of its own, shown as a host shows it.
std::unique_ptr<juce::AudioProcessorEditor> openEditor (juce::AudioPluginInstance& plugin)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    if (editor == nullptr)
        throw std::runtime_error ("no editor was created");
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    // Low on the screen, clear of most of the window the other host tests read from the screen.
    editor->setTopLeftPosition (620, 660);
    editor->setVisible (true);
    return editor;
}

// The page is loading once the helper has started WebKit's page process.
ProcessInfo waitForTheBrowser()
{
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const auto processes = family();
        if (hasProcess (processes, "WebKitWebProcess"))
            for (const auto& p : processes)
                if (p.parent == getpid())
                    return p;
        pump (100);
    }
    throw std::runtime_error ("the browser's processes did not start");
}

// Opens and closes the editor `cycles` times, pumping the message loop a random 0 to maxPumpMs
// between the two (not at all when maxPumpMs is negative).
int cycles (int count, int maxPumpMs)
{
    auto plugin = PluginHost::create (48000.0, 512);
    const auto seed = juce::Random::getSystemRandom().nextInt64();
    juce::Random random (seed);
    report ("seed", juce::String (seed));
    report ("descriptors_before", juce::String (openDescriptors()));

    int viewsStarted = 0;
    for (int i = 0; i < count; ++i)
    {
        auto editor = openEditor (*plugin);
        viewsStarted += family().empty() ? 0 : 1;
        if (maxPumpMs >= 0)
            pump (random.nextInt (maxPumpMs + 1));
        editor.reset();
    }
    // A host's loop goes on after the last close; whatever the closes left queued runs now.
    pump (300);

    report ("views_started", juce::String (viewsStarted));
    report ("descriptors_after", juce::String (openDescriptors()));
    report ("processes_left", juce::String (static_cast<int> (family().size())));
    plugin->releaseResources();
    return 0;
}

// Opens the editor, waits for the page and says so, then runs until it is killed.
int openAndWait()
{
    auto plugin = PluginHost::create (48000.0, 512);
    auto editor = openEditor (*plugin);
    const auto helper = waitForTheBrowser();
    report ("helper_executable", helper.commandLine);
    report ("ready", "1");
    pump (60000);
    return 3; // never killed
}

// Stops the helper (as a loaded machine or a debugger can) or kills it (as a crash in WebKit or
// the kernel's out-of-memory killer can), lets the host's loop run, then closes the editor.
int closeWithTheHelper (int signal)
{
    auto plugin = PluginHost::create (48000.0, 512);
    auto editor = openEditor (*plugin);
    const auto helper = waitForTheBrowser();
    kill (helper.pid, signal);
    // Stopped, or dead and not yet reaped.
    for (int attempt = 0;
         attempt < 100 && std::string ("TZ").find (vantor::test::stateOf (helper.pid)) == std::string::npos; ++attempt)
        juce::Thread::sleep (10);
    pump (1000);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    editor.reset();
    report ("close_ms", juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start)));

    for (int attempt = 0; attempt < 20 && ! family().empty(); ++attempt)
        pump (100);
    report ("processes_left", juce::String (static_cast<int> (family().size())));
    plugin->releaseResources();
    return 0;
}

// Asks for the editor, as a scanner or JUCE's own hosting inside hasEditor does, but never shows it.
int askWithoutShowing()
{
    auto plugin = PluginHost::create (48000.0, 512);
    if (! plugin->hasEditor())
        throw std::runtime_error ("the plug-in says it has no editor");
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    if (editor == nullptr)
        throw std::runtime_error ("no editor was created");
    pump (1000);
    report ("processes", juce::String (static_cast<int> (family().size())));
    editor.reset();
    pump (300);
    report ("processes_left", juce::String (static_cast<int> (family().size())));
    plugin->releaseResources();
    return 0;
}

// Other libraries keep a folder of their own in the user's cache: GTK's settings, the GL shader
// cache, GStreamer's registry. Each comes once, whenever that library first runs, which under load
// can be after the first start, so they are not counted.
int foldersIn (const char* variable)
{
    const auto* path = getenv (variable);
    if (path == nullptr)
        return -1;
    int count = 0;
    for (const auto& folder : juce::File (path).findChildFiles (juce::File::findDirectories, false))
        if (! juce::StringArray { "dconf", "mesa_shader_cache", "gstreamer-1.0" }.contains (folder.getFileName()))
            ++count;
    return count;
}

// Starts the editor's page `count` times, each time until WebKit runs, and closes it. The user's
// cache and data folders are counted after the first start and after the last: none may come per
// start.
int starts (int count)
{
    auto plugin = PluginHost::create (48000.0, 512);
    for (int i = 0; i < count; ++i)
    {
        auto editor = openEditor (*plugin);
        waitForTheBrowser();
        pump (500);
        editor.reset();
        if (i == 0)
        {
            report ("cache_folders_after_one", juce::String (foldersIn ("XDG_CACHE_HOME")));
            report ("data_folders_after_one", juce::String (foldersIn ("XDG_DATA_HOME")));
        }
    }
    pump (300);
    report ("cache_folders", juce::String (foldersIn ("XDG_CACHE_HOME")));
    report ("data_folders", juce::String (foldersIn ("XDG_DATA_HOME")));
    report ("processes_left", juce::String (static_cast<int> (family().size())));
    plugin->releaseResources();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::StringArray args (argv + 1, argc - 1);
    try
    {
        const auto scenario = args[0];
        if (scenario == "cycles")
            return cycles (args[1].getIntValue(), args[2].getIntValue());
        if (scenario == "open-and-wait")
            return openAndWait();
        if (scenario == "close-with-helper-stopped")
            return closeWithTheHelper (SIGSTOP);
        if (scenario == "close-with-helper-killed")
            return closeWithTheHelper (SIGKILL);
        if (scenario == "ask-without-showing")
            return askWithoutShowing();
        if (scenario == "starts")
            return starts (args[1].getIntValue());
        std::cerr << "lifecycle host: no scenario " << scenario << "\n";
    }
    catch (const std::exception& e)
    {
        std::cerr << "lifecycle host: " << e.what() << "\n";
    }
    return 1;
}
