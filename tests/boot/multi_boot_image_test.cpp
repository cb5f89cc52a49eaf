// The multi-boot project file: its exact bytes, what survives a round trip,
// the 20 MiB limit, and files that are not what they claim.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "boot/multi_boot_image.h"
#include "byteio/engine_error.h"
#include "tests/boot/multi_boot_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using mbitest::Add;
using mbitest::Bytes;

namespace {

// Saves menus to disk, compares or damages the bytes, and loads them back to check the result.
// Fill builds the common model, SaveToFile packs the host images into the project file,
// LoadFromFile reads the sections back, and Block then fetches an image's bytes through
// ReadDataBlock. The expected file is put together by Entry and Bytes without the engine, so a
// change in layout shows as a byte difference. SetUp has to write the two small images before a
// save, because Add stores only their paths.
class MultiBootFile : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::WriteTextFile(dir_ / "one.img", "ABC");
        testsupport::WriteTextFile(dir_ / "two.img", "WXYZ");
    }
    // Kinds 3, 0, 1, 0 with two header lines, one help line, a 7-second
    // timeout and the reboot entry as default.
    void Fill(CorvinMultiBootImage& model) {
        model.HeaderLines = {"H1", ""};
        model.HelpLines = {"?"};
        model.HasHelp = 1;
        model.TimeoutSeconds = 7;
        // The default is a raw pointer to an item that Items owns through unique_ptr, so the later
        // Add calls can grow the vector without leaving it dangling.
        model.DefaultItem = Add(model, kBootItemReboot, 'R', "reboot");
        Add(model, kBootItemImage, 'L', "linux", dir_ / "one.img");
        Add(model, kBootItemDrive, '2', "disk", {}, 0x81);
        Add(model, kBootItemImage, 0x70, "dos", dir_ / "two.img");
    }
    // A failed read and an empty block both come back as an empty string, so a caller that expects
    // an error has to pass code.
    std::string Block(const CorvinMultiBootImage& model, int32_t index, int* code = nullptr) {
        _bufferPtr<char> data;
        uint32_t length = 0;
        const int rc = model.ReadDataBlock(index, data, length);
        if (code) *code = rc;
        // The length is passed explicitly because a block may hold zero bytes, as the zero-filled
        // 20 MiB image does.
        return rc ? std::string() : std::string(data.Data(), length);
    }
    testsupport::ScratchDir dir_;
};

void Entry(Bytes& b, uint8_t isDefault, uint8_t drive, uint32_t index, uint32_t kind, uint16_t key,
           const std::string& text) {
    // The leading size leaves out its own four bytes and counts the 16 bytes of fixed fields (1 +
    // 1 + 4 + 4 + 2 + 4) plus the text. For "linux" it is 21, and the whole entry takes 25 bytes.
    b.U32(uint32_t(text.size() + 16)).U8(isDefault).U8(drive).U32(index).U32(kind).U16(key);
    b.U32(uint32_t(text.size())).Text(text);
}

TEST_F(MultiBootFile, BytesFollowTheLayout) {
    CorvinMultiBootImage model;
    Fill(model);
    ASSERT_EQ(model.SaveToFile((dir_ / "m.mbi").c_str()), 0);

    Bytes b;
    b.Text("Quarnell Mulit-Boot Image");
    // The signature is 25 characters long; zeros fill it up to 32, where the version word starts.
    b.data.resize(32, 0);
    // The four zeros hold the places of the section offsets, patched in below once each section's
    // start is known. Fill does not set TimeoutEnabled, so the 1 before the 7 seconds is the
    // model's own default.
    b.U32(0x4015F).U32(0).U32(0).U32(0).U32(0).U32(1).U32(7);
    const size_t header = b.Size();
    b.U32(2).U32(2).Text("H1").U32(0);
    const size_t help = b.Size();
    b.U32(1).U32(1).Text("?");
    const size_t entries = b.Size();
    b.U32(4);
    // An entry without an image carries index 0xFFFFFFFF. Image entries are numbered among
    // themselves, so "linux" gets 0 and "dos" gets 1 although they stand second and fourth.
    Entry(b, 1, 0, 0xFFFFFFFF, 3, 'R', "reboot");
    Entry(b, 0, 0, 0, 0, 'L', "linux");
    Entry(b, 0, 0x81, 0xFFFFFFFF, 1, '2', "disk");
    Entry(b, 0, 0, 1, 0, 0x70, "dos");
    const size_t data = b.Size();
    b.U32(2).U32(0).U32(0);
    const size_t first = b.Size();
    b.U32(3).Text("ABC");
    const size_t second = b.Size();
    b.U32(4).Text("WXYZ");
    // Offsets count from the start of the file: header lines at 60, help at 74, entries at 83,
    // data at 185.
    b.Put32(36, uint32_t(header)).Put32(40, uint32_t(help)).Put32(44, uint32_t(entries)).Put32(48, uint32_t(data));
    // The block offsets are absolute too, not relative to the data section: 197 for "ABC" and 204
    // for "WXYZ", each pointing at the block's length word.
    b.Put32(data + 4, uint32_t(first)).Put32(data + 8, uint32_t(second));
    EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "m.mbi"), b.data);
}

TEST_F(MultiBootFile, RoundTripGivesImageEntriesTheirBlocks) {
    CorvinMultiBootImage saved, loaded;
    Fill(saved);
    const fs::path file = dir_ / "m.mbi";
    ASSERT_EQ(saved.SaveToFile(file.c_str()), 0);
    ASSERT_EQ(loaded.LoadFromFile(file.c_str()), 0);
    EXPECT_EQ(loaded.MbiPath, file.string());
    EXPECT_EQ(loaded.HeaderLines, saved.HeaderLines);
    EXPECT_EQ(loaded.HelpLines, saved.HelpLines);
    EXPECT_EQ(loaded.HasHelp, 1);
    EXPECT_EQ(loaded.TimeoutSeconds, 7);
    ASSERT_EQ(loaded.Items.size(), 4u);
    const int32_t indices[] = {-1, 0, -1, 1};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(loaded.Items[i]->DataIndex, indices[i]) << i;
        EXPECT_EQ(loaded.Items[i]->Kind, saved.Items[i]->Kind) << i;
        EXPECT_EQ(loaded.Items[i]->HotKey, saved.Items[i]->HotKey) << i;
        EXPECT_STREQ(loaded.Items[i]->Description.Text(), saved.Items[i]->Description.Text());
        // A loaded entry takes its image from the project file, so the host path no longer counts.
        EXPECT_EQ(loaded.Items[i]->FromHostFile, 0);
    }
    EXPECT_EQ(loaded.Items[2]->DriveNumber, 0x81);
    EXPECT_EQ(loaded.DefaultItem, loaded.Items[0].get());
    EXPECT_EQ(Block(loaded, 0), "ABC");
    EXPECT_EQ(Block(loaded, 1), "WXYZ");
    int code = 0;
    // Two blocks were saved, so 2 is the first index out of range.
    Block(loaded, 2, &code);
    EXPECT_EQ(code, kErrMbiBlockIndex);

    // An empty menu: both counts 0, no default.
    CorvinMultiBootImage empty;
    ASSERT_EQ(empty.SaveToFile((dir_ / "e.mbi").c_str()), 0);
    // This load goes into the model that still holds four entries, which shows that loading
    // replaces the old contents instead of adding to them.
    ASSERT_EQ(loaded.LoadFromFile((dir_ / "e.mbi").c_str()), 0);
    EXPECT_TRUE(loaded.Items.empty());
    EXPECT_EQ(loaded.DefaultItem, nullptr);
    EXPECT_EQ(loaded.HasHelp, 0);
}

TEST_F(MultiBootFile, SavedFromAToBAndOverAKeepsTheBlocks) {
    CorvinMultiBootImage model;
    Fill(model);
    const fs::path a = dir_ / "a.mbi", b = dir_ / "b.mbi";
    ASSERT_EQ(model.SaveToFile(a.c_str()), 0);
    CorvinMultiBootImage fromA;
    ASSERT_EQ(fromA.LoadFromFile(a.c_str()), 0);
    fs::remove(dir_ / "one.img");  // the blocks now exist only in A
    ASSERT_EQ(fromA.SaveToFile(b.c_str()), 0);
    EXPECT_EQ(testsupport::ReadFileBytes(b), testsupport::ReadFileBytes(a));
    // The target is now also the file the blocks were loaded from, so its old contents must not be
    // lost before they have been copied.
    ASSERT_EQ(fromA.SaveToFile(a.c_str()), 0);
    EXPECT_EQ(testsupport::ReadFileBytes(a), testsupport::ReadFileBytes(b));

    // A save that fails leaves the target as it was, and no stray file.
    Add(fromA, kBootItemImage, 'M', "missing", dir_ / "none.img");
    EXPECT_EQ(fromA.SaveToFile(a.c_str()), kErrOpenFile);
    EXPECT_EQ(testsupport::ReadFileBytes(a), testsupport::ReadFileBytes(b));
    // The entry with the missing image is still in the model, yet the code is kErrMbiCreate: the
    // output file is tried before the host images are opened.
    EXPECT_EQ(fromA.SaveToFile((dir_ / "no" / "x.mbi").c_str()), kErrMbiCreate);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a.mbi", "b.mbi", "two.img"}));
}

TEST_F(MultiBootFile, TwentyMebibytesIsTheLargestBlock) {
    const fs::path big = dir_ / "big.img";
    testsupport::WriteTextFile(big, "");
    // 0x1400000 is 20 * 1,048,576 bytes. Resizing an empty file gives that size without building
    // the data in memory.
    fs::resize_file(big, 0x1400000);
    CorvinMultiBootImage model;
    Add(model, kBootItemImage, 'A', "big", big);
    ASSERT_EQ(model.SaveToFile((dir_ / "ok.mbi").c_str()), 0);
    CorvinMultiBootImage loaded;
    ASSERT_EQ(loaded.LoadFromFile((dir_ / "ok.mbi").c_str()), 0);
    EXPECT_EQ(Block(loaded, 0).size(), 0x1400000u);

    // The same model is saved again with the file one byte longer, so the size has to be taken at
    // save time and not when the entry was added.
    fs::resize_file(big, 0x1400001);
    EXPECT_EQ(model.SaveToFile((dir_ / "no.mbi").c_str()), kErrFileTooLarge);
    EXPECT_FALSE(fs::exists(dir_ / "no.mbi"));
}

TEST_F(MultiBootFile, HeaderChecks) {
    CorvinMultiBootImage model;
    Fill(model);
    const fs::path file = dir_ / "m.mbi";
    ASSERT_EQ(model.SaveToFile(file.c_str()), 0);
    const auto good = testsupport::ReadFileBytes(file);
    struct Case {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        int code;
        uint8_t timeoutEnabled;
    };
    // Each case overwrites bytes in place, so the file keeps its length and only the patched field
    // differs. The newer version reads as 0x40160, one above the 0x4015F that is written; older
    // ones load. Any non-zero timeout word, such as 5, loads as 1.
    const Case cases[] = {
        {"signature in another case", 0, {'q'}, kErrMbiFormat, 0},
        {"newer version", 32, {0x60, 0x01, 0x04, 0x00}, kErrMbiFormat, 0},
        {"older version", 32, {0x00, 0x00, 0x04, 0x00}, 0, 1},
        {"timeout word 5", 52, {5, 0, 0, 0}, 0, 1},
        {"timeout off", 52, {0, 0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + long(c.at));
        testsupport::WriteFileBytes(file, bytes);
        CorvinMultiBootImage loaded;
        EXPECT_EQ(loaded.LoadFromFile(file.c_str()), c.code) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(loaded.TimeoutEnabled, c.timeoutEnabled) << c.what;
        }
    }
    CorvinMultiBootImage loaded;
    EXPECT_EQ(loaded.LoadFromFile((dir_ / "none.mbi").c_str()), kErrOpenFile);
}

TEST_F(MultiBootFile, HostileFilesGive34AndLeaveTheModelAlone) {
    CorvinMultiBootImage model;
    Fill(model);
    const fs::path file = dir_ / "m.mbi";
    ASSERT_EQ(model.SaveToFile(file.c_str()), 0);
    const auto good = testsupport::ReadFileBytes(file);
    // The top byte is cast before the shift because shifting an int by 24 could reach its sign
    // bit.
    const uint32_t data = good[48] | good[49] << 8 | good[50] << 16 | uint32_t(good[51]) << 24;

    CorvinMultiBootImage kept;
    kept.ResetToDefault();
    // Every cut before the data section ends the sections early.
    for (size_t cut = 0; cut < data; ++cut) {
        testsupport::WriteFileBytes(file, std::vector<uint8_t>(good.begin(), good.begin() + long(cut)));
        ASSERT_EQ(kept.LoadFromFile(file.c_str()), kErrMbiFormat) << cut;
    }
    // ResetToDefault gave the three header lines; they are still there after every failed load, so
    // a load must not touch the model until the file has been accepted.
    EXPECT_EQ(kept.HeaderLines.size(), 3u);
    EXPECT_TRUE(kept.MbiPath.empty());

    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    };
    // Header lines start right after the fixed 60-byte header. Two bytes are enough for the other
    // offsets because this file is only 212 bytes long.
    const uint32_t lines = 60, entries = good[44] | good[45] << 8;
    const uint32_t firstBlock = good[data + 4] | good[data + 5] << 8;
    // Offsets follow the layout: lines + 4 is the first line's length, and entries + 4 + 16 is the
    // first description's length, behind the count and 16 bytes of the entry. The block length of
    // 100 fails because only 11 bytes follow it.
    const Case cases[] = {
        {"line count past the file", lines, 0x40000000},
        {"line longer than 64 KiB", lines + 4, 65537},
        {"entry count past the file", entries, 1000000},
        {"description length past the file", entries + 4 + 16, 0x7FFFFFFF},
        {"block longer than 20 MiB", firstBlock, 0x1400001},
        {"block past the end", firstBlock, 100},
        {"block offset past the end", data + 4, 0xFFFFFF00},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        for (int i = 0; i < 4; ++i) bytes[c.at + size_t(i)] = uint8_t(c.value >> (8 * i));
        testsupport::WriteFileBytes(file, bytes);
        CorvinMultiBootImage loaded;
        int code = loaded.LoadFromFile(file.c_str());
        // A damaged block may be noticed by the load or only when the block is read; either is
        // accepted as long as the code is kErrMbiFormat.
        if (code == 0) Block(loaded, 0, &code);
        EXPECT_EQ(code, kErrMbiFormat) << c.what;
    }
}

TEST_F(MultiBootFile, LongDescriptionIsCutAndTheNextEntryStaysInStep) {
    Bytes b;
    b.Text("Quarnell Mulit-Boot Image");
    b.data.resize(32, 0);
    // With no header or help lines, each of those sections is just a zero count, which puts them
    // at 60 and 64 and the entries at 68.
    b.U32(0x4015F).U32(60).U32(64).U32(68).U32(0).U32(1).U32(20);
    b.U32(0).U32(0).U32(2);
    Entry(b, 0, 0, 0xFFFFFFFF, 3, 'A', std::string(2000, 'x'));
    Entry(b, 1, 0x80, 0xFFFFFFFF, 1, 'B', "next");
    // The data offset is known only after both entries are written, so it is patched in here; the
    // section itself is a zero block count.
    b.Put32(48, uint32_t(b.Size()));
    b.U32(0);
    testsupport::WriteFileBytes(dir_ / "long.mbi", b.data);
    CorvinMultiBootImage loaded;
    ASSERT_EQ(loaded.LoadFromFile((dir_ / "long.mbi").c_str()), 0);
    ASSERT_EQ(loaded.Items.size(), 2u);
    // Only 1,023 of the 2,000 characters are kept, but the reader still has to move past all
    // 2,000, or the second entry would be read from the middle of the x's.
    EXPECT_EQ(std::string(loaded.Items[0]->Description.Text()), std::string(1023, 'x'));
    EXPECT_STREQ(loaded.Items[1]->Description.Text(), "next");
    EXPECT_EQ(loaded.Items[1]->DriveNumber, 0x80);
    EXPECT_EQ(loaded.DefaultItem, loaded.Items[1].get());
}

}  // namespace
