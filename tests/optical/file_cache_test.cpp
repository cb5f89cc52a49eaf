// The read-ahead ring against fake sources (fast, slow, stalling, failing at
// a byte) and consumers taking in different sizes; every byte is checked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "containers/corvin_file.h"
#include "optical/file_cache.h"
#include "tests/support/hung_test.h"

namespace {

uint8_t Pattern(uint64_t offset) { return static_cast<uint8_t>((offset * 2654435761u) >> 13); }

// An in-memory source of size bytes of Pattern. Reads may sleep, fail once
// the position reaches failAt, or block until released.
class FakeSource : public CorvinFile {
public:
    explicit FakeSource(uint64_t bytes) { size = bytes; }
    uint32_t Read(void* buffer, uint32_t bytes) override {
        reads.fetch_add(1);
        if (delay.count()) std::this_thread::sleep_for(delay);
        while (stalled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        uint64_t end = std::min<uint64_t>(size, position + bytes);
        if (end > failAt) end = std::max(position, failAt);
        auto* out = static_cast<uint8_t*>(buffer);
        uint64_t n = end - position;
        for (uint64_t i = 0; i < n; ++i) out[i] = Pattern(position + i);
        position = end;
        return static_cast<uint32_t>(n);
    }
    int Seek(uint32_t low, int32_t high, int origin) override {
        int64_t offset = SeekOffset(low, high);
        position = static_cast<uint64_t>(origin == 2 ? int64_t(size) + offset : origin == 1 ? int64_t(position) + offset : offset);
        return 0;
    }
    uint64_t Tell() override { return position; }

    uint64_t position = 0;
    uint64_t failAt = UINT64_MAX;
    std::chrono::microseconds delay{0};
    std::atomic<bool> stalled{false};
    std::atomic<int> reads{0};
};

enum class Taker { Fast, Slow, Irregular };

// Takes the whole range in takes of the given kind; returns the bytes got.
std::vector<uint8_t> Drain(_FILE_CACHE* ring, Taker taker, uint32_t take, std::mt19937& random) {
    std::vector<uint8_t> got;
    std::vector<uint8_t> piece;
    for (;;) {
        uint32_t n = taker == Taker::Irregular ? 1 + random() % (take * 2) : take;
        piece.resize(n);
        uint32_t count = FileCacheRead(ring, piece.data(), n);
        got.insert(got.end(), piece.begin(), piece.begin() + count);
        if (taker == Taker::Slow) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (count < n) break;
    }
    return got;
}

void ExpectPattern(const std::vector<uint8_t>& got, uint64_t start, uint64_t count) {
    ASSERT_EQ(got.size(), count);
    for (uint64_t i = 0; i < count; ++i)
        if (got[i] != Pattern(start + i)) FAIL() << "byte " << i << " of the range differs";
}

TEST(FileCache, RangesSourcesAndConsumers) {
    struct Case {
        const char* name;
        uint64_t sourceBytes;
        uint32_t capacity;
        uint64_t start, length;
        uint64_t failAt;
        int delayUs;
        Taker taker;
        uint32_t take;
        uint64_t expectBytes;
        uint32_t expectError;
    };
    const Case cases[] = {
        {"shorter than the ring", 5000, 65536, 0, 0, UINT64_MAX, 0, Taker::Fast, 2048, 5000, kFileCacheOk},
        {"length 0 reads to the end", 100000, 8192, 300, 0, UINT64_MAX, 0, Taker::Irregular, 3000, 99700, kFileCacheOk},
        {"length past the end is cut", 100000, 8192, 99000, 5000, UINT64_MAX, 0, Taker::Fast, 512, 1000, kFileCacheOk},
        {"range inside the source", 1 << 20, 16 * 2352, 4096, 300000, UINT64_MAX, 0, Taker::Irregular, 2352, 300000,
         kFileCacheOk},
        {"slow source, fast takes", 400000, 32768, 0, 0, UINT64_MAX, 50, Taker::Fast, 65536, 400000, kFileCacheOk},
        {"fast source, slow takes", 400000, 32768, 0, 0, UINT64_MAX, 0, Taker::Slow, 4096, 400000, kFileCacheOk},
        {"take larger than the ring", 300000, 10000, 0, 0, UINT64_MAX, 0, Taker::Fast, 65536, 300000, kFileCacheOk},
        {"source fails half-way", 200000, 16384, 0, 0, 100000, 0, Taker::Irregular, 4000, 0, kFileCacheSourceFailed},
        {"slow source fails half-way", 200000, 16384, 1000, 0, 100000, 30, Taker::Fast, 2352, 0,
         kFileCacheSourceFailed},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource source(c.sourceBytes);
        source.failAt = c.failAt;
        source.delay = std::chrono::microseconds(c.delayUs);
        _FILE_CACHE* ring = FileCacheCreate(&source, c.capacity, c.start, c.length);
        ASSERT_NE(ring, nullptr);
        std::vector<uint8_t> got = Drain(ring, c.taker, c.take, random);
        EXPECT_EQ(FileCacheGetError(ring), c.expectError);
        if (c.expectError == kFileCacheSourceFailed) {
            // Every byte before the failure that arrived is real data, never
            // zeros, and nothing at or past the failing byte is handed out.
            ASSERT_LE(got.size(), c.failAt - c.start);
            ExpectPattern(got, c.start, got.size());
        } else {
            ExpectPattern(got, c.start, c.expectBytes);
        }
        uint8_t byte;
        EXPECT_EQ(FileCacheRead(ring, &byte, 1), 0u);  // after the end: nothing more
        FileCacheDestroy(ring);
    }
}

TEST(FileCache, TakeWrapsAroundTheRingEnd) {
    // 27 frames of 2352 bytes with 10 bytes left before the buffer's end:
    // 10 come from the end and the rest from the start, in order.
    const uint32_t capacity = 30 * 2352;
    const uint32_t take = 27 * 2352;
    FakeSource source(capacity * 4);
    _FILE_CACHE* ring = FileCacheCreate(&source, capacity, 0, 0);
    ASSERT_NE(ring, nullptr);
    std::vector<uint8_t> first(capacity - 10);
    ASSERT_EQ(FileCacheRead(ring, first.data(), capacity - 10), capacity - 10);
    std::vector<uint8_t> wrapped(take);
    ASSERT_EQ(FileCacheRead(ring, wrapped.data(), take), take);
    ExpectPattern(wrapped, capacity - 10, take);
    FileCacheDestroy(ring);
}

TEST(FileCache, CreateRefusals) {
    FakeSource source(4096);
    EXPECT_EQ(FileCacheCreate(nullptr, 4096, 0, 0), nullptr);
    EXPECT_EQ(FileCacheCreate(&source, 4096, 4096, 0), nullptr);  // start = size
    EXPECT_EQ(FileCacheCreate(&source, 4096, 9000, 0), nullptr);
    EXPECT_EQ(FileCacheCreate(&source, 0, 0, 0), nullptr);  // no ring: read directly
    _FILE_CACHE* ring = FileCacheCreate(&source, 4096, 0, 0);
    ASSERT_NE(ring, nullptr);
    uint8_t byte;
    EXPECT_EQ(FileCacheRead(ring, &byte, 0), 0u);
    EXPECT_EQ(FileCacheRead(nullptr, &byte, 1), 0u);
    FileCacheDestroy(ring);
    FileCacheDestroy(nullptr);
}

TEST(FileCache, CancelEndsAWaitAndDestroyWaitsForASlowRead) {
    FakeSource source(1 << 20);
    source.stalled = true;
    std::atomic<bool> cancel{false};
    _FILE_CACHE* ring = FileCacheCreate(&source, 65536, 0, 0, &cancel);
    ASSERT_NE(ring, nullptr);
    // The cancel comes once the reader sits in its stalled read, however
    // late a loaded machine starts it.
    std::thread canceller([&] {
        testsupport::WaitUntil([&] { return source.reads.load() > 0; });
        cancel = true;
    });
    std::vector<uint8_t> buffer(4096);
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(FileCacheRead(ring, buffer.data(), 4096), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(FileCacheGetError(ring), kFileCacheCancelled);
    canceller.join();

    // Destroy while the reader sits in a source read: it returns once the
    // read ends, and the reader issues no further read. The read ends once
    // Destroy has asked the reader to stop (Destroy cannot free the ring
    // before then: it waits for the read).
    std::thread release([&] {
        testsupport::WaitUntil([&] { return ring->stop.load(); });
        source.stalled = false;
    });
    FileCacheDestroy(ring);
    EXPECT_FALSE(source.stalled.load()) << "Destroy returned while the reader was still in its read";
    release.join();
    EXPECT_EQ(source.reads.load(), 1);
}

TEST(FileCache, StressMovesPatternedDataInRandomTakes) {
    // The bench moves 256 MiB; the suite a smaller amount through a small ring.
    const uint64_t bytes = 24ull << 20;
    FakeSource source(bytes + 777);
    _FILE_CACHE* ring = FileCacheCreate(&source, 1 << 20, 777, 0);
    ASSERT_NE(ring, nullptr);
    std::mt19937 random(99);
    std::vector<uint8_t> piece(3 << 20);
    uint64_t offset = 777;
    for (;;) {
        uint32_t n = 1 + random() % (random() % 4 == 0 ? piece.size() : 70000);
        uint32_t got = FileCacheRead(ring, piece.data(), n);
        for (uint32_t i = 0; i < got; ++i)
            if (piece[i] != Pattern(offset + i)) FAIL() << "byte at " << offset + i << " differs";
        offset += got;
        if (got < n) break;
    }
    EXPECT_EQ(offset, bytes + 777);
    EXPECT_EQ(FileCacheGetError(ring), kFileCacheOk);
    FileCacheDestroy(ring);
}

}  // namespace
