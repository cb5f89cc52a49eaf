/*
 * Checks the control object that holds one disc image document, from creating an image through
 * sector accounting, dates and node paths to reading and tear-down. Most tests work on an image
 * that NewImage builds in memory; the read test attaches a real ISO file made by xorriso and
 * compares sectors with the file's bytes. Image operations need NewImage first, and sector reads
 * also need an open image file. The last test changes the process-wide g_Preferences and puts it
 * back, since other tests in the same process share it.
 */
#include "imagemodel/quarnell_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "containers/corvin_file.h"
#include "byteio/engine_error.h"
#include "imagemodel/node_file.h"
#include "imagemodel/preferences.h"
#include "imagemodel/node_tree.h"
#include "platform/clock.h"
#include "platform/text_codec.h"
#include "tests/support/fixtures.h"

namespace {

// Returns the slot's text up to its first zero byte. The length is bounded by the slot size, so a
// slot without a zero cannot make the read run into the next one.
std::string SlotText(const uint8_t* record, int slot) {
    const VolumeTextSlot& s = kVolumeTextSlots[slot];
    return std::string(reinterpret_cast<const char*>(record + s.recordOffset),
                       strnlen(reinterpret_cast<const char*>(record + s.recordOffset), size_t(s.size)));
}

TEST(QuarnellControl, NewImageDefaults) {
    QuarnellControl control;
    EXPECT_FALSE(control.HasImage());
    // The clock is read on both sides of NewImage because the minute may change during the call;
    // the label may match either reading.
    const int64_t before = platform::CurrentUnixTime();
    ASSERT_EQ(control.NewImage(), kErrSuccess);
    const int64_t after = platform::CurrentUnixTime();

    ASSERT_TRUE(control.HasImage());
    EXPECT_EQ(control.sectorSize, 2048u);
    // The mask is the sector size less one. As 2048 is a power of two, masking with 2047 gives the
    // offset inside a sector.
    EXPECT_EQ(control.sectorMask, 2047u);
    EXPECT_EQ(control.jolietOn, 1u);
    EXPECT_EQ(control.jolietWanted, 1u);
    EXPECT_TRUE(control.iso9660On);
    EXPECT_FALSE(control.modified);
    EXPECT_TRUE(control.IsNewDocument());
    // System area and descriptors, plus the root's sector and its folder sector.
    EXPECT_EQ(control.imageSectors, 22u);
    // The two counts differ on purpose of the check: imageSectors already includes six sectors
    // that memMgr has not marked as used.
    EXPECT_EQ(control.memMgr.UsedSectors(), 16u);
    uint32_t usedEnd = 0;
    control.memMgr.GetUsedEnd(&usedEnd);
    EXPECT_EQ(usedEnd, 16u);

    // The label is the UTC date and time of creation, and names the root.
    const std::string label = control.volumeLabel;
    ASSERT_TRUE(std::regex_match(label, std::regex(R"(\d{8}_\d{4})"))) << label;
    auto stamp = [](int64_t t) {
        platform::UtcTime u = platform::UnixTimeToUtc(t);
        char text[32];
        std::snprintf(text, sizeof(text), "%d%02d%02d_%02d%02d", u.year, u.month, u.day, u.hour, u.minute);
        return std::string(text);
    };
    EXPECT_TRUE(label == stamp(before) || label == stamp(after)) << label;
    EXPECT_STREQ(control.root->name.Text(), control.volumeLabel);
    EXPECT_EQ(control.root->parent, nullptr);
    EXPECT_TRUE(control.root->isoFlags & kIsoDirectory);
    EXPECT_EQ(control.root->size, 2048u);
    // The record counts years from 1900, so 2030 is held as 130.
    EXPECT_EQ(control.root->date.year + 1900, platform::UnixTimeToUtc(after).year);

    // Descriptor texts: the label as volume and volume-set identifier, the
    // product line as publisher and data preparer; the Joliet set in UCS-2.
    EXPECT_EQ(SlotText(control.pvdTexts, 0), label);
    // Slot 2 is padded with spaces after the label, so only its front is compared.
    EXPECT_EQ(SlotText(control.pvdTexts, 2).substr(0, label.size()), label);
    EXPECT_FALSE(SlotText(control.pvdTexts, 3).empty());
    EXPECT_EQ(SlotText(control.pvdTexts, 3), SlotText(control.pvdTexts, kDataPreparerSlot));
    // Two bytes per character, high byte first: the digit 2 becomes 00 32. The 13-character label
    // therefore takes 26 bytes at the start of the Joliet texts.
    const std::string ucs2 = platform::Utf8ToUtf16BeBytes(label);
    EXPECT_EQ(std::memcmp(control.jolietTexts, ucs2.data(), ucs2.size()), 0);
    // Every slot keeps its two closing bytes zero, and the last byte of each
    // field of a new image is cleared (data preparer excepted).
    for (int slot = 0; slot < 9; ++slot) {
        // Two lengths matter here: size is the whole slot with its closing zeros, while fieldWidth
        // is the part used by the descriptor field.
        const VolumeTextSlot& s = kVolumeTextSlots[slot];
        EXPECT_EQ(control.pvdTexts[s.recordOffset + s.size - 1], 0) << slot;
        EXPECT_EQ(control.pvdTexts[s.recordOffset + s.size - 2], 0) << slot;
        if (slot == 2) {
            EXPECT_EQ(control.pvdTexts[s.recordOffset + s.fieldWidth - 1], 0);
            // The space just before the cleared byte shows that the padding reaches the end of the
            // field and that only its last byte was zeroed.
            EXPECT_EQ(control.pvdTexts[s.recordOffset + s.fieldWidth - 2], ' ');
        }
    }
}

TEST(QuarnellControl, NewImageReplacesHeldImageAndCloseResets) {
    QuarnellControl control;
    ASSERT_EQ(control.NewImage(), kErrSuccess);
    QuarnellNodeTree* folder = nullptr;
    // The folder and the ISO level are marks on the first image; the second NewImage must remove
    // both. The folder pointer belongs to that first tree and is not used again.
    ASSERT_EQ(control.root->AddNewFolder(&folder, "a"), kErrSuccess);
    control.isoLevel = 2;
    ASSERT_EQ(control.NewImage(), kErrSuccess);
    EXPECT_EQ(control.root->children.Count(), 0);
    EXPECT_EQ(control.isoLevel, 0u);
    EXPECT_EQ(control.imageSectors, 22u);
    EXPECT_EQ(control.CloseImage(), kErrSuccess);
    EXPECT_FALSE(control.HasImage());
    // A closed control does not go to zero throughout: imageSectors returns to 16, while the
    // memory manager reports nothing used.
    EXPECT_EQ(control.imageSectors, 16u);
    EXPECT_EQ(control.memMgr.UsedSectors(), 0u);
    EXPECT_EQ(control.jolietOn, 0u);
}

TEST(QuarnellControl, ImageSizeBookkeeping) {
    struct Case {
        // Byte counts are rounded away from zero to whole sectors: 2049 adds two, and -1 takes one
        // away. -204800 is exactly 100 sectors and leaves 0; one byte more would need 101, so the
        // call is refused and the count stays at 100.
        int64_t bytes;
        int result;
        uint32_t sectors;
    } cases[] = {
        {1, kErrSuccess, 101},   {-1, kErrSuccess, 99},    {2048, kErrSuccess, 101},
        {2049, kErrSuccess, 102}, {0, kErrSuccess, 100},   {-204800, kErrSuccess, 0},
        {-204801, kErrNoImageSpace, 100}, {int64_t(1) << 50, kErrNoImageSpace, 100},
    };
    for (const Case& c : cases) {
        QuarnellControl control;
        control.imageSectors = 100;
        EXPECT_EQ(control.AddUsedBytes(c.bytes), c.result) << c.bytes;
        EXPECT_EQ(control.imageSectors, c.sectors) << c.bytes;
    }
    QuarnellControl control;
    control.imageSectors = 16;
    // Starting from 16, this lands exactly on the capacity, which is still allowed. The next
    // single sector is refused and must leave the count unchanged.
    EXPECT_EQ(control.AddUsedSectors(int32_t(QuarnellMemMgr::kImageCapacity - 16)), kErrSuccess);
    EXPECT_EQ(control.imageSectors, QuarnellMemMgr::kImageCapacity);
    EXPECT_EQ(control.AddUsedSectors(1), kErrNoImageSpace);
    EXPECT_EQ(control.imageSectors, QuarnellMemMgr::kImageCapacity);
}

TEST(QuarnellControl, DateRecordConversions) {
    uint64_t fileTime = 0;
    ASSERT_EQ(QuarnellControl::DateRecordToFileTime(DateRecord{130, 6, 15, 12, 30, 45}, &fileTime), 0);
    platform::UtcTime utc = platform::UnixTimeToUtc(platform::FileTimeToUnixTime(fileTime));
    EXPECT_EQ(utc.year, 2030);
    EXPECT_EQ(utc.month, 6);
    EXPECT_EQ(utc.second, 45);
    // A date record has no fraction of a second, so the file time must be a whole number of
    // seconds.
    EXPECT_EQ(fileTime % platform::kFileTimeTicksPerSecond, 0u);

    DateRecord back;
    QuarnellControl::FileTimeToDateRecord(fileTime, &back);
    EXPECT_EQ(back, (DateRecord{130, 6, 15, 12, 30, 45}));

    // Calendar times that do not exist leave the file time untouched.
    const DateRecord invalid[] = {{0, 0, 0, 0, 0, 0}, {101, 2, 29, 0, 0, 0}, {124, 4, 31, 0, 0, 0},
                                  {124, 1, 1, 24, 0, 0}, {124, 13, 1, 0, 0, 0}};
    for (const DateRecord& date : invalid) {
        // Only the untouched output is checked, so a caller that presets the variable keeps its
        // own value for such dates.
        uint64_t kept = 12345;
        QuarnellControl::DateRecordToFileTime(date, &kept);
        EXPECT_EQ(kept, 12345u);
    }
    // 2024 is a leap year, so the day refused for 2001 must convert here.
    uint64_t leap = 0;
    QuarnellControl::DateRecordToFileTime(DateRecord{124, 2, 29, 0, 0, 0}, &leap);
    EXPECT_NE(leap, 0u);
}

TEST(QuarnellControl, SwapBytes) {
    EXPECT_EQ(QuarnellControl::SwapBytes16(0x1234), 0x3412);
    EXPECT_EQ(QuarnellControl::SwapBytes32(0x12345678u), 0x78563412u);
    // The big-endian field 01 02 03 04 05 06 07 08 read as two little-endian words.
    const uint8_t field[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Copying with memcpy avoids alignment and aliasing trouble. On a little-endian machine w0 is
    // 0x04030201; swapped it gives 0x01020304, the high half of the result, so the word that comes
    // first in the field is the first argument.
    uint32_t w0, w1;
    std::memcpy(&w0, field, 4);
    std::memcpy(&w1, field + 4, 4);
    EXPECT_EQ(QuarnellControl::SwapBytes64(w0, w1), 0x0102030405060708ull);
}

TEST(QuarnellControl, NodePaths) {
    QuarnellControl control;
    ASSERT_EQ(control.NewImage(), kErrSuccess);
    QuarnellNodeTree* folder = nullptr;
    ASSERT_EQ(control.root->AddNewFolder(&folder, "docs"), kErrSuccess);
    // The parent is given to the constructor, but AddChild is what links the node into the tree.
    // The test never deletes these nodes and relies on the tree to own them.
    auto* top = new QuarnellNodeFile(&control, control.root, "readme.txt");
    ASSERT_EQ(control.root->AddChild(top), kErrSuccess);
    auto* inner = new QuarnellNodeFile(&control, folder, "a.txt");
    ASSERT_EQ(folder->AddChild(inner), kErrSuccess);

    // The root's own name is the volume label, which paths leave out: the root is a lone
    // backslash, and its children do not get a doubled one.
    struct Case {
        const QuarnellNodeObject* node;
        const char* path;
    } cases[] = {{control.root, "\\"}, {top, "\\readme.txt"}, {folder, "\\docs"}, {inner, "\\docs\\a.txt"}};
    for (const Case& c : cases) {
        _bufferPtr<char> path;
        EXPECT_EQ(control.GetNodePath(c.node, &path), 0);
        EXPECT_STREQ(path.Text(), c.path);
    }
}

TEST(QuarnellControl, IsNewDocumentNeedsFileAndPath) {
    QuarnellControl control;
    EXPECT_TRUE(control.IsNewDocument());
    // A path alone does not end the new state; SectorsComeFromTheImageFile checks the other side,
    // with both file and path set.
    control.imagePath.SetText("/tmp/x.iso");
    EXPECT_TRUE(control.IsNewDocument());
}

TEST(QuarnellControl, DestroyInBackgroundFreesWholeDocument) {
    auto* control = new QuarnellControl;
    ASSERT_EQ(control->NewImage(), kErrSuccess);
    QuarnellNodeTree* folder = nullptr;
    for (int i = 0; i < 50; ++i) {
        // A null name is accepted repeatedly under one parent, and the inner call also passes null
        // for the result it does not need.
        ASSERT_EQ(control->root->AddNewFolder(&folder, nullptr), kErrSuccess);
        ASSERT_EQ(folder->AddNewFolder(nullptr, nullptr), kErrSuccess);
    }
    // Remove a few folders so node tear-downs are still running when the
    // document itself goes.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(control->root->RemoveChild(control->root->children[0]), kErrSuccess);
    // The control is handed over here and must not be touched afterwards. Draining the workers
    // lets the tear-down finish inside this test, so the sanitizers see its final state.
    QuarnellControl::DestroyInBackground(control);
    ProcessBackgroundWorkers().Drain();
    // Leaks or use after free are reported by the sanitizers.
}

}  // namespace

namespace {

using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

TEST(QuarnellControlRead, SectorsComeFromTheImageFile) {
    REQUIRE_TOOL("xorriso");
    ScratchDir scratch;
    testsupport::WriteTextFile(scratch / "hello.txt", "hello");
    const std::string iso = (scratch / "a.iso").string();
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -V READTEST -o " + ShellQuote(iso) + " " +
                         ShellQuote((scratch / "hello.txt").string()) + " 2>/dev/null")
                  .status,
              0);
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(iso);
    const uint32_t sectors = uint32_t(bytes.size() / 2048);

    QuarnellControl control;
    _bufferPtr<char> buffer;
    // The error tells the two missing pieces apart: without an image it is kErrNoFileOpened, and
    // with an image but no file it is kErrOpenFile.
    EXPECT_EQ(control.ReadSectors(16, 1, &buffer), kErrNoFileOpened);
    ASSERT_EQ(control.NewImage(), kErrSuccess);
    EXPECT_EQ(control.ReadSectors(16, 1, &buffer), kErrOpenFile);

    // The file object must come from new, because CloseImage deletes it.
    control.imageFile = new CorvinFile;
    ASSERT_TRUE(control.imageFile->Open(iso.c_str(), "rb"));
    control.imagePath.SetText(iso.c_str());
    EXPECT_FALSE(control.IsNewDocument());

    // In ISO 9660 the volume descriptors start at sector 16. The first has its identifier CD001 at
    // byte 1 and the volume name at byte 40, where the -V text is expected.
    ASSERT_EQ(control.ReadSectors(16, 2, &buffer), kErrSuccess);
    ASSERT_EQ(buffer.Capacity(), 4096);
    EXPECT_EQ(std::memcmp(buffer.Data(), bytes.data() + 16 * 2048, 4096), 0);
    EXPECT_EQ(std::memcmp(buffer.Data() + 1, "CD001", 5), 0);
    EXPECT_EQ(std::memcmp(buffer.Data() + 40, "READTEST", 8), 0);

    std::vector<char> into(2048 * 3);
    // The last three sectors end exactly at the end of the file, so this read is still complete.
    ASSERT_EQ(control.ReadSectorsTo(sectors - 3, 3, into.data()), kErrSuccess);
    EXPECT_EQ(std::memcmp(into.data(), bytes.data() + (sectors - 3) * 2048, into.size()), 0);
    // A read past the end is short: the buffer is kept, the answer is 5.
    EXPECT_EQ(control.ReadSectors(sectors - 1, 2, &buffer), kErrReadImageFile);
    // The capacity follows the two sectors asked for, not the single one that the file still has.
    EXPECT_EQ(buffer.Capacity(), 4096);
    // 0x100000 sectors of 2048 bytes are 2147483648 bytes, one more than a signed 32-bit integer
    // can hold.
    EXPECT_EQ(control.ReadSectors(0, 0x100000, &buffer), kErrNoMemory);

    // Closing the image closes and deletes the file.
    EXPECT_EQ(control.CloseImage(), kErrSuccess);
    EXPECT_EQ(control.imageFile, nullptr);
    EXPECT_TRUE(control.IsNewDocument());
}

TEST(QuarnellControlRead, PreferencesReachNewImages) {
    ScratchDir scratch;
    setenv("QUARNELL_CONFIG_DIR", scratch.path().c_str(), 1);
    Preferences prefs;
    SetDefaultPreferences(prefs);
    // The changed flag is written to the store only, so finding it in g_Preferences below proves
    // that InitEngineOptions loaded it.
    prefs.AllocOnce = true;
    ASSERT_EQ(SavePreferences(prefs), 0);

    VolumeIdOptions options;
    // Both values are the opposite of what is expected later, so the checks show that the call
    // overwrites them.
    options.keepPvdSerial = 0;
    options.pvdSerial = 77;
    QuarnellControl::InitEngineOptions(&options);
    EXPECT_TRUE(g_Preferences.AllocOnce);
    EXPECT_EQ(options.jolietUsesIsoTexts, 1);
    EXPECT_EQ(options.keepPvdSerial, 1);
    EXPECT_EQ(options.keepSvdSerial, 1);
    EXPECT_EQ(options.pvdSerial, 0u);

    // The control is created after the options are set up, so that the new image can pick up the
    // loaded AllocOnce.
    QuarnellControl control;
    ASSERT_EQ(control.NewImage(), kErrSuccess);
    EXPECT_TRUE(control.allocOnce);
    // Without this reset AllocOnce would stay on for later tests in the same process.
    SetDefaultPreferences(g_Preferences);
    unsetenv("QUARNELL_CONFIG_DIR");
}

}  // namespace
