// What the editor costs while a host plays: the built bundle loaded as a DAW loads it, its editor
// in a host window of its own on the display, audio processed on a thread of the host at 48 kHz in
// real time, and the CPU time and memory of the host and of every process it started, read from
// /proc. A report, not a test: it prints figures and never decides anything.

#include "BenchmarkAudio.h"
#include "DisplayWindow.h"
#include "HostedBundle.h"
#include "PageOnScreen.h"
#include "ProcessTree.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

void pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

// ---- what /proc says -------------------------------------------------------------------------

struct Reading
{
    long long ticks = 0; // utime + stime
    long long rssKb = 0;
};

// utime + stime, fields 14 and 15 of a stat line; -1 once the process or thread is gone.
long long cpuTicks (const std::string& statPath)
{
    const auto fields = vantor::test::statFields (statPath);
    if (fields.size() < 13)
        return -1;
    return std::stoll (fields[11]) + std::stoll (fields[12]);
}

long long residentKb (int pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stoll (line.substr (6));
    return 0;
}

// What a process is, by the program it runs.
std::string roleOf (const std::string& commandLine)
{
    if (commandLine.find ("juce_linux_subprocess") != std::string::npos
        || commandLine.find ("gtkwebkitfork") != std::string::npos)
        return "helper";
    if (commandLine.find ("WebKitWebProcess") != std::string::npos)
        return "WebKitWebProcess";
    if (commandLine.find ("WebKitNetworkProcess") != std::string::npos)
        return "WebKitNetworkProcess";
    const auto slash = commandLine.rfind ('/');
    return slash == std::string::npos ? commandLine : commandLine.substr (slash + 1);
}

struct Snapshot
{
    std::map<int, Reading> processes; // the host and its living descendants
    std::map<int, std::string> roles;
    long long audioThreadTicks = 0;
    std::chrono::steady_clock::time_point at;
};

Snapshot snapshot (int audioThreadId)
{
    Snapshot s;
    s.at = std::chrono::steady_clock::now();
    const int self = getpid();
    s.processes[self] = { cpuTicks ("/proc/self/stat"), residentKb (self) };
    s.roles[self] = "host";
    for (const auto& p : vantor::test::descendantsOf (self))
    {
        const auto ticks = cpuTicks ("/proc/" + std::to_string (p.pid) + "/stat");
        if (ticks < 0)
            continue;
        s.processes[p.pid] = { ticks, residentKb (p.pid) };
        s.roles[p.pid] = roleOf (p.commandLine);
    }
    s.audioThreadTicks = cpuTicks ("/proc/self/task/" + std::to_string (audioThreadId) + "/stat");
    return s;
}

struct Row
{
    std::string name;
    std::map<std::string, double> cpu;      // % of one core, by role
    std::map<std::string, long long> rssKb; // by role
    std::map<std::string, int> count;       // processes of the role
    double audioThread = 0.0;
};

const std::vector<std::string> kRoles { "host", "helper", "WebKitWebProcess", "WebKitNetworkProcess" };

Row compare (const std::string& name, const Snapshot& before, const Snapshot& after)
{
    Row row;
    row.name = name;
    const double seconds = std::chrono::duration<double> (after.at - before.at).count();
    const double perTick = 100.0 / (static_cast<double> (sysconf (_SC_CLK_TCK)) * seconds);
    for (const auto& [pid, reading] : after.processes)
    {
        const auto& role = after.roles.at (pid);
        const auto earlier = before.processes.find (pid);
        const long long start = earlier == before.processes.end() ? 0 : earlier->second.ticks;
        row.cpu[role] += static_cast<double> (reading.ticks - start) * perTick;
        row.rssKb[role] += reading.rssKb;
        row.count[role] += 1;
    }
    row.audioThread = static_cast<double> (after.audioThreadTicks - before.audioThreadTicks) * perTick;
    return row;
}

// ---- the host ----------------------------------------------------------------------------------

enum class Program
{
    silence,
    sine,
    noise
};

// The host's audio thread: one block every block length, as a DAW's audio callback runs.
class AudioThread
{
public:
    explicit AudioThread (juce::AudioPluginInstance& p) : plugin (p) {}

    void start()
    {
        thread = std::thread ([this] { run(); });
    }

    void stop()
    {
        running.store (false, std::memory_order_relaxed);
        if (thread.joinable())
            thread.join();
    }

    void play (Program p) { program.store (static_cast<int> (p), std::memory_order_relaxed); }

    int threadId() const { return tid.load (std::memory_order_acquire); }

private:
    void run()
    {
        tid.store (static_cast<int> (syscall (SYS_gettid)), std::memory_order_release);
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        vantor::bench::NoiseLoop noise;
        double phase = 0.0;
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (
            std::chrono::duration<double> (kBlock / kRate));
        auto next = std::chrono::steady_clock::now();
        while (running.load (std::memory_order_relaxed))
        {
            switch (static_cast<Program> (program.load (std::memory_order_relaxed)))
            {
                case Program::silence:
                    buffer.clear();
                    break;
                case Program::sine:
                    // -20 dBFS, 1 kHz
                    for (int i = 0; i < kBlock; ++i)
                    {
                        const auto x = static_cast<float> (0.1 * std::sin (phase));
                        phase = std::fmod (phase + 2.0 * juce::MathConstants<double>::pi * 1000.0 / kRate,
                                           2.0 * juce::MathConstants<double>::pi);
                        buffer.setSample (0, i, x);
                        buffer.setSample (1, i, x);
                    }
                    break;
                case Program::noise:
                    noise.read (buffer.getWritePointer (0), buffer.getWritePointer (1), kBlock);
                    break;
            }
            plugin.processBlock (buffer, midi);
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioPluginInstance& plugin;
    std::thread thread;
    std::atomic<bool> running { true };
    std::atomic<int> program { static_cast<int> (Program::silence) };
    std::atomic<int> tid { 0 };
};

// The window a host puts the plug-in's view in; closing it in a DAW such as Ardour only hides it.
class HostWindow : public juce::Component
{
public:
    explicit HostWindow (juce::AudioProcessorEditor& editor)
    {
        setOpaque (true);
        addAndMakeVisible (editor);
        setSize (editor.getWidth(), editor.getHeight());
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    void resized() override
    {
        for (auto* view : getChildren())
            view->setBounds (getLocalBounds());
    }
};

// Counts the host parameter changes that the plug-in reports: a learn pass that lands moves them.
struct ParameterWatch : juce::AudioProcessorParameter::Listener
{
    std::atomic<int> changes { 0 };
    void parameterValueChanged (int, float) override { changes.fetch_add (1, std::memory_order_relaxed); }
    void parameterGestureChanged (int, bool) override {}
};

// A click at a point of the page's shell: real pointer input, as a user clicks.
bool clickOnPage (const juce::Component& editor, float shellX, float shellY)
{
    const auto at = vantor::test::pageOnScreen (editor, shellX, shellY);
    const auto x = at.x;
    const auto y = at.y;
    juce::ChildProcess xdotool;
    // The pointer leaves the window afterwards, so no hover is left lit on the page.
    if (! xdotool.start (juce::StringArray { "xdotool", "mousemove", juce::String (x), juce::String (y), "click", "1",
                                             "mousemove", "0", "0" }))
        return false;
    xdotool.waitForProcessToFinish (10000);
    return xdotool.getExitCode() == 0;
}

juce::String bundlePath (int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--bundle")
            return juce::File::getCurrentWorkingDirectory().getChildFile (argv[i + 1]).getFullPathName();
    return vantor::bench::bundlePath();
}

double secondsArgument (int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--seconds")
            return juce::String (argv[i + 1]).getDoubleValue();
    return 10.0;
}

// --cases rest,sine,...: only these of the cases none, rest, sine, noise, learn, after, hidden.
std::set<std::string> casesArgument (int argc, char** argv)
{
    std::set<std::string> cases;
    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--cases")
            for (const auto& c : juce::StringArray::fromTokens (argv[i + 1], ",", {}))
                cases.insert (c.trim().toStdString());
    return cases;
}

void printHeader (const juce::String& bundle, double seconds)
{
    std::printf ("\n%s\nCPU over %.0f s, %% of one core; resident memory at the end of each case, MB\n\n",
                 bundle.toRawUTF8(), seconds);
    std::printf ("| case | host | of it audio | helper | WebKitWebProcess | WebKitNetworkProcess | editor processes "
                 "| RSS host | RSS helper | RSS web | RSS network | RSS total |\n");
    std::printf ("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush (stdout);
}

// One row as soon as it is measured, so that a host that dies later keeps what it measured.
void printRow (const Row& row)
{
    const auto cpu = [&] (const std::string& r) { return row.cpu.count (r) != 0 ? row.cpu.at (r) : 0.0; };
    const auto mb = [&] (const std::string& r)
    { return row.rssKb.count (r) != 0 ? static_cast<double> (row.rssKb.at (r)) / 1024.0 : 0.0; };
    double others = 0.0;
    double total = 0.0;
    for (const auto& [role, kb] : row.rssKb)
        total += static_cast<double> (kb) / 1024.0;
    for (const auto& [role, value] : row.cpu)
        if (role != "host")
            others += value;
    std::printf ("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.0f | %.0f | %.0f | %.0f | %.0f |\n",
                 row.name.c_str(), cpu ("host"), row.audioThread, cpu ("helper"), cpu ("WebKitWebProcess"),
                 cpu ("WebKitNetworkProcess"), others, mb ("host"), mb ("helper"), mb ("WebKitWebProcess"),
                 mb ("WebKitNetworkProcess"), total);
    for (const auto& [role, n] : row.count)
        if (std::find (kRoles.begin(), kRoles.end(), role) == kRoles.end() || n > 1)
            std::printf ("|   (%d x %s: %.1f %% CPU, %.0f MB) |\n", n, role.c_str(), cpu (role), mb (role));
    std::fflush (stdout);
}

// Every process the host started, as the snapshots saw them: a helper that the host's end leaves
// behind is no longer the host's descendant, so it is found again by its id.
std::set<int>& helpersSeen()
{
    // Never destroyed: the handler at exit still reads it after static objects have gone.
    static auto* seen = new std::set<int>();
    return *seen;
}

void remember (const Snapshot& s)
{
    for (const auto& [pid, reading] : s.processes)
        if (pid != getpid())
            helpersSeen().insert (pid);
}

std::vector<int> helpersAlive()
{
    std::vector<int> alive;
    for (const int pid : helpersSeen())
        if (vantor::test::isAlive (pid))
            alive.push_back (pid);
    return alive;
}

// A host that dies of an X error exits through here: its helpers go with it.
void endHelpersAtExit()
{
    for (const auto& p : vantor::test::descendantsOf (getpid()))
        helpersSeen().insert (p.pid);
    for (const int pid : helpersAlive())
        kill (pid, SIGKILL);
}

// Ends the helpers that outlived the plug-in, and says so.
void endLeftovers()
{
    for (int attempt = 0; attempt < 100 && ! helpersAlive().empty(); ++attempt)
        pump (100);
    const auto left = helpersAlive();
    for (const int pid : left)
    {
        std::printf ("left running, ended: %d\n", pid);
        kill (pid, SIGKILL);
    }
    if (left.empty())
        std::printf ("no helper process left running\n");
}
} // namespace

// Steps run one after another on the message thread, each after the pause before it, while the
// message loop blocks as a host's does (a loop that polls would bill the host for its polling).
class Script : private juce::Timer
{
public:
    Script& then (int pauseMs, std::function<void()> step)
    {
        steps.push_back ({ pauseMs, [step = std::move (step)]
                           {
                               step();
                               return true;
                           } });
        return *this;
    }

    // A step run again every everyMs until it says it is done.
    Script& until (int everyMs, std::function<bool()> step)
    {
        steps.push_back ({ everyMs, std::move (step) });
        return *this;
    }

    void run()
    {
        next = 0;
        startTimer (1);
        juce::MessageManager::getInstance()->runDispatchLoop();
    }

private:
    void timerCallback() override
    {
        stopTimer();
        if (next == steps.size())
        {
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }
        if (! steps[next].second())
        {
            startTimer (juce::jmax (1, steps[next].first));
            return;
        }
        ++next;
        startTimer (next < steps.size() ? juce::jmax (1, steps[next].first) : 1);
    }

    std::vector<std::pair<int, std::function<bool()>>> steps;
    size_t next = 0;
};

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto bundle = bundlePath (argc, argv);
    const double seconds = secondsArgument (argc, argv);
    const auto measureMs = static_cast<int> (seconds * 1000.0);

    juce::String error;
    auto plugin = vantor::bench::loadBundle (bundle, kRate, kBlock, error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "%s\n", error.toRawUTF8());
        return 1;
    }
    ParameterWatch watch;
    for (auto* p : plugin->getParameters())
        p->addListener (&watch);

    AudioThread audio (*plugin);
    audio.start();
    while (audio.threadId() == 0)
        std::this_thread::yield();

    juce::String notes;
    printHeader (bundle, seconds);
    std::atexit (endHelpersAtExit);
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<HostWindow> window;
    Snapshot before;
    int changesBefore = 0;
    bool failed = false;

    Script script;
    const auto chosen = casesArgument (argc, argv);
    const auto wanted = [&] (const std::string& key) { return chosen.empty() || chosen.count (key) != 0; };
    // Each case: its set-up, a pause to settle, then the measurement over the given time. A case
    // left out still makes its set-up, so that the cases after it find what they expect.
    const auto measure =
        [&] (const std::string& key, int settleMs, const std::string& name, std::function<void()> setUp)
    {
        script.then (0, std::move (setUp));
        if (! wanted (key))
            return;
        script
            .then (settleMs,
                   [&]
                   {
                       before = snapshot (audio.threadId());
                       remember (before);
                   })
            .then (measureMs,
                   [&, name]
                   {
                       const auto after = snapshot (audio.threadId());
                       remember (after);
                       printRow (compare (name, before, after));
                   });
    };

    // The host and the plug-in's browser helper, which starts with the plug-in, before any editor.
    measure ("none", 2000, "no editor, silence", [&] { audio.play (Program::silence); });
    script.then (0,
                 [&]
                 {
                     editor.reset (plugin->createEditorIfNeeded());
                     if (editor == nullptr)
                     {
                         failed = true;
                         juce::MessageManager::getInstance()->stopDispatchLoop();
                         return;
                     }
                     window = std::make_unique<HostWindow> (*editor);
                     window->addToDesktop (juce::ComponentPeer::windowHasTitleBar
                                           | juce::ComponentPeer::windowAppearsOnTaskbar);
                     window->setTopLeftPosition (40, 40);
                     window->setVisible (true);
                 });
    // The page loads, decodes its artwork and settles.
    script.then (8000, [] {});
    measure ("rest", 2000, "shown, silence", [&] { audio.play (Program::silence); });
    measure ("sine", 2000, "shown, sine -20 dBFS 1 kHz", [&] { audio.play (Program::sine); });
    measure ("noise", 2000, "shown, pink noise -12 dBFS RMS", [&] { audio.play (Program::noise); });

    // A learn pass listens for at least 11 s of loud material, then masters for about 6 s (the
    // two morphs, the settling and the second listening) and lands, which moves the parameters.
    // Snapshots every quarter second from the click on: the first 10 s are listening, the 6 s
    // before the parameters move are mastering.
    std::vector<Snapshot> pass;
    script
        .then (0,
               [&]
               {
                   if (! wanted ("learn"))
                       return;
                   changesBefore = watch.changes.load();
                   pass.push_back (snapshot (audio.threadId()));
                   remember (pass.back());
                   if (! clickOnPage (*editor, 947.0f, 34.0f))
                       notes += "xdotool failed: the learn pass did not start\n";
               })
        .until (250,
                [&]
                {
                    if (! wanted ("learn"))
                        return true;
                    pass.push_back (snapshot (audio.threadId()));
                    const double since = std::chrono::duration<double> (pass.back().at - pass.front().at).count();
                    return watch.changes.load() != changesBefore || since > 60.0;
                })
        .then (0,
               [&]
               {
                   if (! wanted ("learn"))
                       return;
                   const auto at = [&] (double offset)
                   {
                       for (const auto& s : pass)
                           if (std::chrono::duration<double> (s.at - pass.front().at).count() >= offset)
                               return s;
                       return pass.back();
                   };
                   const double listening = std::min (seconds, 10.0);
                   printRow (compare ("shown, learn pass listening (its first "
                                          + std::to_string (static_cast<int> (listening)) + " s)",
                                      pass.front(), at (listening)));
                   const double landed = std::chrono::duration<double> (pass.back().at - pass.front().at).count();
                   if (watch.changes.load() == changesBefore)
                   {
                       notes += "the learn pass did not land within 60 s\n";
                       return;
                   }
                   printRow (
                       compare ("shown, learn pass mastering (6 s before landing)", at (landed - 6.0), pass.back()));
                   notes += juce::String::formatted ("the learn pass landed %.1f s after the click\n", landed);
               });

    // The program stops and the meters fade out.
    measure ("after", 10000, "shown, silence after the program", [&] { audio.play (Program::silence); });

    // Ardour hides a closed plug-in window and keeps the editor. The framework's own hiding may
    // leave the window mapped once the embedded view has had a click; the display is told too.
    measure ("hidden", 2000, "hidden, pink noise -12 dBFS RMS",
             [&]
             {
                 audio.play (Program::noise);
                 window->setVisible (false);
                 vantor::test::setMappedOnDisplay (*window, false);
             });
    measure ("hidden", 5000, "hidden, silence", [&] { audio.play (Program::silence); });
    script
        .then (0,
               [&]
               {
                   remember (snapshot (audio.threadId()));
                   window->setVisible (true);
               })
        .then (1000,
               [&]
               {
                   // The view goes before the window that holds it, as a host closes a plug-in.
                   editor.reset();
                   window.reset();
               })
        .then (200, [] {});
    script.run();

    editor.reset();
    window.reset();
    audio.stop();
    for (auto* p : plugin->getParameters())
        p->removeListener (&watch);
    plugin->releaseResources();
    plugin.reset();
    if (failed)
    {
        std::fprintf (stderr, "no editor\n");
        return 1;
    }
    std::printf ("\n%s", notes.toRawUTF8());
    endLeftovers();
    return 0;
}
