#pragma once

#include "learn/AnalysisFrame.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace vantor::learn
{
// Lock-free single-producer single-consumer ring of analysis frames.
//
// Producer: the audio thread (push). Consumer: the message thread (pop, clear); preparation may
// also clear, but only while it excludes the consumer and no block runs. Both counters only ever
// grow (modulo 2^32); their difference is the fill level, so wrapping is harmless.
//
// Every frame travels with the analysis generation it was built in, so that the consumer can
// drop frames that a block still in flight finished after the analysis was restarted; the
// producer never has to touch the consumer's index to discard them.
class FrameQueue
{
public:
    static constexpr uint32_t kCapacity = 512;

    struct Slot
    {
        AnalysisFrame frame {};
        uint32_t generation = 0;
    };

    // Producer only. Returns false, leaving the queue unchanged, when it already holds kCapacity frames.
    bool push (const AnalysisFrame& frame, uint32_t generation) noexcept
    {
        const uint32_t w = writeCount.load (std::memory_order_relaxed); // only this side writes it
        const uint32_t r = readCount.load (std::memory_order_acquire);  // the consumer is done with slot w
        if (w - r >= kCapacity)
            return false;
        Slot& slot = slots[w % kCapacity];
        slot.frame = frame;
        slot.generation = generation;
        writeCount.store (w + 1u, std::memory_order_release); // publishes the slot
        return true;
    }

    // Consumer only. Takes the oldest frame; returns false when the queue is empty.
    bool pop (AnalysisFrame& frame, uint32_t& generation) noexcept
    {
        const uint32_t r = readCount.load (std::memory_order_relaxed);  // only the consumer side writes it
        const uint32_t w = writeCount.load (std::memory_order_acquire); // the slot's contents are visible
        if (r == w)
            return false;
        const Slot& slot = slots[r % kCapacity];
        frame = slot.frame;
        generation = slot.generation;
        readCount.store (r + 1u, std::memory_order_release); // hands the slot back to the producer
        return true;
    }

    // Consumer side: drops everything queued so far. The slots keep their contents.
    void clear() noexcept { readCount.store (writeCount.load (std::memory_order_acquire), std::memory_order_release); }

    // Either side; a snapshot that may be stale by the time it is used.
    uint32_t size() const noexcept
    {
        return writeCount.load (std::memory_order_acquire) - readCount.load (std::memory_order_acquire);
    }

    // A slot is written by the producer only while it lies outside [readCount, writeCount).
    std::array<Slot, kCapacity> slots {};
    std::atomic<uint32_t> writeCount { 0 }; // frames ever pushed; producer writes
    std::atomic<uint32_t> readCount { 0 };  // frames ever taken or dropped; consumer side writes

    static_assert (std::atomic<uint32_t>::is_always_lock_free, "the audio thread must never take a lock");
};
} // namespace vantor::learn
