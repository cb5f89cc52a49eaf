// Writing an image onto a floppy: a mkfs.fat floppy onto a file and a loop
// device of that size reads back equal and mdir lists it; images and targets
// of other sizes, a target held by someone else, and cancel.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "boot/floppy_writer.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::WriteFileBytes;

namespace {

constexpr uint64_t kFloppy144 = 1474560;

// mkfs.fat's 1.44 MB floppy holding one file.
fs::path FatFloppy(const fs::path& dir) {
    const fs::path image = dir / "made.ima";
    const auto made = RunCommand("mkfs.fat -C " + ShellQuote(image.string()) + " 1440 >/dev/null 2>&1 && "
                                 "echo floppy >" + ShellQuote((dir / "note.txt").string()) +
                                 " && mcopy -i " + ShellQuote(image.string()) + " " +
                                 ShellQuote((dir / "note.txt").string()) + " ::NOTE.TXT 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return image;
}

// A loop device over file, detached when it goes.
class LoopDevice {
public:
    explicit LoopDevice(const fs::path& file) {
        const auto attached = RunCommand("losetup -f --show " + ShellQuote(file.string()));
        if (attached.status == 0) path_ = attached.output.substr(0, attached.output.find('\n'));
    }
    ~LoopDevice() {
        if (!path_.empty()) RunCommand("losetup -d " + ShellQuote(path_));
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(FloppyWriter, FatFloppyOntoAFileAndALoopDeviceReadsBackEqual) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mdir");
    testsupport::ScratchDir dir;
    const fs::path image = FatFloppy(dir.path());
    const auto bytes = ReadFileBytes(image);
    ASSERT_EQ(bytes.size(), kFloppy144);

    const fs::path disk = dir / "disk.img";
    WriteFileBytes(disk, std::vector<uint8_t>(kFloppy144, 0xF6));
    ASSERT_EQ(WriteFloppyImageNT(image.string(), disk.string(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(RunCommand("cmp " + ShellQuote(image.string()) + " " + ShellQuote(disk.string())).status, 0);
    const auto listed = RunCommand("mdir -i " + ShellQuote(disk.string()) + " :: 2>&1");
    EXPECT_NE(listed.output.find("NOTE     TXT"), std::string::npos) << listed.output;
    // Reading the floppy back gives the same bytes.
    ASSERT_EQ(ReadFloppyImageNT(disk.string(), (dir / "back.ima").string(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ReadFileBytes(dir / "back.ima"), bytes);

    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    REQUIRE_TOOL("losetup");
    const fs::path backing = dir / "loop.img";
    WriteFileBytes(backing, std::vector<uint8_t>(kFloppy144, 0));
    std::string device;
    {
        LoopDevice loop(backing);
        ASSERT_FALSE(loop.path().empty()) << "losetup could not attach a loop device";
        device = loop.path();
        ASSERT_EQ(WriteFloppyImageNT(image.string(), device, nullptr, nullptr, nullptr), 0);
        // A device someone holds exclusively (as a mount does) is not written.
        const int held = ::open(device.c_str(), O_RDONLY | O_EXCL);
        ASSERT_GE(held, 0);
        EXPECT_EQ(WriteFloppyImageNT(image.string(), device, nullptr, nullptr, nullptr), 1);
        ::close(held);
        // The drive the tools use by default is the one the variable names.
        ::setenv(kFloppyDeviceVariable, device.c_str(), 1);
        EXPECT_EQ(FloppyDevicePath(), device);
        EXPECT_EQ(ReadFloppyImageNT("", (dir / "loop.ima").string(), nullptr, nullptr, nullptr), 0);
        ::unsetenv(kFloppyDeviceVariable);
        EXPECT_EQ(ReadFileBytes(dir / "loop.ima"), bytes);
    }
    EXPECT_EQ(ReadFileBytes(backing), bytes);
    EXPECT_EQ(RunCommand("mdir -i " + ShellQuote(backing.string()) + " :: >/dev/null 2>&1").status, 0);
}

TEST(FloppyWriter, WrongSizesAndMissingFilesLeaveTheTargetAlone) {
    testsupport::ScratchDir dir;
    WriteFileBytes(dir / "image", std::vector<uint8_t>(kFloppy144, 0x11));
    WriteFileBytes(dir / "short", std::vector<uint8_t>(kFloppy144 - 1, 0x11));
    const std::vector<uint8_t> disk(kFloppy144, 0x22);
    WriteFileBytes(dir / "disk", disk);
    WriteFileBytes(dir / "big", std::vector<uint8_t>(10 << 20, 0x33));
    struct Case {
        const char* image;
        const char* target;
        int code;
    } const cases[] = {
        {"short", "disk", 27},     // an image one byte short of the floppy
        {"image", "big", 27},      // a 10 MiB target is no floppy
        {"missing", "disk", 28},   // no image
        {"image", "nothing", 1},   // no target
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image + std::string(" onto ") + c.target);
        EXPECT_EQ(WriteFloppyImageNT((dir / c.image).string(), (dir / c.target).string(), nullptr, nullptr, nullptr),
                  c.code);
    }
    EXPECT_EQ(ReadFileBytes(dir / "disk"), disk);
    EXPECT_EQ(fs::file_size(dir / "big"), 10u << 20);
    EXPECT_FALSE(fs::exists(dir / "nothing"));

    std::atomic<bool> cancel{true};
    EXPECT_EQ(WriteFloppyImageNT((dir / "image").string(), (dir / "disk").string(), nullptr, nullptr, &cancel), 1);
    EXPECT_EQ(ReadFileBytes(dir / "disk"), disk);
}

}  // namespace
