// ReiserFS: empty volumes of every format mkreiserfs makes mount;
// hand-built trees list and read whole (directory items over several leaves,
// indirect items with a direct tail, holes, both key versions), and damaged
// ones end fast with what can be read.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "marlow/base/fs_text.h"
#include "tests/fuzz/memory_storage.h"
#include "tests/fuzz/reader_walk.h"
#include "tests/marlow/fs/ext2_fixtures.h"
#include "tests/marlow/fs/reiser_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace reisertest;
using ext2test::ListAll;
using ext2test::ReadWhole;

namespace {

// One row of the format table. Null options stand for the journal device line, which contains a
// scratch path and so can only be built at run time. The signature also names the image file.
struct FormatCase {
    const char* name;
    const char* options;
    const char* signature;
};

TEST(ReiserEmptyVolumes, EveryFormatMounts) {
    REQUIRE_TOOL("mkreiserfs");
    testsupport::ScratchDir dir;
    const FormatCase cases[] = {
        {"3.6", "", "ReIsEr2Fs"},
        {"3.5", "--format 3.5", "ReIsErFs"},
        {"journal device", nullptr, "ReIsEr3Fs"},
    };
    // The journal image has to exist before the loop, because the last row hands it to mkreiserfs
    // as its -j device.
    ASSERT_EQ(testsupport::RunCommand("truncate -s 40M " + testsupport::ShellQuote((dir / "journal.img").string())).status, 0);
    const std::string journal = "-j " + testsupport::ShellQuote((dir / "journal.img").string());
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = dir / (std::string(c.signature) + ".img");
        ASSERT_TRUE(MakeEmptyVolume(image, c.options != nullptr ? c.options : journal));
        const auto bytes = testsupport::ReadFileBytes(image);
        // The super block starts at 64 KiB and its signature lies 52 bytes in. A string built from
        // a bare pointer ends at the first zero byte, so the whole signature is compared and a
        // volume of another format fails here, before the mount.
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 0x10000 + 52)), c.signature);
        memstore::MemoryStorage storage(bytes);
        auto reader = MountReiser(storage);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->BlockSize(), 4096u);
        EXPECT_TRUE(ListAll(*reader).empty());
        TFileRecord root;
        EXPECT_TRUE(reader->FindPath(u"\\", root, nullptr, false));
        EXPECT_EQ(root.Node, reader->GetTree()->Root);
    }
}

TEST(ReiserCraftedTree, ListsEveryItemAndReadsFilesWhole) {
    std::vector<std::pair<std::string, std::string>> files;
    Volume v = SampleTree(&files);
    memstore::MemoryStorage storage(v.image);
    auto reader = MountReiser(storage);
    ASSERT_TRUE(reader);
    const auto all = ListAll(*reader);
    std::vector<std::string> names;
    for (const auto& [path, e] : all) names.push_back(path);
    // The whole list is compared in path order, so an extra name fails as surely as a missing one.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "big.bin", "sub", "sub/File 0", "sub/x", "tail.bin"}));
    EXPECT_EQ(all.at("sub").attributes, kAttrDirectory);
    // Equality, not a bit test: the entry must carry the deleted attribute and nothing else.
    EXPECT_EQ(all.at("sub/File 0").attributes, kAttrDeleted);
    for (const auto& [path, data] : files) {
        EXPECT_EQ(all.at(path).size, data.size()) << path;
        EXPECT_EQ(ReadWhole(*reader, path, 1000), data) << path;
    }
    // Seeking to the end leaves nothing to read.
    TFileRecord rec;
    ASSERT_TRUE(reader->FindPath(u"\\tail.bin", rec, nullptr, true));
    int32_t h = reader->OpenFile(rec, kMainData);
    // Whence 2 counts from the end, so offset 0 must land on the file's size. files[1] is the pair
    // for tail.bin.
    EXPECT_EQ(reader->SeekFile(h, 0, 2), static_cast<int64_t>(files[1].second.size()));
    EXPECT_TRUE(reader->IsEof(h));
    char buf[16];
    EXPECT_EQ(reader->ReadFile(h, buf, sizeof buf), 0u);
    reader->CloseFile(h);
    // CloseFile resets the caller's handle as well, so a closed handle cannot be mistaken for an
    // open one.
    EXPECT_EQ(h, -1);
}

// Damage cases over the sample tree, each with what must still list.
TEST(ReiserCraftedTree, DamageEndsFastWithWhatCanBeRead) {
    // damage edits a fresh sample tree, so the cases do not add up. listed is the exact expected
    // result in path order, not a minimum.
    struct Case {
        const char* name;
        std::function<void(Volume&)> damage;
        std::vector<std::string> listed;
    };
    const std::vector<Case> cases = {
        {"declared block size 3000 reads as 4096", [](Volume& v) { v.SetDeclaredBlockSize(3000); },
         {"a.txt", "big.bin", "sub", "sub/File 0", "sub/x", "tail.bin"}},
        {"child pointing up the tree",
         [](Volume& v) {
             // Block 24 is rewritten with itself as its second child. Going down that child would
             // return to 24 without end, so the walk has to give it up; sub still lists through
             // the other children.
             v.Put(24, Internal(4096, 2, {KeyV1(1, 2, 300, kV1DirEntry), KeyV2(2, 11, 0, kV2Stat), KeyV1(2, 13, 0, kV1Stat)},
                                {20, 24, 22, 23}));
         },
         {"sub", "sub/File 0", "sub/x"}},
        {"root past the block count", [](Volume& v) { v.image[0x10000 + 8] = 200; }, {}},
        {"item counts past the leaf",
         [](Volume& v) {
             // Bytes 2 and 3 of a block hold its item count, which becomes 65535. At 24 bytes a
             // header, a 4096-byte block has room for at most 169 after its 24-byte head, so the
             // count cannot bound the loop over items.
             v.image[21 * 4096 + 2] = 0xFF;
             v.image[21 * 4096 + 3] = 0xFF;
         },
         {"sub", "sub/File 0", "sub/x"}},
        {"item location past the block",
         [](Volume& v) {
             // Skips the 24-byte block head and the first 24-byte item header to reach the
             // location field, at byte 20 of the second one. It becomes 0xFFF0, or 65520, far past
             // the 4096-byte block. Only names that depend on this item go missing.
             v.image[20 * 4096 + 24 + 24 + 20] = 0xF0;
             v.image[20 * 4096 + 24 + 24 + 21] = 0xFF;
         },
         {"big.bin", "tail.bin"}},
        {"a folder entry naming its own parent",
         [](Volume& v) {
             // The entry "up" points to object (1, 2), the root folder, so following it would nest
             // sub within itself for ever. It must be dropped while its neighbour "x" stays. "File
             // 0" is gone because the new leaf replaces the old one.
             v.Put(22, Leaf(4096, {{KeyV2(2, 11, 0, kV2Stat), StatV2(0x41ED, 48)},
                                   {KeyV1(2, 11, 1, kV1DirEntry), DirItem({{1, 2, "up", 100}, {11, 20, "x", 150}}), 2}}));
         },
         {"a.txt", "big.bin", "sub", "sub/x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Volume v = SampleTree();
        c.damage(v);
        memstore::MemoryStorage storage(v.image);
        // The clock covers mounting, listing and the full walk, so a loop that ends only after a
        // very long time fails too.
        const auto start = std::chrono::steady_clock::now();
        auto reader = MountReiser(storage);
        ASSERT_TRUE(reader);
        std::vector<std::string> names;
        for (const auto& [path, e] : ListAll(*reader)) names.push_back(path);
        EXPECT_EQ(names, c.listed);
        fuzzentry::WalkStats stats;
        EXPECT_TRUE(fuzzentry::WalkReader(*reader, u"\\/", [](auto&&...) { return true; }, stats));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

// An unreadable data block ends the read short; a read error is never zeros.
TEST(ReiserCraftedTree, UnreadableBlockEndsTheReadShort) {
    Volume v = SampleTree();
    memstore::MemoryStorage storage(v.image);
    auto reader = MountReiser(storage);
    ASSERT_TRUE(reader);
    // Failing takes 512-byte sector numbers, eight to a 4096-byte block, so block 34 starts at
    // sector 272. It is set after the mount, which therefore succeeds; the three blocks before it
    // give the expected 12288 bytes.
    storage.Failing.insert(34 * 8);  // the fourth block of big.bin
    EXPECT_EQ(ReadWhole(*reader, "big.bin").size(), 3u * 4096);
}

TEST(ReiserKeys, VersionsAndTypes) {
    struct Case {
        Bytes key;
        uint64_t offset;
        uint32_t type;
    };
    // Version 2 packs a 60-bit offset and a 4-bit type into one 64-bit word, while version 1 has a
    // 32-bit offset and a 32-bit uniqueness. The offset 1 << 40 fits only version 2. A version 2
    // stat key has type 0, so its upper half reads as uniqueness 0, which is a stat item in
    // version 1 as well.
    const Case cases[] = {
        {KeyV2(1, 2, 77, kV2DirEntry), 77, reiserfs::kTypeDirEntry},
        {KeyV2(1, 2, 1ull << 40, kV2Indirect), 1ull << 40, reiserfs::kTypeIndirect},
        {KeyV2(1, 2, 5, kV2Direct), 5, reiserfs::kTypeDirect},
        {KeyV2(1, 2, 5, kV2Stat), 5, reiserfs::kTypeStat},  // top bits 0: read as version 1
        {KeyV1(1, 2, 9, kV1DirEntry), 9, reiserfs::kTypeDirEntry},
        {KeyV1(1, 2, 9, kV1Indirect), 9, reiserfs::kTypeIndirect},
        {KeyV1(1, 2, 9, kV1Direct), 9, reiserfs::kTypeDirect},
        {KeyV1(1, 2, 9, 1234), 9, reiserfs::kTypeStat},  // an unknown uniqueness
    };
    for (const Case& c : cases) {
        const reiserfs::Key k = reiserfs::ParseKey(c.key.data());
        EXPECT_EQ(k.DirId, 1u);
        EXPECT_EQ(k.ObjectId, 2u);
        EXPECT_EQ(k.Offset, c.offset);
        EXPECT_EQ(k.Type, c.type);
    }
}

}  // namespace
