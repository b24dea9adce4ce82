#include "learn/SeqLock.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

// The one sequence lock behind the morph hand-over, the revert values and the restore mailbox.
// Under the thread sanitizer these also show that its hand-offs are race-free.
namespace
{
using vantor::learn::SeqLock;

// A field of each kind the users store, and wide enough (32 words) that a writer often overtakes
// a reader's copy: a copy torn between two writes then shows as fields that disagree.
constexpr std::array<int, 4> kStages {};

struct Record
{
    std::array<float, 61> values {};
    const int* stage = nullptr;
    int32_t count = 0;
    bool flag = false;

    static Record of (int32_t i)
    {
        Record r;
        r.values.fill (static_cast<float> (i));
        r.stage = &kStages[static_cast<std::size_t> (i % 4)];
        r.count = i;
        r.flag = (i % 2) == 1;
        return r;
    }

    bool isWhole() const
    {
        for (const float v : values)
            if (static_cast<int32_t> (v) != count)
                return false;
        return stage == &kStages[static_cast<std::size_t> (count % 4)] && flag == ((count % 2) == 1);
    }
};

TEST (SeqLock, ASpinningReaderNeverSeesFieldsOfTwoWrites)
{
    SeqLock<Record> lock;
    constexpr int32_t kWrites = 500000;
    std::atomic<bool> reading { false };
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };
    std::atomic<int> backwards { 0 };

    std::thread reader (
        [&]
        {
            reading.store (true, std::memory_order_release);
            int32_t last = 0;
            while (! done.load (std::memory_order_acquire))
            {
                const Record r = lock.load();
                if (r.count != 0 && ! r.isWhole())
                    torn.fetch_add (1);
                if (r.count < last)
                    backwards.fetch_add (1);
                last = r.count;
            }
        });

    while (! reading.load (std::memory_order_acquire))
        std::this_thread::yield();
    for (int32_t i = 1; i <= kWrites; ++i)
        lock.store (Record::of (i));
    done.store (true, std::memory_order_release);
    reader.join();

    EXPECT_EQ (torn.load(), 0);
    EXPECT_EQ (backwards.load(), 0); // a reader never goes back to an older write
    EXPECT_EQ (lock.load().count, kWrites);
}

TEST (SeqLock, AWriteUnderWayIsRefusedAndItsPublicationIsReadWhole)
{
    SeqLock<Record> lock;
    EXPECT_EQ (lock.load().count, 0); // a default value before any write

    lock.store (Record::of (3));
    const uint32_t before = lock.sequence();
    Record r;
    ASSERT_TRUE (lock.read (before, r));
    EXPECT_TRUE (r.isWhole());

    lock.beginWrite();
    const uint32_t during = lock.sequence();
    EXPECT_NE (during % 2, 0u);
    EXPECT_FALSE (lock.read (during, r));
    EXPECT_FALSE (lock.read (before, r)); // a sequence seen before the write is stale now

    lock.publish (Record::of (4));
    const uint32_t after = lock.sequence();
    EXPECT_EQ (after, before + 2u);
    ASSERT_TRUE (lock.read (after, r));
    EXPECT_EQ (r.count, 4);
    EXPECT_TRUE (r.isWhole());
}
} // namespace
