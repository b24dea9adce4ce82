#pragma once

#include <atomic>

// Counts heap allocations and mutex acquisitions made on the armed thread (the test's stand-in
// audio thread) while armed; other threads, such as JUCE's timer thread, are not counted. The
// test executable replaces the global operator new and interposes pthread_mutex_lock to feed it.
namespace vantor::test
{
struct AudioThreadProbe
{
    static thread_local bool armed;
    static std::atomic<int> allocations;
    static std::atomic<int> locks;

    struct Scope
    {
        Scope()
        {
            allocations.store (0);
            locks.store (0);
            armed = true;
        }
        ~Scope() { armed = false; }
    };
};
} // namespace vantor::test
