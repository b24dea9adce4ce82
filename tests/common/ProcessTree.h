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

// The fields of a /proc stat line after the name, from the state (field 3) on; none when the
// process or thread is gone. The name in parentheses may hold blanks; the fields after it do not.
inline std::vector<std::string> statFields (const std::string& statPath)
{
    std::ifstream stat (statPath);
    std::string line;
    std::vector<std::string> fields;
    if (! std::getline (stat, line))
        return fields;
    const auto close = line.rfind (')');
    if (close == std::string::npos)
        return fields;
    std::istringstream rest (line.substr (close + 2));
    for (std::string field; rest >> field;)
        fields.push_back (field);
    return fields;
}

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
            const auto fields = statFields ("/proc/" + std::to_string (pid) + "/stat");
            if (fields.size() < 2)
                continue;
            ProcessInfo info;
            info.pid = pid;
            info.state = fields[0].front();
            info.parent = std::atoi (fields[1].c_str());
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
