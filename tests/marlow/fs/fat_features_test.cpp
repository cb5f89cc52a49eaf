// Deleted entries, large folders, type boundaries and damaged volumes, on
// volumes made by mkfs.fat and mtools and then patched.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "marlow/fs/block_file_stream.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/messages.h"
#include "tests/fuzz/memory_storage.h"
#include "tests/marlow/fs/ext2_fixtures.h"
#include "tests/marlow/fs/fat_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

// Fixed bytes for a given size and seed, so a failure repeats. The shifted index changes the
// pattern every 128 bytes and it recurs only after 32,768, so neighbouring clusters differ and
// reading them in a wrong order shows up in a comparison.
std::string Random(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) ^ (i >> 7));
    return s;
}

// A path that is not found fails the test but does not stop it, and the caller still gets a record
// back.
TFileRecord Find(FileSystem& reader, const std::u16string& path) {
    TFileRecord rec;
    EXPECT_TRUE(reader.FindPath(path, rec, nullptr, true)) << ext2test::Utf8(path);
    return rec;
}

// Reads the whole file in one call under the given mode. The result is cut to the count ReadFile
// returned, so a short read compares as a shorter string and not as one padded with zeros.
std::string ReadRecord(FileSystem& reader, const TFileRecord& rec, int32_t mode) {
    const int32_t h = reader.OpenFile(rec, mode);
    std::string data(rec.Size, '\0');
    const uint32_t got = reader.ReadFile(h, data.data(), static_cast<uint32_t>(data.size()));
    int32_t handle = h;
    reader.CloseFile(handle);
    data.resize(got);
    return data;
}

// Deletes a short-named file, a long-named one and a folder with the mtools, then checks three
// things: the live view hides them, the deleted view agrees with fls, and the content can be read
// back until a new file takes some of its clusters.
TEST(FatDeleted, ListedWithTheirMarksAndReadBack) {
    REQUIRE_TOOL("mkfs.fat");
    REQUIRE_TOOL("mdel");
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "src" / "gone");
    testsupport::WriteTextFile(dir / "src" / "FOO.TXT", "short name only\n");
    const std::string contiguous = Random(40000, 3);
    // With two 512-byte sectors per cluster, 40,000 bytes take 40 clusters.
    testsupport::WriteTextFile(dir / "src" / "contiguous-file.bin", contiguous);
    testsupport::WriteTextFile(dir / "src" / "gone" / "inside.txt", "inside\n");
    testsupport::WriteTextFile(dir / "src" / "kept.txt", "kept\n");
    const fs::path image = dir / "fat.img";
    ASSERT_TRUE(fattest::MakeFat(image, 16, "-s 2", 8192, dir / "src"));
    fattest::Mtools(image, "mdel", "::/FOO.TXT ::/contiguous-file.bin");
    fattest::Mtools(image, "mdeltree", "::/gone");
    // Checked again after deleting, so the readers are compared on a volume that is still
    // consistent.
    ASSERT_TRUE(fattest::FsckFat(image));

    ext2test::FileStorage storage(image);
    {
        auto normal = fattest::MountFat(storage, false);
        ASSERT_TRUE(normal);
        const auto live = ext2test::ListAll(*normal);
        EXPECT_EQ(live.size(), 1u);
        EXPECT_EQ(live.count("kept.txt"), 1u);
    }
    auto reader = fattest::MountFat(storage, true);
    ASSERT_TRUE(reader);
    const auto all = ext2test::ListAll(*reader);
    // Erased short names keep an "x" where their first letter was.
    for (const char* path : {"xOO.TXT", "contiguous-file.bin", "xone", "xone/xnside.txt"}) {
        SCOPED_TRACE(path);
        // Without this stop, a missing path would make at() below throw.
        ASSERT_EQ(all.count(path), 1u);
        EXPECT_TRUE(all.at(path).attributes & kAttrDeleted);
    }
    EXPECT_FALSE(all.at("kept.txt").attributes & kAttrDeleted);
    // fls shows the same entries, with "_" for the lost letters.
    std::set<std::string> ours;
    // Both sides are reduced to sets of paths, so the order of listing does not matter. The second
    // fls run adds the deleted entries to the live ones, as the deleted view shows both.
    for (const auto& [path, e] : all) ours.insert(path);
    std::set<std::string> theirs = fattest::FlsPaths(image, false);
    for (std::string p : fattest::FlsPaths(image, true)) {
        // Moves from the start of one path component to the next and swaps only a leading "_":
        // "_one/_nside.txt" becomes "xone/xnside.txt". When no slash is left, the index becomes
        // the size and the loop ends.
        for (size_t at = 0; at < p.size(); at = p.find('/', at) == std::string::npos ? p.size() : p.find('/', at) + 1)
            if (p[at] == '_') p[at] = 'x';
        theirs.insert(p);
    }
    EXPECT_EQ(ours, theirs);
    // Its chain was cleared: chain mode goes on cluster after cluster.
    TFileRecord rec = Find(*reader, u"\\contiguous-file.bin");
    // Nothing was written since the deletion, so no cluster of the file has a new owner.
    EXPECT_EQ(rec.DamagePercent, 0);
    EXPECT_EQ(ReadRecord(*reader, rec, fat::kChainMode), contiguous);
    EXPECT_EQ(ReadRecord(*reader, rec, fat::kContiguousMode), contiguous);
    EXPECT_EQ(ReadRecord(*reader, rec, fat::kFreeClustersMode), contiguous);
    // The path leads through an erased folder, so that folder's own clusters must be found before
    // the file inside it.
    EXPECT_EQ(ReadRecord(*reader, Find(*reader, u"\\xone\\xnside.txt"), fat::kChainMode), "inside\n");

    // A new file takes the freed clusters: part of the deleted one is lost.
    testsupport::WriteTextFile(dir / "new.bin", Random(10000, 9));
    // 10,000 bytes take 10 clusters, against the 40 of the deleted file.
    fattest::Mtools(image, "mcopy", ShellQuote((dir / "new.bin").string()) + " ::/new.bin");
    ext2test::FileStorage again(image);
    auto after = fattest::MountFat(again, true);
    ASSERT_TRUE(after);
    const int8_t damage = Find(*after, u"\\contiguous-file.bin").DamagePercent;
    // At least one cluster must have been retaken, and at most 10 of 40 can be, so the figure lies
    // strictly between none and all.
    EXPECT_GT(damage, 0);
    EXPECT_LT(damage, 100);
}

TEST(FatDeleted, CreatingAReaderLeavesTheUsersSearchChoice) {
    memstore::MemoryStorage storage(std::vector<uint8_t>(4096, 0));
    // The search choice is shared state outside this test, so it is saved here and put back at the
    // end. The check inside the loop is an EXPECT, which lets the restore run even after a
    // mismatch.
    const bool before = FatAdvSearch();
    for (bool choice : {false, true}) {
        SetFatAdvSearch(choice);
        TFAT_Reader reader(&storage);
        TFAT_Garnock garnock(&storage);
        EXPECT_EQ(FatAdvSearch(), choice);
    }
    SetFatAdvSearch(before);
}

// At 32 bytes or more per entry, 5,000 files need at least 160,000 bytes of folder, over 312
// clusters of 512 bytes, so the listing has to follow a long folder chain.
TEST(FatFolders, FiveThousandFilesOnSmallClusters) {
    REQUIRE_TOOL("mkfs.fat");
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "src" / "many");
    for (int i = 0; i < 5000; ++i) testsupport::WriteTextFile(dir / "src" / "many" / ("f" + std::to_string(i)), std::to_string(i));
    const fs::path image = dir / "fat.img";
    ASSERT_TRUE(fattest::MakeFat(image, 16, "-s 1", 16384, dir / "src"));
    ext2test::FileStorage storage(image);
    auto reader = fattest::MountFat(storage, false);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->Geometry().ClusterBytes, 512u);
    const auto all = ext2test::ListAll(*reader);
    // The 5,000 files and the folder "many" itself.
    EXPECT_EQ(all.size(), 5001u);
    EXPECT_EQ(ext2test::ReadWhole(*reader, "many/f4999"), "4999");
}

// A boot sector with the geometry fields only; the table stays unread.
std::vector<uint8_t> BootSector(uint32_t totalSectors, uint8_t perCluster, uint16_t fatSectors, uint8_t fats = 2,
                                uint16_t rootEntries = 512) {
    // Only 8 KiB exist, whatever size the boot sector declares; tests can so describe large
    // volumes without holding them in memory.
    std::vector<uint8_t> b(8192, 0);
    b[11] = 0x00, b[12] = 0x02;  // 512 bytes per sector
    b[13] = perCluster;
    b[14] = 1;  // reserved sectors
    b[16] = fats;
    b[17] = static_cast<uint8_t>(rootEntries), b[18] = static_cast<uint8_t>(rootEntries >> 8);
    // The 32-bit sector count is used for all sizes; the 16-bit one at offset 19 stays zero. The
    // copy relies on a little-endian host, as the field is stored that way.
    std::memcpy(b.data() + 32, &totalSectors, 4);
    b[22] = static_cast<uint8_t>(fatSectors), b[23] = static_cast<uint8_t>(fatSectors >> 8);
    // A zero 16-bit table size sends the reader to the 32-bit field at offset 36, which only FAT32
    // uses.
    if (fatSectors == 0) {
        const uint32_t fat32Sectors = 1024;
        std::memcpy(b.data() + 36, &fat32Sectors, 4);
    }
    return b;
}

TEST(FatGeometry, TypeFollowsTheClusterCount) {
    // Overhead: 1 reserved + 2 FATs of 16 sectors + 32 root sectors = 65.
    struct Case {
        uint32_t clusters;
        int type;
    };
    // Values on both sides of the two limits. With one sector per cluster, 4,085 clusters need 65
    // + 4,085 = 4,150 sectors. The 16 table sectors hold just 4,096 16-bit entries, yet the
    // expected type goes by the cluster count alone.
    for (const Case c : {Case{4084, 12}, Case{4085, 16}, Case{65524, 16}, Case{65525, 32}}) {
        SCOPED_TRACE(c.clusters);
        memstore::MemoryStorage storage(BootSector(65 + c.clusters, 1, 16));
        TFAT_Reader reader(&storage);
        ASSERT_TRUE(reader.Mount());
        EXPECT_EQ(reader.Geometry().ClusterCount, c.clusters);
        EXPECT_EQ(reader.Geometry().Type, c.type);
    }
}

TEST(FatGeometry, TableHeldIsWhatTheClustersNeed) {
    // 50,000 FAT sectors declared for 1,561 clusters of 64 sectors (FAT12).
    memstore::MemoryStorage storage(BootSector(200000, 64, 50000));
    // Overhead is 1 + 2 x 50,000 + 32 = 100,033 sectors; the remaining 99,967 divided by 64 give
    // 1,561 whole clusters.
    TFAT_Reader reader(&storage);
    ASSERT_TRUE(reader.Mount());
    EXPECT_EQ(reader.Geometry().Type, 12);
    // Numbering starts at cluster 2, so the table has 1,563 entries of 12 bits: 1,563 x 3 / 2 =
    // 2,344, plus 1 is 2,345 bytes, against the 25.6 million declared.
    EXPECT_EQ(reader.Geometry().TableBytes(), (1561u + 2) * 3 / 2 + 1);
}

TEST(FatGeometry, ImpossibleBootSectorsFailToMount) {
    struct Case {
        const char* what;
        std::vector<uint8_t> boot;
    };
    const std::vector<Case> cases = {
        {"0 sectors per cluster", BootSector(20000, 0, 16)},
        {"no FAT", BootSector(20000, 1, 16, 0)},
        {"FATs larger than the volume", BootSector(20000, 1, 60000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memstore::MemoryStorage storage(c.boot);
        ext2test::LogCapture log;
        TFAT_Reader reader(&storage);
        EXPECT_FALSE(reader.Mount());
        // A refused volume must also leave a message, not only a false result.
        EXPECT_FALSE(log.lines.empty());
    }
}

// Byte offset of the 32-byte entry with this short name in the bytes.
size_t EntryAt(const std::vector<uint8_t>& image, const char* name11) {
    // Entries are aligned to 32 bytes from the start of the image, since sectors are a multiple of
    // that. The first match wins, so the name must not occur earlier as aligned file content.
    for (size_t at = 0; at + 32 <= image.size(); at += 32)
        if (std::memcmp(image.data() + at, name11, 11) == 0 && image[at + 11] != fat::kAttrLongName) return at;
    ADD_FAILURE() << "no entry " << name11;
    return 0;
}

// Writes the entry into every copy of the table, so the copies agree and the patch holds whichever
// one is read. Each entry takes two bytes, low byte first: cluster 5 lies at byte 10 of each copy.
void SetFat16(std::vector<uint8_t>& image, const fat::Volume& v, uint32_t cluster, uint16_t value) {
    for (uint32_t copy = 0; copy < v.NumberOfFats; ++copy) {
        const size_t at = (v.ReservedSectors + copy * v.FatSectors) * v.BytesPerSector + cluster * 2;
        image[at] = static_cast<uint8_t>(value);
        image[at + 1] = static_cast<uint8_t>(value >> 8);
    }
}

TEST(FatHostile, LoopsEndQuickly) {
    REQUIRE_TOOL("mkfs.fat");
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "src" / "top" / "mid" / "low");
    testsupport::WriteTextFile(dir / "src" / "DATA.BIN", Random(20000, 1));
    testsupport::WriteTextFile(dir / "src" / "top" / "mid" / "low" / "f.txt", "f\n");
    const fs::path image = dir / "fat.img";
    ASSERT_TRUE(fattest::MakeFat(image, 16, "-s 1", 8192, dir / "src"));
    const auto bytes = fattest::ReadImage(image);
    memstore::MemoryStorage probe(bytes);
    auto clean = fattest::MountFat(probe, false);
    ASSERT_TRUE(clean);
    // The geometry and start clusters come from an undamaged mount, so the patches below hit the
    // right places wherever mcopy put the files. Id is used as the first cluster.
    const fat::Volume v = clean->Geometry();
    const uint32_t data = static_cast<uint32_t>(Find(*clean, u"\\DATA.BIN").Id);
    const uint32_t top = static_cast<uint32_t>(Find(*clean, u"\\top").Id);
    const uint32_t low = static_cast<uint32_t>(Find(*clean, u"\\top\\mid\\low").Id);

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> patch;
    };
    // The lambdas hold references to v and the cluster numbers, which live until the test ends.
    const std::vector<Case> cases = {
        {"file chain back to its start", [&](auto& img) { SetFat16(img, v, data + 2, static_cast<uint16_t>(data)); }},
        {"folder chain to itself", [&](auto& img) { SetFat16(img, v, top, static_cast<uint16_t>(top)); }},
        {"folder naming an ancestor's cluster", [&](auto& img) {
             const size_t at = EntryAt(img, "LOW        ");
             img[at + 26] = static_cast<uint8_t>(top);
             img[at + 27] = static_cast<uint8_t>(top >> 8);
         }},
        {"folder chain into the free area", [&](auto& img) { SetFat16(img, v, low, 0xFFF0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the undamaged bytes, so one patch never adds to another.
        auto img = bytes;
        c.patch(img);
        memstore::MemoryStorage storage(img);
        for (bool deleted : {false, true}) {
            ext2test::LogCapture log;
            // The clock covers mounting, listing and exporting together, since a loop could trap
            // any of them.
            const auto start = std::chrono::steady_clock::now();
            auto reader = fattest::MountFat(storage, deleted);
            ASSERT_TRUE(reader);
            const auto all = ext2test::ListAll(*reader);
            fs::remove_all(dir / "out");
            ext2test::ExportAll(*reader, dir / "out");
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
            // The tree has five entries; the bound leaves room for a few extra ones but not for a
            // folder listed over and over.
            EXPECT_LE(all.size(), 20u);
        }
    }
    // The looping file ends short, with a logged error.
    auto img = bytes;
    SetFat16(img, v, data + 2, static_cast<uint16_t>(data));
    memstore::MemoryStorage storage(img);
    auto reader = fattest::MountFat(storage, false);
    ext2test::LogCapture log;
    const std::string got = ext2test::ReadWhole(*reader, "DATA.BIN");
    // The chain runs data, data + 1, data + 2 and back to data, so three clusters, 1,536 bytes,
    // are read before the repeat is noticed.
    EXPECT_EQ(got.size(), 3u * v.ClusterBytes);
    EXPECT_TRUE(log.Contains("loops"));
    // The folder under an ancestor's cluster lists nothing of its own.
    auto looped = bytes;
    const size_t at = EntryAt(looped, "LOW        ");
    looped[at + 26] = static_cast<uint8_t>(top);
    looped[at + 27] = static_cast<uint8_t>(top >> 8);
    memstore::MemoryStorage loopStorage(looped);
    auto loopReader = fattest::MountFat(loopStorage, false);
    TFileRecord rec;
    const int32_t h = loopReader->FindFirst(u"\\top\\mid\\low", rec);
    // The folder itself can still be opened; the search must give ".." and then end, without
    // showing the ancestor's entries again.
    ASSERT_NE(h, -1);
    EXPECT_EQ(ext2test::Utf8(RecordName(rec)), "..");
    EXPECT_FALSE(loopReader->FindNext(h, rec));
    loopReader->FindClose(h);
}

}  // namespace
