// Apply puts a menu onto the open image; the image written afterwards is
// checked with xorriso and isoinfo.
#include <gtest/gtest.h>

#include <filesystem>

#include "boot/driver_resource.h"
#include "boot/multi_boot_apply.h"
#include "byteio/engine_error.h"
#include "byteio/raw_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/boot/multi_boot_fixtures.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/boot_fixtures.h"

namespace fs = std::filesystem;
using mbitest::Add;

namespace {

// Gives each test a fresh open image, three small host files and a work folder for Apply. Tests
// change the image's tree in memory, and Write turns it into an ISO that outside tools can
// inspect.
class MultiBootApply : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_);
        // A fatal failure here makes gtest skip the test body, so no test runs on an image that
        // did not open.
        ASSERT_EQ(image_.NewImage(), 0);
        testsupport::WriteTextFile(dir_ / "one.img", "first image");
        testsupport::WriteTextFile(dir_ / "three.img", "third image");
        testsupport::WriteTextFile(dir_ / "Z.img", "replacement");
    }
    // Runs before the members are destroyed, so the image is closed while the scratch folder still
    // exists.
    void TearDown() override { image_.CloseImage(); }

    // isoinfo's view of one file of the written image; empty when missing.
    std::string Extract(const fs::path& iso, const std::string& path) {
        return testsupport::RunCommand("isoinfo -i " + testsupport::ShellQuote(iso.string()) + " -x " +
                                       testsupport::ShellQuote(path))
            .output;
    }
    fs::path Write(const std::string& name) {
        const fs::path iso = dir_ / name;
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a
        // failed write the path is still returned and the later checks fail too.
        EXPECT_EQ(image_.WriteImage(iso.c_str(), nullptr, nullptr), 0);
        return iso;
    }

    // Must stay declared before work_, whose initialiser uses it; members are initialised in order
    // of declaration.
    testsupport::ScratchDir dir_;
    fs::path work_ = dir_ / "work";
    QuarnellControl image_;
};

// Counts what Apply tells the views.
struct CountingViews : MultiBootViews {
    // bootable starts at -1, so a missing notification can be told from false (0) and true (1).
    int added = 0, removed = 0, bootable = -1;
    void NodeRemoving(QuarnellNodeObject*) override { ++removed; }
    void NodeAdded(QuarnellNodeObject*) override { ++added; }
    void BootStateChanged(bool on) override { bootable = on; }
};

// The entries mix kinds on purpose: only entries 1 and 3 are images, which shows that the files
// are numbered by entry and not by a count of images.
TEST_F(MultiBootApply, WrittenImageBootsTheLoaderAndHoldsTheMenu) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    CorvinMultiBootImage model;
    model.ResetToDefault();
    Add(model, kBootItemReboot, 'R', "reboot");
    model.DefaultItem = Add(model, kBootItemImage, 'L', "linux", dir_ / "one.img");
    Add(model, kBootItemDrive, 'D', "disk", {}, 0x80);
    Add(model, kBootItemImage, 'T', "three", dir_ / "three.img");
    CountingViews views;
    const MultiBootApplyResult result = ApplyMultiBootToImage(model, image_, work_.c_str(), &views);
    ASSERT_EQ(result.code, 0) << result.entry;
    EXPECT_EQ(views.bootable, 1);
    EXPECT_EQ(views.added, 5);  // the folder, two images, the script, the program
    const fs::path iso = Write("menu.iso");

    const auto report = bootfixtures::ReportElTorito(iso);
    ASSERT_EQ(report.images.size(), 1u);
    EXPECT_EQ(report.images[0].emulation, "none");
    // Segment 0x7C0 is linear address 0x7C00.
    EXPECT_EQ(report.images[0].loadSegment, 0x7C0u);
    // Counted in 512-byte sectors, so 4 covers the loader's 2048 bytes.
    EXPECT_EQ(report.images[0].loadSize, 4u);
    ASSERT_EQ(ExtractDriverResource((dir_ / "loader.bin").c_str(), nullptr, kLoaderResourceId), 1);
    const auto loader = testsupport::ReadFileBytes(dir_ / "loader.bin");
    EXPECT_EQ(loader.size(), 2048u);
    // El Torito gives the position in 2048-byte CD sectors, hence the multiplication to get a byte
    // offset.
    EXPECT_EQ(bootfixtures::ReadBytes(iso, uint64_t(report.images[0].lba) * 2048, 2048), loader);

    const std::string listing = testsupport::RunCommand("isoinfo -f -i " + testsupport::ShellQuote(iso.string())).output;
    // No 0.BIN or 2.BIN: the reboot and drive entries need no file in the folder.
    EXPECT_EQ(listing, "/MBOOT\n/MBOOT.BIN\n/MBOOT.MBT\n/MBOOT/1.BIN\n/MBOOT/3.BIN\n");
    EXPECT_EQ(Extract(iso, "/MBOOT/1.BIN"), "first image");
    EXPECT_EQ(Extract(iso, "/MBOOT/3.BIN"), "third image");
    _bufferPtr<char> script;
    int length = 0;
    ASSERT_EQ(model.BuildLoaderScript(script, length, 1), 0);
    // The script is built a second time from the same model and must match the stored one byte for
    // byte. Passing the length keeps the comparison from ending at a zero byte.
    EXPECT_EQ(Extract(iso, "/MBOOT.MBT"), std::string(script.Text(), size_t(length)));
    ASSERT_EQ(ExtractDriverResource((dir_ / "mboot.bin").c_str(), nullptr, kMenuProgramResourceId), 1);
    const auto program = testsupport::ReadFileBytes(dir_ / "mboot.bin");
    // Compared inside EXPECT_TRUE, so a mismatch does not print the whole binary program.
    EXPECT_TRUE(Extract(iso, "/MBOOT.BIN") == std::string(program.begin(), program.end()));
}

TEST_F(MultiBootApply, ApplyingAgainReplacesAndReadsEveryImageFirst) {
    REQUIRE_TOOL("isoinfo");
    CorvinMultiBootImage model;
    Add(model, kBootItemImage, 'A', "a", dir_ / "one.img");
    Add(model, kBootItemImage, 'B', "b", dir_ / "three.img");
    Add(model, kBootItemImage, 'C', "c", dir_ / "three.img");
    ASSERT_EQ(ApplyMultiBootToImage(model, image_, work_.c_str()).code, 0);
    // This pointer is used again after the second Apply, so the test also relies on the folder
    // node being kept and not replaced.
    auto* folder = static_cast<QuarnellNodeTree*>(image_.Root()->FindChild("MBOOT"));
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(folder->children.Count(), 3);

    // Entry 1 now takes its image from the node that entry 0's new image
    // replaces; the last entry goes, so its 2.bin stays behind.
    model.Items[1]->FromHostFile = 0;
    // 0.bin holds "first image" at this point. If Apply replaced entry 0 before reading entry 1,
    // that content would be lost and 1.bin could not receive it.
    model.Items[1]->SourceNode = folder->FindChild("0.bin");
    _CORVIN_BOOT_ITEM::SetText(model.Items[0]->ImagePath, (dir_ / "Z.img").string());
    model.Items.pop_back();
    CountingViews views;
    ASSERT_EQ(ApplyMultiBootToImage(model, image_, work_.c_str(), &views).code, 0);
    EXPECT_EQ(views.removed, 4);  // 0.bin, 1.bin, the script and the program
    // The new 0.bin and 1.bin plus the 2.bin left from the first run.
    EXPECT_EQ(folder->children.Count(), 3);
    // The entry must now point at its own new node, because the old 0.bin node it named has been
    // removed from the tree.
    EXPECT_EQ(model.Items[1]->SourceNode, folder->FindChild("1.bin"));
    // The same three root nodes as after one run: applying twice adds no duplicates.
    EXPECT_EQ(image_.Root()->children.Count(), 3);  // mboot, mboot.mbt, mboot.bin

    const fs::path iso = Write("again.iso");
    EXPECT_EQ(Extract(iso, "/MBOOT/0.BIN"), "replacement");
    // Before the second run this text was in 0.BIN, so it shows that the source was read before
    // the replacement.
    EXPECT_EQ(Extract(iso, "/MBOOT/1.BIN"), "first image");
    EXPECT_EQ(Extract(iso, "/MBOOT/2.BIN"), "third image");
}

// Each stage swaps the last entry for another cause of failure, or drops it, and then compares the
// root's child count and the boot state with those before Apply. The model and the image carry
// over from stage to stage, so their order matters.
TEST_F(MultiBootApply, FailuresChangeNothing) {
    CorvinMultiBootImage model;
    Add(model, kBootItemReboot, 'R', "reboot");
    Add(model, kBootItemImage, 'A', "a", dir_ / "one.img");
    // Has neither a path nor a node. The valid image in entry 1 comes first, so a failure here
    // must not leave that one behind in the tree.
    Add(model, kBootItemImage, 'N', "no source");
    const int before = image_.Root()->children.Count();
    MultiBootApplyResult result = ApplyMultiBootToImage(model, image_, work_.c_str());
    EXPECT_EQ(result.code, kErrOpenFile);
    // Entries count from zero, so 2 is the third one.
    EXPECT_EQ(result.entry, 2);
    EXPECT_EQ(image_.Root()->children.Count(), before);
    EXPECT_FALSE(image_.IsBootable());

    // A project file may hold an entry the menu could not start (600 KiB,
    // no floppy's size): it is refused by name, before anything changes.
    model.Items.pop_back();
    const fs::path large = dir_ / "large.img";
    testsupport::WriteFileBytes(large, std::vector<uint8_t>(600 * 1024, 0x90));
    Add(model, kBootItemImage, 'L', "large", large);
    result = ApplyMultiBootToImage(model, image_, work_.c_str());
    EXPECT_EQ(result.code, kErrBootItemCannotStart);
    EXPECT_EQ(result.entry, 2);
    EXPECT_EQ(image_.Root()->children.Count(), before);
    EXPECT_FALSE(image_.IsBootable());

    // A root file "mboot" stands where the images' folder belongs.
    model.Items.pop_back();
    const fs::path blocker = dir_ / "mboot";
    testsupport::WriteTextFile(blocker, "x");
    // The test itself adds this node, which is why the count expected below is before + 1.
    ASSERT_EQ(image_.Root()->AddHostPath(blocker.c_str(), nullptr), 0);
    result = ApplyMultiBootToImage(model, image_, work_.c_str());
    EXPECT_EQ(result.code, kErrMultiBootFolder);
    EXPECT_EQ(image_.Root()->children.Count(), before + 1);
    EXPECT_FALSE(image_.IsBootable());

    // Without image entries the folder is not needed.
    model.Items.pop_back();
    // Only the reboot entry is left, and the file "mboot" is still in the root, yet Apply
    // succeeds.
    EXPECT_EQ(ApplyMultiBootToImage(model, image_, work_.c_str()).code, 0);
    EXPECT_TRUE(image_.IsBootable());
}

// Returns 1 for success and 0 for failure, the reverse of Apply and SaveToFile, where 0 means
// success.
TEST(DriverResource, WritesTheTwoProgramsOnly) {
    testsupport::ScratchDir dir;
    EXPECT_EQ(ExtractDriverResource((dir / "l").c_str(), nullptr, 140), 1);
    EXPECT_EQ(fs::file_size(dir / "l"), 2048u);
    EXPECT_EQ(ExtractDriverResource((dir / "m").c_str(), nullptr, 141), 1);
    EXPECT_GT(fs::file_size(dir / "m"), 0u);
    EXPECT_EQ(ExtractDriverResource((dir / "x").c_str(), nullptr, 142), 0);
    // An unknown number must not leave an empty file behind.
    EXPECT_FALSE(fs::exists(dir / "x"));
    // A valid number fails as well when the target's parent folder does not exist.
    EXPECT_EQ(ExtractDriverResource((dir / "none" / "l").c_str(), nullptr, 140), 0);
}

}  // namespace
