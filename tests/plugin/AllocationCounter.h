#pragma once

#include <atomic>

// Counts heap allocations made on the armed thread (the test's stand-in audio thread) while
// armed; other threads, such as JUCE's timer thread, are not counted. The test executable
// replaces the global operator new to feed it.
namespace vantor::test
{
struct AllocationCounter
{
    static thread_local bool armed;
    static std::atomic<int> count;

    struct Scope
    {
        Scope() { count.store (0); armed = true; }
        ~Scope() { armed = false; }
    };
};
} // namespace vantor::test
