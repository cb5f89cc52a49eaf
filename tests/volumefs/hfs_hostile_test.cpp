// Damaged HFS and HFS+ volumes: copies of hformat and xorriso volumes with
// one structure broken each. A volume that cannot be read fails with its
// code; damage inside the catalog leaves out what it touches, says so in the
// load's diagnostics and keeps the rest.
#include <gtest/gtest.h>

#include <functional>

#include "byteio/engine_error.h"
#include "imagemodel/hfs_reader.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/hfs_fixtures.h"
#include "volumefs/hfs_record.h"

using namespace hfsfixtures;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// One way to break a volume and what opening it must then give. The damage function gets a fresh
// copy of the image and the catalog's place as it was before the damage.
struct Case {
    const char* what;
    std::function<void(Bytes&, const CatalogPlace&)> damage;
    // What OpenImage must return. With anything but 0 the fields below are not looked at.
    int result;
    // Entries still there and left out, "\" paths.
    std::vector<const char*> present;
    std::vector<const char*> missing;
    // Compared with the first diagnostic kept, not with later ones.
    int diagnosticCode;  // 0: none expected
};

// Node numbers count from the catalog's first byte: leaf 3 with 512-byte nodes lies 1536 bytes in.
size_t LeafAt(const CatalogPlace& p) { return size_t(p.catalogByte) + size_t(p.firstLeaf) * p.nodeSize; }
// Offsets of the catalog's leaves in chain order.
std::vector<size_t> Leaves(const Bytes& b, const CatalogPlace& p) {
    std::vector<size_t> leaves;
    // The limit of 64 ends the walk even when the links form a loop.
    for (uint32_t n = p.firstLeaf; n != 0 && leaves.size() < 64;) {
        leaves.push_back(size_t(p.catalogByte) + size_t(n) * p.nodeSize);
        n = Be32(b, leaves.back() + volumefs::kNdForwardLink);
    }
    return leaves;
}

// The B-tree header record, in node 0 behind its descriptor; the cases change the node size and
// the first and last leaf here.
size_t HeaderRecord(const CatalogPlace& p) { return size_t(p.catalogByte) + volumefs::kNodeDescriptorSize; }

// Damages a copy of the base image, opens it and compares the result, the tree and the diagnostics
// with the case. hfsTreeExpected tells whether the loaded tree must come from the Apple volume or,
// when false, from another file system in the image.
void Check(const fs::path& dir, const Bytes& base, uint64_t volumeByte, const Case& c, bool hfsTreeExpected) {
    SCOPED_TRACE(c.what);
    Bytes image = base;
    // The catalog is located before the damage is done, since afterwards the header may no longer
    // lead to it.
    c.damage(image, FindCatalog(image, volumeByte));
    const fs::path path = dir / "damaged.img";
    testsupport::WriteFileBytes(path, image);
    QuarnellControl control;
    // ASSERT leaves the function here, because the checks below make sense only after the expected
    // result.
    ASSERT_EQ(control.OpenImage(path.c_str(), 0, nullptr, nullptr), c.result);
    if (c.result != 0) {
        EXPECT_FALSE(control.HasImage());
        return;
    }
    // Names alone would not show which tree was loaded: an ISO 9660 side can hold the same files
    // as the Apple volume.
    EXPECT_EQ(volumefs::HasHfsRecord(control.root), hfsTreeExpected);
    for (const char* p : c.present) EXPECT_NE(FindNode(control.root, p), nullptr) << p;
    for (const char* p : c.missing) EXPECT_EQ(FindNode(control.root, p), nullptr) << p;
    if (c.diagnosticCode == 0) {
        EXPECT_TRUE(control.loadDiagnostics.Empty());
    } else {
        ASSERT_FALSE(control.loadDiagnostics.Empty());
        EXPECT_EQ(control.loadDiagnostics.Kept().front().code, c.diagnosticCode);
    }
}

// The volume holds the folder dir with inner, f1 and f2 in it, so that damage to one entry can be
// told from the loss of its neighbours.
TEST(HfsHostile, DamagedHfsVolumes) {
    REQUIRE_TOOL("hformat");
    REQUIRE_TOOL("hcopy");
    testsupport::ScratchDir dir;
    const fs::path image = Hformat(dir / "base.hfs", 800, "Vol");
    testsupport::WriteTextFile(dir / "f1", std::string(3000, 'x'));
    testsupport::WriteTextFile(dir / "f2", "two");
    ASSERT_EQ(Hfs(dir.path(), "hmount " + ShellQuote(image.string()) + " >/dev/null && hmkdir :dir && hmkdir :dir:inner"
                                  " && hcopy -r " + ShellQuote((dir / "f1").string()) + " :dir:f1 && hcopy -r " +
                                  ShellQuote((dir / "f2").string()) + " :dir:f2; s=$?; humount; exit $s").status, 0);
    const Bytes base = testsupport::ReadFileBytes(image);
    // The volume starts at byte 0 of the image, so its master directory block is at 1024.
    const size_t mdb = 1024;
    // Gives the offset of the named entry's catalog record, behind its key. The lookup goes by
    // name alone, which works because Vol, dir, inner, f1 and f2 each occur once.
    auto record = [](Bytes& b, const CatalogPlace& p, const char* name) {
        const size_t key = FindCatalogKey(b, p, name);
        EXPECT_NE(key, 0u) << name;
        return RecordAfterKey(b, p, key);
    };
    // The cases down to the missing root folder make the open fail. Those after it open with 0,
    // lose at most the entry they touch and leave a diagnostic.
    const Case cases[] = {
        {"allocation block size 0", [&](Bytes& b, const CatalogPlace&) { PutBe32(b, mdb + volumefs::kMdbAllocBlockSize, 0); },
         kErrLoadHfs, {}, {}, 0},
        {"allocation block size not whole 512-byte blocks",
         [&](Bytes& b, const CatalogPlace&) { PutBe32(b, mdb + volumefs::kMdbAllocBlockSize, 700); }, kErrLoadHfs, {}, {}, 0},
        {"catalog extent past the volume",
         [&](Bytes& b, const CatalogPlace&) { PutBe16(b, mdb + volumefs::kMdbCatalogFileExtents, 0xFFF0); },
         kErrLoadHfs, {}, {}, 0},
        {"catalog node size other than 512",
         [](Bytes& b, const CatalogPlace& p) { PutBe16(b, HeaderRecord(p) + volumefs::kBthNodeSize, 1024); },
         kErrLoadHfs, {}, {}, 0},
        {"catalog node 0 not a header",
         [](Bytes& b, const CatalogPlace& p) { b[size_t(p.catalogByte) + volumefs::kNdKind] = 0xFF; }, kErrLoadHfs, {}, {}, 0},
        {"first leaf 0", [](Bytes& b, const CatalogPlace& p) { PutBe32(b, HeaderRecord(p) + volumefs::kBthFirstLeaf, 0); },
         kErrReadImageFile, {}, {}, 0},
        {"first leaf past the catalog",
         [](Bytes& b, const CatalogPlace& p) { PutBe32(b, HeaderRecord(p) + volumefs::kBthFirstLeaf, 100000); },
         kErrReadImageFile, {}, {}, 0},
        {"leaf that is an index node", [](Bytes& b, const CatalogPlace& p) { b[LeafAt(p) + volumefs::kNdKind] = 0; },
         kErrReadImageFile, {}, {}, 0},
        {"no root folder", [&](Bytes& b, const CatalogPlace& p) { PutBe32(b, record(b, p, "Vol") + volumefs::kHfsDirId, 99); },
         kErrNoHfsRoot, {}, {}, 0},
        {"last leaf linking back to the first",
         [](Bytes& b, const CatalogPlace& p) {
             // The leaves are listed while the chain still ends; the link is changed after that.
             PutBe32(b, Leaves(b, p).back() + volumefs::kNdForwardLink, p.firstLeaf);
             // Node 0 is the header node and never a leaf, so a walk cannot end by reaching the
             // last leaf the header names. The loop itself has to be noticed, and the entries read
             // before it stay.
             PutBe32(b, HeaderRecord(p) + volumefs::kBthLastLeaf, 0);
         },
         0, {"dir\\f1", "dir\\f2", "dir\\inner"}, {}, kErrReadImageFile},
        {"record offset inside the offset table",
         [](Bytes& b, const CatalogPlace& p) {
             const size_t key = FindCatalogKey(b, p, "f2");
             // The key may be in any leaf, so the slot that points to it is searched for in all of
             // them. It is then set to the node size less 2, which is 510 in a 512-byte node: the
             // place of record 0's own slot, where no record can begin.
             for (size_t leaf : Leaves(b, p)) {
                 const uint16_t count = Be16(b, leaf + volumefs::kNdRecordCount);
                 for (uint16_t i = 0; i < count; ++i) {
                     const size_t slot = leaf + p.nodeSize - 2 * (i + 1);
                     if (leaf + Be16(b, slot) == key) PutBe16(b, slot, uint16_t(p.nodeSize - 2));
                 }
             }
         },
         0, {"dir\\f1", "dir\\inner"}, {"dir\\f2"}, kErrReadImageFile},
        {"folder that is its own parent's id",
         [&](Bytes& b, const CatalogPlace& p) {
             // inner lies in dir and now carries dir's id as its own, so by its key it would be
             // its own parent. Only inner may be lost; the files in dir stay.
             const uint32_t dirId = Be32(b, record(b, p, "dir") + volumefs::kHfsDirId);
             PutBe32(b, record(b, p, "inner") + volumefs::kHfsDirId, dirId);
         },
         0, {"dir\\f1", "dir\\f2"}, {"dir\\inner"}, kErrInvalidDirectory},
        {"file extent past the volume",
         [&](Bytes& b, const CatalogPlace& p) { PutBe16(b, record(b, p, "f1") + volumefs::kHfsFilDataExtents, 0xFFF0); },
         0, {"dir\\f2", "dir\\inner"}, {"dir\\f1"}, kErrInvalidFileEntry},
    };
    // Check copies the base for each case, so no damage carries over to the next.
    for (const Case& c : cases) Check(dir.path(), base, 0, c, true);
}

// Damage to the volume header gives up the whole HFS+ volume and the Joliet tree is loaded
// instead; damage to one file's record drops that file and keeps the HFS+ tree.
TEST(HfsHostile, DamagedHfsPlusVolumesFallBackOrLeaveOut) {
    REQUIRE_TOOL("xorriso");
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "src");
    testsupport::WriteTextFile(dir / "src" / "big", std::string(5000, 'b'));
    testsupport::WriteTextFile(dir / "src" / "small", "s");
    const fs::path image = dir / "x.iso";
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet --norock -J -hfsplus -o " + ShellQuote(image.string()) + " " +
                         ShellQuote((dir / "src").string()) + " 2>/dev/null").status, 0);
    const Bytes base = testsupport::ReadFileBytes(image);
    QuarnellControl probe;
    ASSERT_EQ(probe.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    // The undamaged image is opened once to learn where the volume starts. The loader counts in
    // 512-byte blocks, so a start of 128 means byte 65536.
    const uint64_t volumeByte = uint64_t(probe.hfsPlusVolume.partitionStart) * 512;
    probe.CloseImage();
    const size_t header = size_t(volumeByte) + 1024;
    auto record = [](Bytes& b, const CatalogPlace& p, const char* name) {
        return RecordAfterKey(b, p, FindCatalogKey(b, p, name));
    };
    // A volume that cannot be read leaves the Joliet tree.
    const Case fallBacks[] = {
        {"case-sensitive signature", [&](Bytes& b, const CatalogPlace&) { PutBe16(b, header, 0x4858); }, 0,
         {"big", "small"}, {}, 0},
        {"block size not a power of two",
         [&](Bytes& b, const CatalogPlace&) { PutBe32(b, header + volumefs::kVhBlockSize, 3000); }, 0, {"big", "small"}, {}, 0},
    };
    // No HFS tree is expected, and no diagnostic either: both files are still found, through
    // Joliet.
    for (const Case& c : fallBacks) Check(dir.path(), base, volumeByte, c, false);
    const Case leftOut[] = {
        {"data fork of 4 GiB",
         [&](Bytes& b, const CatalogPlace& p) {
             // The logical size is a 64-bit big-endian field written as two halves: 1 and 0 make
             // 4294967296, one more than 32 bits can hold.
             const size_t fork = record(b, p, "big") + volumefs::kHfsPlusDataFork + volumefs::kForkLogicalSize;
             PutBe32(b, fork, 1);
             PutBe32(b, fork + 4, 0);
         },
         0, {"small"}, {"big"}, kErrFileTooLarge},
    };
    // Here the tree must still be the HFS+ one, with small in it and big reported as too large.
    for (const Case& c : leftOut) Check(dir.path(), base, volumeByte, c, true);
}

}  // namespace
