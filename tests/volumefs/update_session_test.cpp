// The frame of an in-place update on an image made by xorriso: checks that
// fail before anything is written, a failure part way that gives back the
// byte-identical file, and the final length of a committed update.
#include "imagemodel/update_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "containers/iso_file.h"
#include "byteio/engine_error.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "byteio/target_link.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/write_fault_file.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

constexpr uint32_t kSector = 2048;

// Makes an image of a small tree, and a control whose image file is that
// image opened for reading (the way an opened document holds it).
class UpdateSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("xorriso");
        const fs::path tree = scratch / "tree";
        fs::create_directories(tree / "dir");
        testsupport::WriteTextFile(tree / "a.txt", std::string(5000, 'a'));
        testsupport::WriteTextFile(tree / "dir" / "b.txt", "bee\n");
        image = scratch / "image.iso";
        ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -o " + ShellQuote(image.string()) + " " +
                             ShellQuote(tree.string()) + " 2>/dev/null")
                      .status,
                  0);
        original = ReadFileBytes(image);
        ASSERT_EQ(control.NewImage(), kErrSuccess);
        auto* file = new QuarnellFile();
        ASSERT_TRUE(file->Open(image.c_str(), "rb"));
        control.imageFile = file;
        control.imagePath.SetText(image.c_str());
        HoldImage();
    }

    // What an open holds besides: the file its name reached, under its lock
    // and as it is now.
    void HoldImage() {
        const HeldName held = WalkToFile(image.string());
        ASSERT_GE(held.fd, 0);
        ASSERT_EQ(control.imageLock.ShareHeld(held.fd, 0), platform::FileLock::Result::kHeld);
        ::close(held.fd);
        control.imageHostPath = held.path;
        control.imageFolder.Reset(held.folder);
        control.imageName = held.name;
    }

    void WriteAt(CorvinFile* file, uint64_t offset, size_t bytes, uint8_t value, uint32_t expected) {
        std::vector<uint8_t> data(bytes, value);
        ASSERT_EQ(file->Seek(SeekLow(int64_t(offset)), SeekHigh(int64_t(offset)), 0), 0);
        EXPECT_EQ(file->Write(data.data(), uint32_t(bytes)), expected);
    }

    testsupport::ScratchDir scratch;
    fs::path image;
    std::vector<uint8_t> original;
    QuarnellControl control;
};

TEST_F(UpdateSessionTest, AbortGivesBackTheOldFile) {
    InPlaceUpdateSession session(&control, nullptr);
    ASSERT_EQ(session.Begin(), kErrSuccess);
    ASSERT_EQ(control.imageFile, session.Writer());
    const fs::path journalPath = session.JournalPath();
    EXPECT_TRUE(fs::exists(journalPath));
    WriteAt(control.imageFile, 16 * kSector, 3 * kSector, 0xEE, 3 * kSector);
    WriteAt(control.imageFile, original.size() - 100, 10 * kSector, 0xDD, 10 * kSector);
    ASSERT_NE(ReadFileBytes(image), original);

    EXPECT_EQ(session.Abort(), kErrSuccess);
    EXPECT_EQ(ReadFileBytes(image), original);
    EXPECT_FALSE(fs::exists(journalPath));
    // The document reads its image again.
    _bufferPtr<char> pvd;
    ASSERT_EQ(control.ReadSectors(16, 1, &pvd), kErrSuccess);
    EXPECT_EQ(std::string(pvd.Data() + 1, 5), "CD001");
}

TEST_F(UpdateSessionTest, InjectedWriteFailureIsUndoneWhenTheSessionEnds) {
    InPlaceUpdateHooks hooks;
    WriteFaultStats fault;
    hooks.wrapWrites = [&fault](CorvinFile* journaled) {
        return std::unique_ptr<CorvinFile>(std::make_unique<WriteFaultFile>(journaled, 3, &fault));
    };
    {
        InPlaceUpdateSession session(&control, &hooks);
        ASSERT_EQ(session.Begin(), kErrSuccess);
        WriteAt(control.imageFile, 20 * kSector, kSector, 1, kSector);
        WriteAt(control.imageFile, 30 * kSector, kSector, 2, kSector);
        WriteAt(control.imageFile, 16 * kSector, kSector, 3, kSector / 2);  // half a descriptor
        ASSERT_TRUE(fault.failed);
        // Leaving without Commit is a failed update.
    }
    EXPECT_EQ(ReadFileBytes(image), original);
    EXPECT_TRUE(control.imageFile && control.imageFile->IsOpen());
}

TEST_F(UpdateSessionTest, CommitCutsOrGrowsAPlainImage) {
    const uint32_t sectors = uint32_t(original.size() / kSector);
    {
        InPlaceUpdateSession session(&control, nullptr);
        ASSERT_EQ(session.Begin(), kErrSuccess);
        WriteAt(control.imageFile, 17 * kSector, 100, 0x55, 100);
        ASSERT_EQ(session.Commit(sectors - 2), kErrSuccess);
    }
    auto now = ReadFileBytes(image);
    ASSERT_EQ(now.size(), size_t(sectors - 2) * kSector);
    EXPECT_EQ(now[17 * kSector + 99], 0x55);
    EXPECT_EQ(now[17 * kSector + 100], original[17 * kSector + 100]);

    {
        InPlaceUpdateSession session(&control, nullptr);
        ASSERT_EQ(session.Begin(), kErrSuccess);
        // A write that ends inside a sector past the end: padded, then grown.
        WriteAt(control.imageFile, uint64_t(sectors) * kSector, 10, 0x77, 10);
        ASSERT_EQ(session.Commit(sectors + 5), kErrSuccess);
    }
    now = ReadFileBytes(image);
    ASSERT_EQ(now.size(), size_t(sectors + 5) * kSector);
    EXPECT_EQ(now[size_t(sectors) * kSector + 9], 0x77);
    EXPECT_EQ(now[size_t(sectors) * kSector + 10], 0);
}

TEST_F(UpdateSessionTest, ChecksFailBeforeAnythingIsWritten) {
    // A host file that vanished since it was added.
    auto* added = new QuarnellNodeFile(&control, control.root, "gone.txt");
    added->size = 10;
    added->hostPath.SetText((scratch / "gone.txt").c_str());
    ASSERT_EQ(control.root->AddChild(added), kErrSuccess);
    {
        InPlaceUpdateSession session(&control, nullptr);
        EXPECT_EQ(session.Begin(), kErrLoadFile);
    }
    testsupport::WriteTextFile(scratch / "gone.txt", "short");  // shorter than when added
    {
        InPlaceUpdateSession session(&control, nullptr);
        EXPECT_EQ(session.Begin(), kErrLoadFile);
    }
    testsupport::WriteTextFile(scratch / "gone.txt", "0123456789");
    {
        InPlaceUpdateSession session(&control, nullptr);
        EXPECT_EQ(session.Begin(), kErrSuccess);
    }
    EXPECT_EQ(ReadFileBytes(image), original);
}

TEST_F(UpdateSessionTest, ReadOnlyImageGivesItsCode) {
    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    // The superuser writes through permissions; an immutable file stops it.
    const int probe = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    bool immutable = false;
    if (probe >= 0) {
        ::close(probe);
        REQUIRE_TOOL("chattr");
        ASSERT_EQ(RunCommand("chattr +i " + ShellQuote(image.string())).status, 0)
            << "the scratch file system cannot make a file read-only for the superuser";
        immutable = true;
    }
    // Held as an image opened read-only (a mode changed while it is held
    // would count as another program's change).
    HoldImage();
    InPlaceUpdateSession session(&control, nullptr);
    EXPECT_EQ(session.Begin(), kErrWriteImageFile);
    EXPECT_TRUE(control.imageFile->IsOpen());
    _bufferPtr<char> pvd;
    EXPECT_EQ(control.ReadSectors(16, 1, &pvd), kErrSuccess);
    if (immutable) RunCommand("chattr -i " + ShellQuote(image.string()));
    ::chmod(image.c_str(), 0644);
    EXPECT_EQ(ReadFileBytes(image), original);
}

}  // namespace
