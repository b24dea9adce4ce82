#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vantor::learn
{
// A value that one thread writes and any other reads whole, without a lock and without the
// writer ever waiting: a sequence lock over atomic words.
//
// Writer (one thread at a time): beginWrite() makes the sequence odd, publish() stores the value
// and makes it even again; store() does both. Readers: sequence(), then read() with the sequence
// seen, which fails when a write was under way or overlapped the copy; load() retries until a
// copy succeeds.
//
// Memory orders. Every word is stored with release, after the odd sequence: a reader whose
// acquire load of a word sees a new value therefore also sees the odd sequence (or a later one)
// when it loads the sequence again, and takes its copy for torn. The closing even sequence is
// stored with release after the words, so a reader that acquires it sees every word of that
// write. The words are read with acquire, which keeps the second sequence load after them all.
// (Release stores and acquire loads rather than fences: the thread sanitizer checks them, and
// on x86 they cost nothing more than relaxed ones.)
template <typename T>
class SeqLock
{
    static_assert (std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>);

public:
    SeqLock() noexcept { publishWords (T {}, std::memory_order_relaxed); }

    // Writer: readers see a write under way until publish().
    void beginWrite() noexcept
    {
        const uint32_t s = counter.load (std::memory_order_relaxed); // only the writer moves it
        counter.store (s + 1u, std::memory_order_relaxed);
    }

    // Writer, after beginWrite().
    void publish (const T& value) noexcept
    {
        publishWords (value, std::memory_order_release);
        const uint32_t s = counter.load (std::memory_order_relaxed);
        counter.store (s + 1u, std::memory_order_release);
    }

    void store (const T& value) noexcept
    {
        beginWrite();
        publish (value);
    }

    // Any thread: odd while a write is under way; moves by two with every write.
    uint32_t sequence() const noexcept { return counter.load (std::memory_order_acquire); }

    // Any thread: the value of the write that left the sequence at seen, which the caller loaded
    // with sequence(). False when seen is odd or another write has begun since.
    bool read (uint32_t seen, T& out) const noexcept
    {
        if ((seen & 1u) != 0u)
            return false;
        std::array<uint64_t, kWords> copy;
        for (std::size_t i = 0; i < kWords; ++i)
            copy[i] = words[i].load (std::memory_order_acquire);
        if (counter.load (std::memory_order_relaxed) != seen)
            return false;
        std::memcpy (static_cast<void*> (&out), copy.data(), sizeof (T));
        return true;
    }

    // Any thread: the latest complete value; spins while a write is under way (a write is a few
    // word stores, so never for long).
    T load() const noexcept
    {
        T value;
        while (! read (sequence(), value))
        {
        }
        return value;
    }

private:
    static constexpr std::size_t kWords = (sizeof (T) + sizeof (uint64_t) - 1) / sizeof (uint64_t);

    void publishWords (const T& value, std::memory_order order) noexcept
    {
        std::array<uint64_t, kWords> copy {};
        std::memcpy (copy.data(), static_cast<const void*> (&value), sizeof (T));
        for (std::size_t i = 0; i < kWords; ++i)
            words[i].store (copy[i], order);
    }

    std::array<std::atomic<uint64_t>, kWords> words;
    std::atomic<uint32_t> counter { 0 };

    static_assert (std::atomic<uint64_t>::is_always_lock_free, "the audio thread reads it");
};
} // namespace vantor::learn
