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
    const uint8_t chunks[4] = {0, 1, 2, 3};
    struct Case {
        int failing;  // the chunk whose write fails, -1 for none
        bool ok;
        uint64_t written;
        std::vector<int> order;
    };
    const Case cases[] = {{-1, true, 40, {0, 1, 2, 3}}, {1, false, 10, {0}}, {0, false, 0, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        std::vector<int> order;
        BackgroundWriter writer([&](const uint8_t* data, size_t) {
            if (*data == c.failing) return false;
            order.push_back(*data);
            return true;
        });
        for (const uint8_t& chunk : chunks) writer.Hand(&chunk, 1, 10);
        EXPECT_EQ(writer.WaitBelow(1), c.ok);
        EXPECT_EQ(writer.Written(), c.written);
        EXPECT_EQ(order, c.order);  // in order, and nothing after a failed chunk
    }
}
