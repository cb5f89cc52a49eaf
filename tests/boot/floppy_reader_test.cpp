// Reading a floppy into an image file: from a file and a loop device of a
// floppy's size, the size checks, a source that fails part way, and cancel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "boot/floppy_reader.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Each sector differs from its neighbours. 512 * 7 is a multiple of 256, so without i / 512 every
// sector would hold the same bytes and a swapped or repeated one would go unseen. With it sector 0
// starts with 0, sector 1 with 1, and the pattern repeats only after 256 sectors.
std::vector<uint8_t> Pattern(size_t bytes) {
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = uint8_t(i * 7 + i / 512);
    return data;
}

// Passed as the callback's user pointer. It keeps the latest figures, and the optional hook lets a
// test interfere in the middle of a copy.
struct Watch {
    uint64_t last = 0;
    uint64_t total = 0;
    int calls = 0;
    std::function<void(uint64_t)> at;
};

void Progress(void* user, uint64_t done, uint64_t total) {
    auto* watch = static_cast<Watch*>(user);
    watch->last = done;
    watch->total = total;
    ++watch->calls;
    // An empty std::function throws when called, so the hook is tested first.
    if (watch->at) watch->at(done);
}

TEST(FloppyReader, CopiesAFileOfEachFloppySizeAndRefusesOthers) {
    testsupport::ScratchDir dir;
    for (uint64_t size : {1228800u, 1474560u, 2949120u}) {
        const std::vector<uint8_t> data = Pattern(size);
        testsupport::WriteFileBytes(dir / "source", data);
        Watch watch;
        EXPECT_EQ(ReadFloppyImageNT((dir / "source").string(), (dir / "copy.ima").string(), Progress, &watch, nullptr), 0);
        EXPECT_EQ(testsupport::ReadFileBytes(dir / "copy.ima"), data);
        EXPECT_EQ(watch.last, size);
        EXPECT_EQ(watch.total, size);
        // One call per 512-byte sector: 2400, 2880 and 5760 calls for the three sizes.
        EXPECT_EQ(watch.calls, int(size / 512));
    }
    // One sector short of 1474560, so it matches none of the accepted sizes.
    testsupport::WriteFileBytes(dir / "odd", Pattern(1474560 - 512));
    EXPECT_EQ(ReadFloppyImageNT((dir / "odd").string(), (dir / "copy2.ima").string(), nullptr, nullptr, nullptr), 27);
    EXPECT_FALSE(fs::exists(dir / "copy2.ima"));
    EXPECT_EQ(ReadFloppyImageNT((dir / "missing").string(), (dir / "copy2.ima").string(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ReadFloppyImageNT(dir.path().string(), (dir / "copy2.ima").string(), nullptr, nullptr, nullptr), 29);
    // The source is still the valid 2949120-byte file from the loop's last pass, so the code comes
    // from the target's missing folder.
    EXPECT_EQ(ReadFloppyImageNT((dir / "source").string(), (dir / "no" / "such" / "x.ima").string(), nullptr, nullptr,
                                nullptr),
              28);
}

TEST(FloppyReader, FailingSourceGivesFiveAndCancelGivesOne) {
    testsupport::ScratchDir dir;
    const fs::path source = dir / "source", target = dir / "copy.ima";
    testsupport::WriteFileBytes(source, Pattern(1474560));
    Watch shrink;
    // The source loses its tail while it is read: the next block is not there.
    shrink.at = [&](uint64_t done) {
        // After 100 sectors the reader stands at offset 51200, far past the new end at 4096.
        if (done == 100 * 512) fs::resize_file(source, 4096);
    };
    EXPECT_EQ(ReadFloppyImageNT(source.string(), target.string(), Progress, &shrink, nullptr), 5);
    EXPECT_FALSE(fs::exists(target));

    // Restores the full length; the cut file would no longer have a floppy's size.
    testsupport::WriteFileBytes(source, Pattern(1474560));
    std::atomic<bool> cancel{false};
    Watch stop;
    stop.at = [&](uint64_t done) {
        if (done == 10 * 512) cancel = true;
    };
    EXPECT_EQ(ReadFloppyImageNT(source.string(), target.string(), Progress, &stop, &cancel), 1);
    // Still 5120, so no eleventh sector was reported after the flag was set.
    EXPECT_EQ(stop.last, 10u * 512);
    EXPECT_FALSE(fs::exists(target));
}

TEST(FloppyReader, ReadsALoopDeviceReadOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    REQUIRE_TOOL("losetup");
    testsupport::ScratchDir dir;
    const fs::path source = dir / "floppy.img";
    const std::vector<uint8_t> data = Pattern(1474560);
    testsupport::WriteFileBytes(source, data);
    const auto attached = RunCommand("losetup -f --show -r " + ShellQuote(source.string()));
    ASSERT_EQ(attached.status, 0) << "losetup could not attach a loop device";
    const std::string device = attached.output.substr(0, attached.output.find('\n'));
    // The result is kept and checked only after the detach, so a failed check cannot leave the
    // device attached.
    const int rc = ReadFloppyImageNT(device, (dir / "copy.ima").string(), nullptr, nullptr, nullptr);
    RunCommand("losetup -d " + ShellQuote(device));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "copy.ima"), data);
}

}  // namespace
