/*
 * Runs each row of a case table against a separate host process and judges what that process
 * reported. For a case, run() makes a fresh folder tree, LifecycleHost spawns the program with its
 * standard output on a pipe, and the key=value lines, the wait status and the lists of helper
 * processes are gathered in an Outcome. The case's own expect function then checks that Outcome,
 * mostly through the shared expect helpers. The folders outlive the run, because the checks still
 * look into them, and are deleted only after a pass.
 */
#include "ProcessTree.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

extern char** environ;

// The editor's life as hosts lead it: opened and closed in quick succession, closed while its
// browser helper is stopped, killed with the host, asked for and never shown, started again and
// again. Each case runs a host of its own (vantor_lifecycle_host) with its own home, cache, data
// and temporary folders, so that a crash, a hang or a kill ends that host and not these tests.
namespace
{
using vantor::test::ProcessInfo;

struct Outcome
{
    std::map<std::string, std::string> report; // the host's key=value lines
    bool finished = false;                     // the host ended within its time
    int status = 0;                            // as waitpid gives it
    std::vector<ProcessInfo> familyAtReady;    // the host's descendants when it said "ready"
    std::vector<ProcessInfo> survivors;        // of those, alive a second after the host was killed
    juce::File root;                           // holds home/, cache/, data/ and tmp/

    // A key the host never printed reads as -1, so a check for 0 or for a cycle count fails when
    // the host stopped early. A value that is not a number makes std::stoi throw.
    int number (const std::string& key) const
    {
        const auto found = report.find (key);
        return found == report.end() ? -1 : std::stoi (found->second);
    }

    // Looks only at the top level of tmp/, which the host was given as TMPDIR. The root folder
    // must therefore still exist when the checks run.
    int helperExecutablesLeft() const
    {
        return root.getChildFile ("tmp").getNumberOfChildFiles (juce::File::findFiles, "*juce_linux_subprocess*");
    }
};

// One run of the lifecycle host, its standard output read line by line as it comes.
class LifecycleHost
{
public:
    LifecycleHost (const std::vector<std::string>& args, const juce::File& root)
    {
        for (const char* dir : { "home", "cache", "data", "config", "tmp" })
            root.getChildFile (dir).createDirectory();

        std::vector<std::string> argStrings { VANTOR_LIFECYCLE_HOST };
        argStrings.insert (argStrings.end(), args.begin(), args.end());
        std::vector<std::string> envStrings;
        const std::map<std::string, juce::File> own { { "HOME", root.getChildFile ("home") },
                                                      { "XDG_CACHE_HOME", root.getChildFile ("cache") },
                                                      { "XDG_DATA_HOME", root.getChildFile ("data") },
                                                      { "XDG_CONFIG_HOME", root.getChildFile ("config") },
                                                      { "TMPDIR", root.getChildFile ("tmp") } };
        // The five variables are left out of the inherited environment and added once below with
        // the case's own folders. An entry "HOME=/x" is cut at its first '=' to "HOME" and
        // dropped, while DISPLAY passes through.
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            if (own.count (entry.substr (0, entry.find ('='))) == 0)
                envStrings.push_back (entry);
        }
        for (const auto& [name, dir] : own)
            envStrings.push_back (name + "=" + dir.getFullPathName().toStdString());

        // These pointers lead into argStrings and envStrings, so both must be complete before this
        // point: a later push_back could move the strings. posix_spawn needs a null pointer at the
        // end of each array.
        std::vector<char*> argv, envp;
        for (auto& a : argStrings)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        for (auto& e : envStrings)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        int out[2];
        // Close-on-exec keeps both original pipe ends out of the host. The copy that dup2 makes on
        // standard output does not carry the flag and stays open there.
        if (pipe2 (out, O_CLOEXEC) != 0)
            throw std::runtime_error ("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        // A group of its own, so that a host that hangs is ended with everything it started.
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the host's own pid, which is what lets the
        // destructor address the group as -pid.
        posix_spawnattr_setpgroup (&attributes, 0);
        const int spawned = posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        // The parent has to drop its write end, or reading would never reach end of file once the
        // other writers are gone.
        close (out[1]);
        output = out[0];
        if (spawned != 0)
        {
            pid = 0;
            throw std::runtime_error ("could not start " + argStrings[0]);
        }
    }

    // A nonzero pid means finish() has not reaped the host, as after a timeout. The whole group is
    // killed, then waitpid collects the host so that it does not stay a zombie.
    ~LifecycleHost()
    {
        if (pid != 0)
        {
            kill (-pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
        close (output);
    }

    // Reads report lines until `key` has come; false when the host ended or the time ran out first.
    bool awaitKey (const std::string& key, std::map<std::string, std::string>& report, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
        while (report.count (key) == 0)
        {
            // Each read gets only the time that is left, so a host that keeps printing other keys
            // cannot stretch the wait. Those other lines still land in the report.
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= end || readSome (report, static_cast<int> (end - now)) == Read::endOfFile)
                return false;
        }
        return true;
    }

    // Waits for the host to end, reading what it prints meanwhile; false when it did not end in
    // time. Not to the end of its output: a helper that outlived the host may still hold it open.
    bool finish (std::map<std::string, std::string>& report, int timeoutMs, int& status)
    {
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
        while (waitpid (pid, &status, WNOHANG) == 0)
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return false;
            // Reading while waiting keeps the pipe from filling up and blocking the host in a
            // write. At end of file the read returns at once, so the sleep stops the loop from
            // spinning until the host has exited.
            if (readSome (report, 50) == Read::endOfFile)
                juce::Thread::sleep (10);
        }
        // The host is reaped and its pid may be reused, so clearing it keeps the destructor from
        // signalling a stranger. The loop below then takes what is still in the pipe without
        // waiting for more.
        pid = 0;
        while (readSome (report, 0) == Read::someLines)
        {
        }
        return true;
    }

    int id() const { return pid; }

private:
    enum class Read
    {
        someLines,
        nothingYet,
        endOfFile,
    };

    // Does one poll and at most one read, then stores every complete line. After "ready=1\nclo"
    // the report holds ready as "1" and "clo" waits in pending for its rest. Lines split at the
    // first '=', so a value may contain more of them; lines without one are dropped, and a
    // repeated key keeps its latest value. The result someLines means that bytes came, not that a
    // line was completed.
    Read readSome (std::map<std::string, std::string>& report, int timeoutMs)
    {
        pollfd pfd { output, POLLIN, 0 };
        if (poll (&pfd, 1, timeoutMs) <= 0)
            return Read::nothingYet;
        char buffer[4096];
        const auto n = read (output, buffer, sizeof (buffer));
        if (n <= 0)
            return Read::endOfFile;
        pending.append (buffer, static_cast<size_t> (n));
        for (auto newline = pending.find ('\n'); newline != std::string::npos; newline = pending.find ('\n'))
        {
            const auto line = pending.substr (0, newline);
            pending.erase (0, newline + 1);
            const auto equals = line.find ('=');
            if (equals != std::string::npos)
                report[line.substr (0, equals)] = line.substr (equals + 1);
        }
        return Read::someLines;
    }

    // Zero means there is no host left to kill or reap.
    pid_t pid = 0;
    int output = -1;
    std::string pending;
};

enum class Then
{
    runToTheEnd,
    killTheHostWhenReady,
};

struct LifecycleCase
{
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    std::vector<std::string> args;
    // Limits the whole run for runToTheEnd, but only the wait for "ready" for
    // killTheHostWhenReady.
    int timeoutSeconds;
    Then then;
    std::function<void (const Outcome&)> expect;
};

// Lets GoogleTest print a case by its name instead of as raw bytes.
std::ostream& operator<< (std::ostream& os, const LifecycleCase& c) { return os << c.name; }

Outcome run (const LifecycleCase& c)
{
    Outcome outcome;
    outcome.root = juce::File::createTempFile ("lifecycle");
    LifecycleHost host (c.args, outcome.root);
    // Copied now because finish() sets the host's own pid to 0, while the clean-up at the end
    // still needs the id.
    const int hostId = host.id();

    if (c.then == Then::killTheHostWhenReady)
    {
        if (host.awaitKey ("ready", outcome.report, c.timeoutSeconds * 1000))
        {
            // The family must be listed before the kill: once the host is dead its children get
            // another parent and can no longer be found from its id.
            outcome.familyAtReady = vantor::test::descendantsOf (hostId);
            const auto killedAt = juce::Time::getMillisecondCounter();
            kill (hostId, SIGKILL);
            outcome.finished = host.finish (outcome.report, 5000, outcome.status);
            const auto anyAlive = [&outcome]
            {
                for (const auto& p : outcome.familyAtReady)
                    if (vantor::test::isAlive (p.pid))
                        return true;
                return false;
            };
            while (anyAlive() && juce::Time::getMillisecondCounter() < killedAt + 1000)
                juce::Thread::sleep (10);
            if (! anyAlive())
                std::cout << "the host's helper and WebKit processes were gone "
                          << juce::Time::getMillisecondCounter() - killedAt << " ms after the kill\n";
            // Sleeps out the rest of the second, so that survivors are sampled no earlier than
            // that. If the family was gone after 300 ms this waits 700 ms; past the deadline jmin
            // makes the difference 0 instead of letting the unsigned subtraction wrap.
            juce::Thread::sleep (
                static_cast<int> (killedAt + 1000 - juce::jmin (killedAt + 1000, juce::Time::getMillisecondCounter())));
            for (const auto& p : outcome.familyAtReady)
                if (vantor::test::isAlive (p.pid))
                    outcome.survivors.push_back (p);
        }
    }
    else
    {
        outcome.finished = host.finish (outcome.report, c.timeoutSeconds * 1000, outcome.status);
    }

    // Whatever outlived the host goes now, so that no failure leaves processes spinning.
    for (const auto& p : vantor::test::descendantsOf (hostId))
        kill (p.pid, SIGKILL);
    // Orphans of a killed host are reached only through the saved list. A host still running after
    // a timeout is ended by LifecycleHost's destructor on return.
    for (const auto& p : outcome.familyAtReady)
        if (vantor::test::isAlive (p.pid))
            kill (p.pid, SIGKILL);
    return outcome;
}

// The exit code means something only for a host that ended by itself, hence the order. A failed
// ASSERT leaves just this function, and the caller's further checks still run.
void expectAnOrderlyEnd (const Outcome& o)
{
    ASSERT_TRUE (o.finished) << "the host did not end in time";
    ASSERT_FALSE (WIFSIGNALED (o.status)) << "the host died of signal " << WTERMSIG (o.status);
    EXPECT_EQ (WEXITSTATUS (o.status), 0);
    EXPECT_EQ (o.number ("processes_left"), 0) << "a helper or WebKit process outlived its editor";
    EXPECT_EQ (o.helperExecutablesLeft(), 0);
}

// The trace is set first so that every failure below names the seed of the random pumps. With 40
// descriptors before, 45 after still pass, while four leaked per open would make 840 after 200
// cycles.
void expectCyclesSound (const Outcome& o, int cycles)
{
    const auto seed = o.report.find ("seed");
    SCOPED_TRACE ("random seed " + (seed == o.report.end() ? std::string ("none") : seed->second));
    expectAnOrderlyEnd (o);
    EXPECT_EQ (o.number ("views_started"), cycles) << "the browser view did not start on every open";
    // A few descriptors the first window opens for good (the display's among them) are fine;
    // four more for every open are not.
    EXPECT_LE (o.number ("descriptors_after"), o.number ("descriptors_before") + 5)
        << "before " << o.number ("descriptors_before") << ", after " << o.number ("descriptors_after");
}

void expectACloseWithinThreeSeconds (const Outcome& o)
{
    expectAnOrderlyEnd (o);
    // A missing close_ms reads as -1 and would pass the upper limit alone.
    EXPECT_GE (o.number ("close_ms"), 0);
    EXPECT_LT (o.number ("close_ms"), 3000);
}

// The first argument picks the host's scenario and the rest are its parameters: "cycles", "200",
// "100" pumps a random 0 to 100 ms in each of 200 cycles, and "-1" does not pump at all.
const LifecycleCase kCases[] = {
    { "OpenAndClose200TimesWithRandomPumps",
      { "cycles", "200", "100" },
      300,
      Then::runToTheEnd,
      [] (const Outcome& o) { expectCyclesSound (o, 200); } },
    { "OpenAndClose200TimesWithoutPumping",
      { "cycles", "200", "-1" },
      300,
      Then::runToTheEnd,
      [] (const Outcome& o) { expectCyclesSound (o, 200); } },
    { "CloseWithTheHelperStoppedReturnsWithinThreeSeconds",
      { "close-with-helper-stopped" },
      30,
      Then::runToTheEnd,
      expectACloseWithinThreeSeconds },
    { "CloseAfterTheHelperDiedReturnsWithinThreeSeconds",
      { "close-with-helper-killed" },
      30,
      Then::runToTheEnd,
      expectACloseWithinThreeSeconds },
    { "HostKilledWithTheEditorOpenTakesItsHelperAlong",
      { "open-and-wait" },
      60,
      Then::killTheHostWhenReady,
      [] (const Outcome& o)
      {
          // Without "ready" the host was never killed and the other fields are still at their
          // defaults, so this check comes first to name the real cause.
          ASSERT_EQ (o.report.count ("ready"), 1u) << "the editor's page never started";
          ASSERT_TRUE (o.finished);
          EXPECT_TRUE (WIFSIGNALED (o.status) && WTERMSIG (o.status) == SIGKILL);
          // An empty family would let the survivor check below pass without having looked at any
          // process.
          EXPECT_FALSE (o.familyAtReady.empty());
          for (const auto& p : o.survivors)
              ADD_FAILURE() << "still running a second after the host was killed: " << p.pid << " " << p.commandLine;
          EXPECT_EQ (o.helperExecutablesLeft(), 0) << "the killed host left its helper's executable";
      } },
    { "AskedForButNeverShownStartsNoBrowser",
      { "ask-without-showing" },
      60,
      Then::runToTheEnd,
      [] (const Outcome& o)
      {
          expectAnOrderlyEnd (o);
          // Counted while the editor exists but has no window; processes_left is counted after it
          // is deleted.
          EXPECT_EQ (o.number ("processes"), 0);
      } },
    { "TenStartsLeaveOneCacheAndOneDataFolder",
      { "starts", "10" },
      180,
      Then::runToTheEnd,
      [] (const Outcome& o)
      {
          expectAnOrderlyEnd (o);
          EXPECT_LE (o.number ("data_folders"), 1);
          // Comparing with the count after the first start catches growth: 1 folder then and 10 at
          // the end fails.
          EXPECT_EQ (o.number ("data_folders"), o.number ("data_folders_after_one"));
          EXPECT_LE (o.number ("cache_folders"), 1);
          EXPECT_EQ (o.number ("cache_folders"), o.number ("cache_folders_after_one"));
      } },
};

class EditorLifecycle : public testing::TestWithParam<LifecycleCase>
{
};

TEST_P (EditorLifecycle, Holds)
{
    const auto& c = GetParam();
    const auto outcome = run (c);
    std::cout << "the host reported:";
    for (const auto& [key, value] : outcome.report)
        std::cout << " " << key << "=" << value;
    std::cout << "\n";
    // The report is printed before the checks, so it is there to read whichever of them fails.
    c.expect (outcome);
    if (! HasFailure())
        outcome.root.deleteRecursively();
    else
        std::cout << "the host's folders are kept in " << outcome.root.getFullPathName() << "\n";
}

INSTANTIATE_TEST_SUITE_P (Cases, EditorLifecycle, testing::ValuesIn (kCases),
                          [] (const testing::TestParamInfo<LifecycleCase>& param) { return param.param.name; });
} // namespace
