// The HFS reader on damaged volumes: B-trees whose index nodes point at
// themselves, leaf chains that loop, counts and offsets past their nodes,
// records whose parent is gone and extents of files the catalog lost, and
// unreadable sectors. Each ends fast and keeps what can be read.
#include <gtest/gtest.h>

#include <chrono>

#include "marlow/fs/hfs/hfs_btree.h"
#include "marlow/storage/hfs_layout.h"
#include "tests/fuzz/memory_storage.h"
#include "tests/marlow/fs/ext2_fixtures.h"
#include "tests/marlow/fs/hfs_fixtures.h"

namespace fs = std::filesystem;
using namespace hfstest;
using ext2test::ListAll;
using ext2test::ReadWhole;
using testsupport::ShellQuote;

namespace {

// Builds B-trees byte by byte and whole volumes with hfsutils, damages chosen fields, and checks
// what the reader still returns. The HfsBTree tests fill a TreeFile with hand-made records and
// pass its Reader() to a catalog or extents reader, with no volume involved. The DamagedHfs tests
// change bytes_, an in-memory copy of a real image, and only then mount it, so an edit has to come
// before Mount. The last test writes little more than a signature and a block size to see which
// headers mount.
constexpr uint32_t kNode = 4096;

// Stores the high byte first, as HFS does on disk: 0x0100 becomes the bytes 01 00. There is no
// bounds check, so the caller keeps at + 1 inside the vector.
void PutBe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    PutBe16(b, at, static_cast<uint16_t>(v >> 16));
    PutBe16(b, at + 2, static_cast<uint16_t>(v));
}

// A B-tree file of HFS+ nodes: node 0 the header, the rest given as
// (kind, forward link, records).
struct TreeFile {
    std::vector<uint8_t> bytes;
    // Every node starts as zeros, so fields that are not set here, such as backward links, read as
    // 0. The count in nodes includes the header node, which makes the highest number that Node()
    // can take nodes - 1.
    TreeFile(uint32_t root, uint32_t firstLeaf, uint32_t nodes) : bytes(size_t{kNode} * nodes, 0) {
        // The 16-bit write covers two one-byte fields: kind 1 at offset 8 and height 0 at offset
        // 9.
        PutBe16(bytes, 8, 0x0100);  // header node
        PutBe32(bytes, hfs::kHdrRoot, root);
        PutBe32(bytes, hfs::kHdrFirstLeaf, firstLeaf);
        PutBe16(bytes, hfs::kHdrNodeSize, kNode);
        PutBe32(bytes, hfs::kHdrTotalNodes, nodes);
    }
    // Lays the records end to end from byte 14, just after the node descriptor, and writes their
    // offsets backwards from the node's end. The first offset, 14, goes to byte 4094 of the node
    // and the second to byte 4092. The caller keeps records and offsets together within 4096
    // bytes. Neither links nor child numbers are checked, which lets a test point them anywhere.
    void Node(uint32_t n, uint8_t kind, uint32_t forward, const std::vector<std::vector<uint8_t>>& records) {
        const size_t base = size_t{n} * kNode;
        PutBe32(bytes, base, forward);
        bytes[base + 8] = kind;
        PutBe16(bytes, base + 10, static_cast<uint16_t>(records.size()));
        size_t at = 14;
        for (size_t i = 0; i < records.size(); ++i) {
            std::copy(records[i].begin(), records[i].end(), bytes.begin() + static_cast<ptrdiff_t>(base + at));
            PutBe16(bytes, base + kNode - 2 * (i + 1), static_cast<uint16_t>(at));
            at += records[i].size();
        }
        // A B-tree node has one more offset than it has records; the extra one marks where free
        // space begins and so also bounds the last record.
        PutBe16(bytes, base + kNode - 2 * (records.size() + 1), static_cast<uint16_t>(at));
    }
    // The function returned holds a pointer to this TreeFile, so the tree must outlive its
    // readers, and bytes changed later are seen by the next read. A read that would pass the end
    // fails as a whole and copies nothing.
    hfs::ForkBytes Reader() {
        return [this](uint64_t offset, uint8_t* out, uint32_t count) {
            if (offset + count > bytes.size()) return false;
            std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(offset), count, out);
            return true;
        };
    }
};

// Twelve bytes: the key length, 6, which counts the parent ID and name length but not itself, then
// those two fields as zeros, then the child's node number at offset 8.
std::vector<uint8_t> IndexRecord(uint32_t child) {
    std::vector<uint8_t> r(6 + 2 + 4, 0);
    PutBe16(r, 0, 6);  // key: parent 0, empty name
    PutBe32(r, 8, child);
    return r;
}

// A catalog leaf record whose sizes follow from the name. For "only", four UTF-16 units, the key
// length is 6 + 8 = 14 and the folder data start at byte 16. Folder fields other than the type and
// the ID stay zero.
std::vector<uint8_t> FolderRecord(uint32_t parent, uint32_t id, const std::u16string& name) {
    std::vector<uint8_t> r(8 + 2 * name.size() + hfs::kPlusFolderSize, 0);
    PutBe16(r, 0, static_cast<uint16_t>(6 + 2 * name.size()));
    PutBe32(r, 2, parent);
    PutBe16(r, 6, static_cast<uint16_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i) PutBe16(r, 8 + 2 * i, name[i]);
    const size_t d = 8 + 2 * name.size();
    PutBe16(r, d, hfs::kPlusFolder);
    PutBe32(r, d + hfs::kPlusRecId, id);
    return r;
}

// A 12-byte key and eight extents of 8 bytes each. The zero at byte 2 of the key selects the data
// fork; only the first extent is filled, one block long at block 100, and the rest are empty.
std::vector<uint8_t> ExtentRecord(uint32_t file, uint32_t startBlock) {
    std::vector<uint8_t> r(12 + 64, 0);
    PutBe16(r, 0, 10);
    PutBe32(r, 4, file);
    PutBe32(r, 8, startBlock);
    PutBe32(r, 12, 100);
    PutBe32(r, 16, 1);
    return r;
}

// Node 1 lists itself and node 2 twice each, and node 2 points back at both. Following every
// pointer would never end, so the count of 3 shows that nodes 1, 2 and 3 were each read a single
// time, the header not counted.
TEST(HfsBTree, SelfReferencingIndexNodesAreVisitedOnce) {
    TreeFile t(1, 3, 4);
    t.Node(1, hfs::kKindIndex, 0, {IndexRecord(1), IndexRecord(2), IndexRecord(1), IndexRecord(2)});
    t.Node(2, hfs::kKindIndex, 0, {IndexRecord(1), IndexRecord(2), IndexRecord(3)});
    t.Node(3, hfs::kKindLeaf, 0, {FolderRecord(2, 16, u"only")});
    hfs::THFSPlusCatalogReader reader(t.Reader(), false);
    ASSERT_TRUE(reader.Walk());
    EXPECT_EQ(reader.NodesRead, 3u);
    ASSERT_EQ(reader.Entries.size(), 1u);
    EXPECT_EQ(reader.Entries[0].Name, u"only");
}

// Leaf 1 links to leaf 2 and leaf 2 back to 1. Both records are kept and the walk still succeeds,
// but the loop has to be noted in Damage.
TEST(HfsBTree, LoopedLeafChainEndsWhereItComesBack) {
    TreeFile t(1, 1, 3);
    t.Node(1, hfs::kKindLeaf, 2, {ExtentRecord(20, 8)});
    t.Node(2, hfs::kKindLeaf, 1, {ExtentRecord(21, 8)});
    hfs::THFSPlusExtentsReader reader(t.Reader());
    ASSERT_TRUE(reader.Walk());
    EXPECT_EQ(reader.NodesRead, 2u);
    ASSERT_EQ(reader.Records.size(), 2u);
    EXPECT_EQ(reader.Records[1].FileId, 21u);
    EXPECT_FALSE(reader.Damage.empty());
}

// The leaf also links to node 7 of a two-node file. The second record's offset, 65520, lies far
// outside the 4096-byte node, so just "a" survives, and Walk still returns true.
TEST(HfsBTree, CountsAndOffsetsPastTheNodeAreLeftOut) {
    TreeFile t(1, 1, 2);
    t.Node(1, hfs::kKindLeaf, 7, {FolderRecord(2, 16, u"a"), FolderRecord(2, 17, u"b")});
    PutBe16(t.bytes, kNode + 10, 0xFFFF);                 // record count
    PutBe16(t.bytes, 2 * kNode - 4, 0xFFF0);              // second record's offset
    hfs::THFSPlusCatalogReader reader(t.Reader(), false);
    ASSERT_TRUE(reader.Walk());
    ASSERT_EQ(reader.Entries.size(), 1u);
    EXPECT_EQ(reader.Entries[0].Name, u"a");
    // A name length past its key, and a header that cannot be read.
    PutBe16(t.bytes, kNode + 14 + 6, 300);
    // The first record starts at byte 14 of the node and its name length 6 bytes further on. A
    // length of 300 units would need a key of 606 bytes where this one has 8, so the record is
    // dropped.
    hfs::THFSPlusCatalogReader second(t.Reader(), false);
    ASSERT_TRUE(second.Walk());
    EXPECT_TRUE(second.Entries.empty());
    // Damage inside nodes leaves Walk true with fewer entries; it returns false here because not
    // even the header node can be read.
    hfs::THFSPlusCatalogReader none([](uint64_t, uint8_t*, uint32_t) { return false; }, false);
    EXPECT_FALSE(none.Walk());
}

TEST(HfsBTree, PrivateFoldersListOnlyInDeletedMode) {
    TreeFile t(1, 1, 2);
    // The name really begins with four NUL characters, which the deleted-mode listing shows as
    // underscores.
    t.Node(1, hfs::kKindLeaf, 0, {FolderRecord(2, 16, std::u16string(4, u'\0') + u"HFS+ Private Data")});
    hfs::THFSPlusCatalogReader live(t.Reader(), false);
    live.Walk();
    EXPECT_TRUE(live.Entries.empty());
    hfs::THFSPlusCatalogReader deleted(t.Reader(), true);
    deleted.Walk();
    ASSERT_EQ(deleted.Entries.size(), 1u);
    EXPECT_EQ(deleted.Entries[0].Name, u"____HFS+ Private Data");
}

// An hfsutils volume with a fragmented file (its later extents in the
// overflow file) and a file whose catalog record names a parent that the
// volume does not hold.
class DamagedHfs : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("hformat");
        const fs::path src = dir_ / "src";
        fs::create_directories(src);
        for (int i = 1; i <= 80; ++i) testsupport::WriteTextFile(src / ("s" + std::to_string(i)), std::string(1500, 's'));
        big_ = std::string(40000, 'b');
        // The 23-byte cycle does not divide the 512-byte sector, and the pattern also shifts every
        // 4096 bytes, so pieces read in the wrong order show up. Byte 4096, for example, is 'a' +
        // 2 + 1 = 'd'.
        for (size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>('a' + i % 23 + i / 4096);
        testsupport::WriteTextFile(src / "big", big_);
        testsupport::WriteTextFile(src / "orphan", "lost");
        // The volume is filled up, then every other small file deleted, so
        // big can only go into the holes.
        const std::string img = ShellQuote(image_.string());
        // The order makes the fragments: pad takes all the space hvol reports free, and deleting
        // s1, s3 and so on to s79 then opens 40 separate holes. They held 60000 bytes in all,
        // enough for big's 40000, but no single hole is.
        ASSERT_EQ(Hfs(dir_.path(), "cd " + ShellQuote(src.string()) + " && dd if=/dev/zero of=" + img +
                                       " bs=1k count=1000 status=none && hformat " + img +
                                       " >/dev/null && hcopy -r orphan :orphan && hcopy -r $(seq -f 's%g' 1 80) : && "
                                       "free=$(hvol | sed -n 's/.*has \\([0-9]*\\) bytes free.*/\\1/p') && "
                                       "head -c $free /dev/zero >pad && hcopy -r pad :pad && hdel $(seq -f ':s%g' 1 2 80)"
                                       " && hcopy -r big :big && humount")
                      .status,
                  0);
        bytes_ = testsupport::ReadFileBytes(image_);
    }
    // The catalog leaf record of a file of the root folder.
    size_t FileRecord(const std::string& name) {
        // The bytes of an HFS catalog key after its length byte: a reserved zero, parent ID 2 (the
        // root folder), then the name with its length in front. The match therefore starts one
        // byte into the record.
        std::vector<uint8_t> pattern{0, 0, 0, 0, 2, static_cast<uint8_t>(name.size())};
        pattern.insert(pattern.end(), name.begin(), name.end());
        for (size_t at = 1; at + pattern.size() < bytes_.size(); ++at) {
            if (!std::equal(pattern.begin(), pattern.end(), bytes_.begin() + static_cast<ptrdiff_t>(at))) continue;
            const size_t record = at - 1;
            // Record data begin at the next even offset after the key. With the record at an even
            // offset, a key length of 9 puts them 10 bytes on, and one of 12 puts them 14 bytes
            // on.
            const size_t data = (record + 1 + bytes_[record] + 1) & ~size_t{1};
            // Index nodes repeat keys too, but a child node number follows them there, so the type
            // byte tells the file's own record apart.
            if (bytes_[data] == hfs::kHfsFile) return record;
        }
        ADD_FAILURE() << name;
        return 0;
    }
    // The reader works on a storage it does not own, so the fixture keeps each one until the test
    // ends. Holding them by pointer keeps their addresses fixed when a second Mount grows the
    // vector.
    std::unique_ptr<THFS> Mount(bool deletedMode) {
        storages_.push_back(std::make_unique<memstore::MemoryStorage>(bytes_));
        return MountHfs(*storages_.back(), deletedMode);
    }

    testsupport::ScratchDir dir_;
    fs::path image_ = dir_ / "hfs.img";
    std::vector<uint8_t> bytes_;
    std::string big_;
    std::vector<std::unique_ptr<memstore::MemoryStorage>> storages_;
};

TEST_F(DamagedHfs, FragmentedFileReadsThroughItsOverflowExtents) {
    auto reader = Mount(false);
    ASSERT_TRUE(reader);
    EXPECT_EQ(ReadWhole(*reader, "big", 5000), big_);
}

TEST_F(DamagedHfs, OrphansAndLostExtentsListInUnknownFiles) {
    // The orphan's parent ID names no folder; big's ID moves, so its overflow
    // extents belong to a file the catalog does not hold.
    const size_t orphan = FileRecord("orphan");
    PutBe32(bytes_, orphan + 2, 0x7777);
    const size_t big = FileRecord("big");
    const size_t bigData = (big + 1 + bytes_[big] + 1) & ~size_t{1};
    // The old ID is saved before it is overwritten, because the overflow extents still carry it
    // and the lost file is named after it.
    const uint32_t bigId = hfs::Be32(bytes_.data() + bigData + hfs::kHfsFileId);
    PutBe32(bytes_, bigData + hfs::kHfsFileId, 0x6666);

    auto live = Mount(false);
    ASSERT_TRUE(live);
    const auto shown = ListAll(*live);
    EXPECT_EQ(shown.count("orphan"), 0u);
    EXPECT_EQ(shown.count("Unknown files"), 0u);
    // Live mode hides the orphan but still has to report the damage.
    EXPECT_FALSE(live->Damage().empty());

    auto deleted = Mount(true);
    ASSERT_TRUE(deleted);
    const auto all = ListAll(*deleted);
    ASSERT_EQ(all.count("Unknown files"), 1u);
    EXPECT_EQ(all.at("Unknown files").attributes, kAttrDirectory | kAttrDeleted);
    // The orphan's own record is intact apart from its parent, so its content can still be read.
    // The lost file has extents but no catalog record to give its length, hence size 0 below.
    EXPECT_EQ(ReadWhole(*deleted, "Unknown files/orphan"), "lost");
    const std::string lost = "Unknown files/FileID_" + std::to_string(bigId);
    ASSERT_EQ(all.count(lost), 1u);
    EXPECT_EQ(all.at(lost).size, 0u);
}

TEST_F(DamagedHfs, UnreadableSectorEndsTheReadShort) {
    auto reader = Mount(false);
    ASSERT_TRUE(reader);
    TFileRecord rec;
    ASSERT_TRUE(reader->FindPath(u"\\big", rec, nullptr, true));
    const int64_t first = reader->GetFileFirstSector(rec);
    ASSERT_GT(first, 0);
    // The sector is made to fail only after mounting and lookup, so just the file read meets it.
    // The file's first sector is still good, which leaves exactly 512 bytes.
    storages_.back()->Failing.insert(first + 1);
    const std::string got = ReadWhole(*reader, "big");
    EXPECT_EQ(got, big_.substr(0, 512));
}

TEST(HfsMount, SignaturesAndBlockSizes) {
    struct Case {
        const char* name;
        uint16_t signature;
        uint32_t blockSize;
        bool mounts;
    };
    const Case cases[] = {
        {"HFS+", hfs::kSigPlus, 4096, true},
        {"HFSX", hfs::kSigX, 512, true},
        {"unknown signature", 0x4141, 4096, false},
        {"block size not a power of two", hfs::kSigPlus, 3072, false},
        {"block size zero", hfs::kSigPlus, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image(64 * 1024, 0);
        PutBe16(image, 1024, c.signature);
        PutBe32(image, 1024 + hfs::kVhBlockSize, c.blockSize);
        memstore::MemoryStorage storage(image);
        // The reader is used directly instead of through MountHfs, so that the results of Mount
        // and Scan can be checked one by one.
        THFS_Reader reader(&storage);
        EXPECT_EQ(reader.Mount(), c.mounts);
        if (!c.mounts) continue;
        // No catalog: the tree is empty, and the root still lists.
        ASSERT_TRUE(reader.Scan());
        TFileRecord rec;
        const int32_t h = reader.FindFirst(u"\\", rec);
        EXPECT_NE(h, -1);
        EXPECT_FALSE(reader.FindNext(h, rec));
        reader.FindClose(h);
    }
}

}  // namespace
