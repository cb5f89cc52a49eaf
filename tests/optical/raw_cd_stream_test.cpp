// The drive stream under a disc image: its run cache against a fake fill
// (split ranges, the run limit, fills too large to keep, short fills), and
// the stream over the emulated drive (byte reads across sectors, the end,
// synthesized Mode 1 frames where the drive has no raw reading, a stop that
// ends a read the drive holds).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "common/byte_order.h"
#include "optical/drive_in_use.h"
#include "optical/raw_cd.h"
#include "tests/optical/optical_fixture.h"
#include "tests/support/hung_test.h"

using namespace opticaltest;

namespace {

constexpr uint32_t kSector = 16;  // a small sector keeps the fake cheap

// Fills each sector with its number; fails from failAt on.
struct FakeFill {
    std::vector<std::pair<uint32_t, uint32_t>> asked;  // first, count
    uint32_t failAt = UINT32_MAX;

    static uint32_t Fill(void* user, uint32_t first, uint32_t count, uint8_t* buffer) {
        auto* self = static_cast<FakeFill*>(user);
        self->asked.emplace_back(first, count);
        for (uint32_t i = 0; i < count; ++i) {
            if (first + i >= self->failAt) return i;
            std::memset(buffer + size_t{i} * kSector, static_cast<int>((first + i) & 0xFF), kSector);
        }
        return count;
    }
};

bool Holds(const std::vector<uint8_t>& buffer, uint32_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t b = 0; b < kSector; ++b)
            if (buffer[size_t{i} * kSector + b] != static_cast<uint8_t>((first + i) & 0xFF)) return false;
    return true;
}

}  // namespace

TEST(RawCdCache, ServesRunsAndAsksOnlyForWhatIsMissing) {
    FakeFill fake;
    CorvinRAWCDCache cache(1024 * kSector, kSector, 1024);
    cache.SetFill(&FakeFill::Fill, &fake);
    std::vector<uint8_t> buffer(100 * kSector);
    ASSERT_EQ(cache.Read(40, 20, buffer.data()), 20u);
    fake.asked.clear();
    // The middle is held: only the two outer ranges go to the drive.
    ASSERT_EQ(cache.Read(30, 40, buffer.data()), 40u);
    EXPECT_TRUE(Holds(buffer, 30, 40));
    EXPECT_EQ(fake.asked, (std::vector<std::pair<uint32_t, uint32_t>>{{30, 10}, {60, 10}}));
    fake.asked.clear();
    ASSERT_EQ(cache.Read(35, 30, buffer.data()), 30u);
    EXPECT_TRUE(fake.asked.empty());
    EXPECT_TRUE(Holds(buffer, 35, 30));

    // A fill that stops short: the sectors before it are delivered and kept,
    // the failed one is neither.
    fake.failAt = 205;
    EXPECT_EQ(cache.Read(200, 10, buffer.data()), 5u);
    EXPECT_TRUE(Holds(buffer, 200, 5));
    fake.asked.clear();
    EXPECT_EQ(cache.Read(200, 5, buffer.data()), 5u);
    EXPECT_TRUE(fake.asked.empty());
    EXPECT_EQ(cache.Read(205, 1, buffer.data()), 0u);
}

TEST(RawCdCache, KeepsAtMost1023RunsAndNoFillAsLargeAsItself) {
    FakeFill fake;
    CorvinRAWCDCache cache(1 << 20, kSector, 1024);
    cache.SetFill(&FakeFill::Fill, &fake);
    std::vector<uint8_t> buffer(70000 * kSector);
    for (uint32_t run = 0; run < 1100; ++run) ASSERT_EQ(cache.Read(run * 2, 1, buffer.data()), 1u);
    EXPECT_EQ(cache.RunCount(), 1023u);
    fake.asked.clear();
    ASSERT_EQ(cache.Read(0, 1, buffer.data()), 1u);  // the oldest went first
    EXPECT_EQ(fake.asked.size(), 1u);

    // A fill of the capacity or more reaches the caller but is not kept.
    cache.Clear();
    const uint32_t whole = (1 << 20) / kSector;
    ASSERT_EQ(cache.Read(0, whole, buffer.data()), whole);
    EXPECT_TRUE(Holds(buffer, 0, whole));
    EXPECT_EQ(cache.RunCount(), 0u);
    ASSERT_EQ(cache.Read(0, whole - 1, buffer.data()), whole - 1);
    EXPECT_EQ(cache.RunCount(), 1u);
    // Making room drops the oldest runs until the new one fits.
    ASSERT_EQ(cache.Read(whole, 10, buffer.data()), 10u);
    EXPECT_EQ(cache.RunCount(), 1u);
    EXPECT_LT(cache.UsedBytes(), 1u << 20);
}

TEST(RawCdStream, ReadsAcrossSectorsToTheLastOne) {
    testsupport::ScratchDir scratch;
    const auto iso = MakeIso(scratch, "stream.iso");
    const auto source = testsupport::ReadFileBytes(iso);
    const uint32_t blocks = static_cast<uint32_t>(source.size() / 2048);
    EmulatedLayer layer(iso.string() + ";" + iso.string() + ",nocdread");
    for (int drive : {0, 1}) {
        SCOPED_TRACE(drive == 0 ? "READ CD" : "READ(10) with Mode 1 frames");
        CorvinRAWCD stream;
        ASSERT_TRUE(stream.AttachDrive(layer.Handle(drive), 65536));
        EXPECT_EQ(stream.CanReadRaw(), drive == 0);
        EXPECT_EQ(stream.Size(), uint64_t{blocks} * 2352);
        std::vector<uint8_t> bytes(100);
        stream.Seek(2300, 0, 0);
        ASSERT_EQ(stream.Read(bytes.data(), 1, 100), 100u);
        std::vector<uint8_t> two(2 * 2352);
        stream.Seek(0, 0, 0);
        ASSERT_EQ(stream.Read(two.data(), 1, two.size()), two.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), two.begin() + 2300));
        // Frames as the drive or the synthesis gives them: header, user data, EDC.
        const uint8_t header0[4] = {0x00, 0x02, 0x00, 0x01};
        EXPECT_EQ(std::memcmp(two.data() + 12, header0, 4), 0);
        EXPECT_EQ(std::memcmp(two.data() + 2352 + 16, source.data() + 2048, 2048), 0);
        EXPECT_EQ(ReadLe32(two.data() + 2064), EdcBitwise(two.data(), 2064));
        // The last sector is there; the end reads nothing.
        stream.Seek(static_cast<uint32_t>(-2352), -1, 2);
        EXPECT_EQ(stream.Tell(), stream.Size() - 2352);
        std::vector<uint8_t> last(4000);
        ASSERT_EQ(stream.Read(last.data(), 1, last.size()), 2352u);
        EXPECT_EQ(std::memcmp(last.data() + 16, source.data() + source.size() - 2048, 2048), 0);
        EXPECT_EQ(stream.Read(last.data(), 1, 1), 0u);
    }
}

TEST(RawCdStream, SynthesizedHeadersCountMinutes) {
    uint8_t frame[2352] = {};
    BuildMode1Frame(4350, frame);
    const uint8_t header[4] = {0x01, 0x00, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(frame + 12, header, 4), 0);
    EXPECT_EQ(ReadLe32(frame + 2064), EdcBitwise(frame, 2064));
}

// A stream with a stop flag reads its drive beside the caller: a raised
// flag ends a read the drive holds at once with nothing delivered, the
// drive stays taken until that read returned (a job's TakeDrive waits), and
// the stream's next read, which waits for it too, delivers the disc's sectors.
TEST(RawCdStream, AStopEndsAHeldReadWhichKeepsTheDriveUntilItReturned) {
    testsupport::ScratchDir scratch;
    const auto iso = MakeIso(scratch, "held.iso");
    const auto source = testsupport::ReadFileBytes(iso);
    const std::filesystem::path hold = scratch.path() / "hold";
    EmulatedLayer layer(iso.string() + ",holdread=" + hold.string());
    const std::string name = layer.Drives()[0].name;
    std::atomic<bool> stop{false};
    CorvinRAWCD stream;
    stream.SetStopFlag(&stop);
    ASSERT_TRUE(stream.AttachDrive(layer.Handle(0), 65536));
    constexpr std::chrono::seconds kBound{10};

    testsupport::WriteTextFile(hold, "held");
    std::vector<uint8_t> sectors(4 * 2352);
    auto held = std::async(std::launch::async, [&] { return stream.Read(sectors.data(), 1, sectors.size()); });
    // Should a check fail below, the drive is let go before the read is waited for.
    const std::unique_ptr<void, std::function<void(void*)>> letGo(&stop, [&hold](void*) {
        std::error_code ec;
        std::filesystem::remove(hold, ec);
    });
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return ReadHeld(hold) || held.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    stop = true;
    ASSERT_EQ(held.wait_for(kBound), std::future_status::ready) << "the stop waited for the drive";
    EXPECT_EQ(held.get(), 0u);

    std::atomic<bool> never{false};
    auto taken = std::async(std::launch::async, [&] { return TakeDrive(name, never); });
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return DriveWaiters(name) > 0 || taken.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(taken.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the drive was free while its read was held";
    std::filesystem::remove(hold);
    ASSERT_EQ(taken.wait_for(kBound), std::future_status::ready);
    ASSERT_TRUE(taken.get());
    GiveDrive(name);

    stop = false;
    stream.Seek(2352, 0, 0);
    ASSERT_EQ(stream.Read(sectors.data(), 1, sectors.size()), sectors.size());
    EXPECT_EQ(std::memcmp(sectors.data() + 16, source.data() + 2048, 2048), 0);
}
