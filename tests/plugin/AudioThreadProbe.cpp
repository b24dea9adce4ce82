/*
 * Counts heap allocations and mutex locks made by a thread while its `armed` flag is set. It
 * replaces the global operator new and delete and puts its own pthread_mutex_lock in front of the
 * system's. The flag is per thread, while both counters are shared and atomic.
 */
#include "AudioThreadProbe.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <new>

namespace vantor::test
{
thread_local bool AudioThreadProbe::armed = false;
std::atomic<int> AudioThreadProbe::allocations { 0 };
std::atomic<int> AudioThreadProbe::locks { 0 };
} // namespace vantor::test

namespace
{
using vantor::test::AudioThreadProbe;

void* allocate (std::size_t size)
{
    if (AudioThreadProbe::armed)
        AudioThreadProbe::allocations.fetch_add (1, std::memory_order_relaxed);
    // One byte stands in for zero, as malloc(0) may return null and new may not.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

using LockFunction = int (*) (pthread_mutex_t*);

LockFunction realLock()
{
    // RTLD_NEXT finds the next definition after this one. Calling pthread_mutex_lock by name would
    // end up in the replacement again and recurse without end.
    static const auto function = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    return function;
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

// Every std::mutex, juce::CriticalSection and condition wait goes through this on Linux.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    // Counted before the call, so a lock that has to wait is included; pthread_mutex_trylock is
    // not intercepted.
    if (AudioThreadProbe::armed)
        AudioThreadProbe::locks.fetch_add (1, std::memory_order_relaxed);
    return realLock() (mutex);
}
