/*
 * Replaces the global operator new and delete so that heap allocations are counted on a thread
 * whose `armed` flag is set. Both forms of new go through allocate(), and memory comes from
 * malloc, so each delete must use free.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace vantor::test
{
thread_local bool AllocationCounter::armed = false;
std::atomic<int> AllocationCounter::count { 0 };
} // namespace vantor::test

namespace
{
void* allocate (std::size_t size)
{
    if (vantor::test::AllocationCounter::armed)
        vantor::test::AllocationCounter::count.fetch_add (1, std::memory_order_relaxed);
    // A zero-size new must still return a usable pointer, whereas malloc(0) may return null.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow form must report failure as null, so the exception stops here.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
