#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// The processes that a test's own process started, read from /proc: other programs on the
// machine, other tests' helpers among them, never count.
namespace vantor::test
{
struct ProcessInfo
{
    int pid = 0;
    int parent = 0;
    char state = '?';
    std::string commandLine;
};

inline std::vector<ProcessInfo> allProcesses()
{
    std::vector<ProcessInfo> processes;
    if (auto* proc = opendir ("/proc"))
    {
        while (auto* entry = readdir (proc))
        {
            const int pid = std::atoi (entry->d_name);
            if (pid <= 0)
                continue;
            std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
            std::string line;
            if (! std::getline (stat, line))
                continue;
            // The name in parentheses may hold blanks; the fields after its closing one do not.
            const auto close = line.rfind (')');
            if (close == std::string::npos)
                continue;
            ProcessInfo info;
            info.pid = pid;
            std::istringstream rest (line.substr (close + 2));
            rest >> info.state >> info.parent;
            std::ifstream cmdline ("/proc/" + std::to_string (pid) + "/cmdline");
            std::getline (cmdline, info.commandLine, '\0');
            processes.push_back (info);
        }
        closedir (proc);
    }
    return processes;
}

// Every living descendant of root (zombies excluded).
inline std::vector<ProcessInfo> descendantsOf (int root)
{
    const auto processes = allProcesses();
    std::set<int> family { root };
    std::vector<ProcessInfo> found;
    for (bool grew = true; grew;)
    {
        grew = false;
        for (const auto& p : processes)
            if (family.count (p.parent) != 0 && family.count (p.pid) == 0 && p.state != 'Z')
            {
                family.insert (p.pid);
                found.push_back (p);
                grew = true;
            }
    }
    return found;
}

// A process's state letter ('T' stopped, 'Z' a zombie, ...); '?' once it is gone.
inline char stateOf (int pid)
{
    for (const auto& p : allProcesses())
        if (p.pid == pid)
            return p.state;
    return '?';
}

inline bool isAlive (int pid)
{
    const char state = stateOf (pid);
    return state != '?' && state != 'Z';
}
} // namespace vantor::test
