#include "TestSignal.h"
#include "dsp/DelayLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
using vantor::DelayLine;

struct RingCase
{
    int32_t delay;
    int32_t slots;
};

class DelayLineBlocks : public ::testing::TestWithParam<RingCase>
{
};

// The block form copies in runs of four-sample steps; every run boundary (ring wrap, delay
// length, a step's tail) and every distance between read and write, below and above a step's
// width, must give what one push per sample gives, also when the block is processed in place.
TEST_P (DelayLineBlocks, ABlockGivesSampleForSampleWhatPushGivesAlsoInPlace)
{
    const auto [delay, slots] = GetParam();
    DelayLine byPush;
    DelayLine byBlock;
    DelayLine inPlace;
    for (auto* d : { &byPush, &byBlock, &inPlace })
        d->prepare (delay, slots);

    vantor::test::WhiteNoise sample (1.0f, 7);
    const int32_t blockSizes[] { 1, 3, 64, 65, 200, 7, 513, 2 };
    for (int32_t round = 0; round < 3; ++round)
    {
        for (const int32_t n : blockSizes)
        {
            std::vector<float> in (static_cast<size_t> (n));
            sample.fill (in);

            std::vector<float> expected (in.size());
            for (size_t i = 0; i < in.size(); ++i)
                expected[i] = byPush.push (in[i]);

            std::vector<float> out (in.size());
            byBlock.process (in.data(), out.data(), n);
            std::vector<float> same = in;
            inPlace.process (same.data(), same.data(), n);

            ASSERT_EQ (out, expected) << "block of " << n;
            ASSERT_EQ (same, expected) << "in place, block of " << n;
        }
    }
    EXPECT_EQ (byBlock.getWriteIndex(), byPush.getWriteIndex());
    EXPECT_EQ (inPlace.getBuffer(), byPush.getBuffer());
}

INSTANTIATE_TEST_SUITE_P (Rings, DelayLineBlocks,
                          ::testing::Values (RingCase { 0, 1 }, RingCase { 0, 5 }, RingCase { 1, 2 },
                                             RingCase { 9, 10 }, RingCase { 9, 30 }, RingCase { 19, 20 },
                                             RingCase { 100, 101 }, RingCase { 240, 249 }, RingCase { 64, 300 },
                                             RingCase { 2, 50 }, RingCase { 3, 4 }, RingCase { 5, 8 },
                                             RingCase { 6, 9 }, RingCase { 1, 40 }));
} // namespace
