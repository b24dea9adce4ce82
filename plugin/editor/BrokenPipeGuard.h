#pragma once

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD
#include <csignal>
#include <ctime>
#include <pthread.h>
#endif

// On Linux the browser view talks to its helper process through pipes, and a write to a helper
// that has died raises SIGPIPE, whose default action kills the host. While a guard lives, SIGPIPE
// is blocked on this thread only, so such a write just fails; a SIGPIPE it raised is taken off
// the pending set before the old mask returns. The host's own handling of the signal is untouched.
class BrokenPipeGuard
{
public:
#if JUCE_LINUX || JUCE_BSD
    BrokenPipeGuard() noexcept
    {
        sigemptyset (&pipeOnly);
        sigaddset (&pipeOnly, SIGPIPE);
        wasPending = isPending();
        pthread_sigmask (SIG_BLOCK, &pipeOnly, &previousMask);
    }

    ~BrokenPipeGuard()
    {
        if (! wasPending && isPending())
        {
            const timespec noWait { 0, 0 };
            sigtimedwait (&pipeOnly, nullptr, &noWait);
        }
        pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
    }

private:
    static bool isPending() noexcept
    {
        sigset_t pending;
        sigemptyset (&pending);
        return sigpending (&pending) == 0 && sigismember (&pending, SIGPIPE) == 1;
    }

    sigset_t pipeOnly {};
    sigset_t previousMask {};
    bool wasPending = false;
#else
    BrokenPipeGuard() noexcept = default;
#endif

    JUCE_DECLARE_NON_COPYABLE (BrokenPipeGuard)
};
