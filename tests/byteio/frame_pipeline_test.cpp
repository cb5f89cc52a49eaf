// The frame workers and the background writer that the BIN conversion and
// the emulated recorder stack into a pipeline: every frame done exactly
// once, chunks written in order, and a failed write stopping what follows.
#include "byteio/background_writer.h"
#include "byteio/frame_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// Runs over [0, count) on the workers, through both entry points.
void ExpectEachFrameOnce(uint32_t count) {
    std::vector<std::atomic<int>> seen(count);
    auto mark = [&](uint32_t from, uint32_t to) {
        ASSERT_LE(from, to);
        ASSERT_LE(to, count);
        for (uint32_t i = from; i < to; ++i) seen[i]++;
    };
    RunFrameWork(count, mark);
    {
        FrameJob job;
        job.Start(count, mark);
        job.Wait();
        job.Start(count, mark);  // a second run on the same job, collected by its end
    }
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 3) << "frame " << i << " of " << count;
}

}  // namespace

TEST(FrameWork, EveryFrameOnceWhateverTheRunLength) {
    // Nothing, too few to share, just enough, uneven shares, many.
    for (uint32_t count : {0u, 1u, 31u, 32u, 33u, 127u, 1000u, 4099u}) {
        SCOPED_TRACE(count);
        ExpectEachFrameOnce(count);
    }
}

TEST(BackgroundWriter, WritesInOrderAndStopsAtTheFirstFailure) {
    std::vector<int> order;
    bool failSecond = false;
    const uint8_t chunks[4] = {0, 1, 2, 3};
    {
        BackgroundWriter writer([&](const uint8_t* data, size_t) {
            if (failSecond && *data == 1) return false;
            order.push_back(*data);
            return true;
        });
        for (const uint8_t& c : chunks) writer.Hand(&c, 1, 10);
        EXPECT_TRUE(writer.WaitBelow(1));
        EXPECT_EQ(writer.Written(), 40u);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));

    order.clear();
    failSecond = true;
    BackgroundWriter writer([&](const uint8_t* data, size_t) {
        if (failSecond && *data == 1) return false;
        order.push_back(*data);
        return true;
    });
    for (const uint8_t& c : chunks) writer.Hand(&c, 1, 10);
    EXPECT_FALSE(writer.WaitBelow(1));
    EXPECT_EQ(writer.Written(), 10u);
    EXPECT_EQ(order, (std::vector<int>{0}));  // nothing after the failed chunk
}
