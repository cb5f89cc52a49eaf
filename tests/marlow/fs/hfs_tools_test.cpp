// HFS volumes made by hfsutils and genisoimage and HFS+ volumes made by
// xorriso, listed and read by the reader and compared with what hls, hcopy
// and sleuthkit (fls, icat) show of the same volumes.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "marlow/base/fs_text.h"
#include "tests/fuzz/memory_storage.h"
#include "tests/marlow/fs/ext2_fixtures.h"
#include "tests/marlow/fs/hfs_fixtures.h"

namespace fs = std::filesystem;
using namespace hfstest;
using ext2test::FileStorage;
using ext2test::ListAll;
using ext2test::ReadWhole;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Makes volumes with outside tools, lists them through the reader, and compares the result with
// another program's view of the same image. Both listings are brought to maps keyed by path and
// compared whole, so a missing, extra or differing entry fails the test. AsHls reshapes the
// reader's listing for hls, while FlsHfs parses the text of fls into paths and IDs. File contents
// come from fixed seeds, so reads are checked against the bytes that went in.
std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// A linear congruential generator modulo 2^32 that takes bits 16 to 23 of each state, since the
// lowest bits repeat after short cycles. The same seed gives the same bytes on each run; seed 1
// steps to 1103527590, whose first output byte is 0xC6.
std::string Random(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

// Our listing in hls's terms: special files left out, each resource fork
// folded into its file's entry.
std::map<std::string, HlsEntry> AsHls(const std::map<std::string, ext2test::Entry>& ours) {
    std::map<std::string, HlsEntry> out;
    const std::string suffix = "_Resource";
    for (const auto& [path, e] : ours) {
        if ((e.attributes & kAttrSystem) != 0) continue;
        // The name alone is not enough, since an ordinary file may also end in "_Resource"; bit 31
        // of the inode number marks the fork. "Docs/Forked_Resource" of 5000 bytes thus becomes
        // resource = 5000 in the entry "Docs/Forked".
        if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            (e.inode & 0x80000000LL) != 0) {
            out[path.substr(0, path.size() - suffix.size())].resource = e.size;
            continue;
        }
        // The entry may already exist from its resource fork, so only folder and data are set here
        // and resource is left as it is. The result does not depend on which fork comes first.
        HlsEntry& h = out[path];
        h.folder = (e.attributes & kAttrDirectory) != 0;
        h.data = h.folder ? 0 : e.size;
    }
    return out;
}

class HfsUtilsVolume : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("hformat");
        image_ = dir_ / "hfs.img";
        ASSERT_EQ(Hfs(dir_.path(), "dd if=/dev/zero of=" + Q(image_) + " bs=1k count=8000 status=none && hformat -l Test " +
                                       Q(image_) + " >/dev/null")
                      .status,
                  0);
    }
    // Runs hfsutils commands on the volume, mounted first.
    void OnVolume(const std::string& commands) {
        // The status is saved before humount, so the volume is closed even after a failure and the
        // test still sees the failing command's status. Callers join their commands with && for
        // the same reason. The cd lets them name files relative to the scratch folder. A failed
        // assertion here leaves only this helper, and the test body goes on.
        ASSERT_EQ(Hfs(dir_.path(), "cd " + Q(dir_.path()) + " && hmount " + Q(image_) + " >/dev/null && " + commands +
                                       "; s=$?; humount; exit $s")
                      .status,
                  0)
            << commands;
    }

    testsupport::ScratchDir dir_;
    fs::path image_;
};

TEST_F(HfsUtilsVolume, ListsAsHlsAndReadsBothForksAsHcopy) {
    const std::string data = Random(3000, 1), resource = Random(5000, 2), deep = Random(100000, 3);
    testsupport::WriteTextFile(dir_ / "plain", "hello\n");
    testsupport::WriteTextFile(dir_ / "deep", deep);
    testsupport::WriteFileBytes(dir_ / "res.bin", MacBinary("Forked", data, resource));
    // 31 characters is the longest file name HFS allows.
    const std::string longName(31, 'n');
    OnVolume("hmkdir :Docs && hmkdir :Docs:Deep && hcopy -r plain \":$(printf '" + PrintfMacRoman("Café ü") +
             "')\" && hcopy -r plain :" + longName + " && hcopy -r deep :Docs:Deep:data.bin && hcopy -m res.bin :Docs:");
    FileStorage storage(image_);
    auto reader = MountHfs(storage, false);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->IsPlus());
    const auto ours = ListAll(*reader);
    const auto theirs = HlsListing(dir_.path(), image_);
    // Two folders and four files: Docs, Docs/Deep, the accented name, the long name, data.bin and
    // Forked. The resource fork is part of Forked's entry and does not count separately.
    EXPECT_EQ(theirs.size(), 6u);
    EXPECT_EQ(AsHls(ours), theirs);
    // The special files are hidden system files of their own.
    EXPECT_EQ(ours.at("CatalogFile").attributes, kAttrHidden | kAttrSystem | kAttrNormal);
    EXPECT_TRUE(ours.count("ExtentsFile"));

    EXPECT_EQ(ReadWhole(*reader, "Café ü"), "hello\n");
    EXPECT_EQ(ReadWhole(*reader, longName), "hello\n");
    EXPECT_EQ(ReadWhole(*reader, "Docs/Deep/data.bin", 777), deep);
    EXPECT_EQ(ReadWhole(*reader, "Docs/Forked"), data);
    EXPECT_EQ(ReadWhole(*reader, "Docs/Forked_Resource", 4096), resource);
    // hcopy -m writes both forks out as it reads them.
    ASSERT_EQ(Hfs(dir_.path(), "hmount " + Q(image_) + " >/dev/null && hcopy -m :Docs:Forked " + Q(dir_ / "out.bin") +
                                   "; s=$?; humount; exit $s")
                  .status,
              0);
    // The same forks compared the other way round: hcopy packs them from the volume into one
    // MacBinary file, which is split again here. This shows that the volume itself holds both
    // forks as written, independently of the reader.
    std::string outData, outResource;
    ASSERT_TRUE(MacBinaryForks(testsupport::ReadFileBytes(dir_ / "out.bin"), outData, outResource));
    EXPECT_EQ(outData, data);
    EXPECT_EQ(outResource, resource);
}

// A catalog that grew past the three extents its header holds, and a file in
// dozens of pieces, both continued in the extents overflow file.
TEST_F(HfsUtilsVolume, CatalogAndFilesContinuedInTheOverflowFile) {
    fs::create_directories(dir_ / "many");
    for (int i = 1; i <= 3000; ++i) testsupport::WriteTextFile(dir_ / "many" / ("f" + std::to_string(i)), "file " + std::to_string(i));
    const std::string big = Random(700000, 4);
    testsupport::WriteTextFile(dir_ / "big.bin", big);
    // The order of steps matters. Deleting the odd-numbered files among the first 1500 leaves 750
    // small holes, which big.bin then has to use, and the last 1500 files make the catalog grow
    // once the space behind it is taken.
    OnVolume("hmkdir :Many && cd many && hcopy -r $(seq -f 'f%g' 1 1500) :Many: && hdel $(seq -f ':Many:f%g' 1 2 1500)"
             " && hcopy -r ../big.bin :big.bin && hcopy -r $(seq -f 'f%g' 1501 3000) :Many:");
    // The header's three catalog extents no longer cover the catalog.
    const auto head = testsupport::ReadFileBytes(image_);
    // Reads n bytes at an offset of the image as one big-endian number; n is at most 4, the size
    // of the result.
    auto be = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | head[at + i];
        return v;
    };
    const uint32_t blockSize = be(1024 + 20, 4);
    uint64_t inHeader = 0;
    // The volume header starts at byte 1024 and holds the catalog's extents from its byte 150,
    // each a 16-bit start and a 16-bit block count. For i = 1 the count is at 150 + 4 + 2 = 156.
    for (int i = 0; i < 3; ++i) inHeader += uint64_t{be(1024 + 150 + 4 * i + 2, 2)} * blockSize;
    // Guards the test's own premise: if the three extents covered the catalog's length, stored at
    // byte 146, the overflow file would not be needed to read it and the checks below would prove
    // less.
    ASSERT_LT(inHeader, be(1024 + 146, 4));

    FileStorage storage(image_);
    auto reader = MountHfs(storage, false);
    ASSERT_TRUE(reader);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(reader->Damage().empty()) << reader->Damage().front();
    const auto ours = ListAll(*reader);
    const auto theirs = HlsListing(dir_.path(), image_);
    // Many and big.bin, then the 750 even-numbered files left of the first 1500 and all of the
    // last 1500.
    EXPECT_EQ(theirs.size(), 2u + 2250u);
    EXPECT_EQ(AsHls(ours), theirs);
    EXPECT_EQ(ReadWhole(*reader, "big.bin", 10000), big);
    EXPECT_EQ(ReadWhole(*reader, "Many/f2999"), "file 2999");
    EXPECT_EQ(ReadWhole(*reader, "Many/f1500"), "file 1500");
}

// genisoimage -hfs puts its HFS volume at the image's start, beside ISO 9660.
TEST(HfsHybrid, GenisoimageVolumeListsAsHls) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("hls");
    testsupport::ScratchDir dir;
    fs::create_directories(dir / "src/sub/inner");
    const std::string a = Random(70000, 5);
    testsupport::WriteTextFile(dir / "src/sub/inner/a.bin", a);
    testsupport::WriteTextFile(dir / "src/top.txt", "top");
    ASSERT_EQ(RunCommand("genisoimage -quiet -hfs -o " + Q(dir / "g.iso") + " " + Q(dir / "src") + " 2>/dev/null").status, 0);
    FileStorage storage(dir / "g.iso");
    auto reader = MountHfs(storage, false);
    ASSERT_TRUE(reader);
    const auto theirs = HlsListing(dir.path(), dir / "g.iso");
    // The other four are sub, sub/inner, a.bin and top.txt.
    EXPECT_EQ(theirs.size(), 6u);  // with the two desktop files genisoimage adds
    EXPECT_EQ(AsHls(ListAll(*reader)), theirs);
    EXPECT_EQ(ReadWhole(*reader, "sub/inner/a.bin"), a);
}

// Paths and CNIDs of `fls -r -p -f hfs`, the volume's own special files
// ("$...") left out.
std::map<std::string, int64_t> FlsHfs(const fs::path& volume) {
    const auto r = RunCommand("fls -r -p -f hfs " + Q(volume));
    EXPECT_EQ(r.status, 0);
    std::map<std::string, int64_t> out;
    std::istringstream in(r.output);
    std::string line;
    // A line such as "r/r 25:", a tab and "a/b" gives ID 25 and path "a/b". The optional "* " is
    // how fls marks a deleted entry; such entries are accepted as well, so they would show up as a
    // difference.
    const std::regex entry(R"(^\S+ (\* )?(\d+):\t(.*)$)");
    // The match refers to positions inside line, so its groups have to be copied out before the
    // next getline replaces the text.
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, entry) && m[3].str().front() != '$') out[m[3]] = std::stoll(m[2]);
    return out;
}

class XorrisoHfsPlus : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TOOL("xorriso");
        const fs::path src = dir_ / "src";
        fs::create_directories(src / "a/b/c");
        fs::create_directories(src / "crowd");
        // Thousands of files spread the catalog over many leaf nodes, and each holds its own
        // number, so a mix-up between neighbours shows in the content.
        for (int i = 0; i < 5000; ++i) testsupport::WriteTextFile(src / "crowd" / ("n" + std::to_string(i)), std::to_string(i));
        large_ = Random(3 << 20, 6);
        testsupport::WriteTextFile(src / "a/b/c/large.bin", large_);
        testsupport::WriteTextFile(src / "empty", "");
        testsupport::WriteTextFile(src / "Café", "accent");
        ASSERT_EQ(RunCommand("xorriso -as mkisofs -hfsplus -o " + Q(dir_ / "x.iso") + " " + Q(src) + " 2>/dev/null").status, 0);
        ASSERT_TRUE(CarveApplePartition(dir_ / "x.iso", "Apple_HFS", volume_));
    }

    testsupport::ScratchDir dir_;
    // Built from dir_, which therefore has to be declared first, because members are initialised
    // in the order of their declaration.
    fs::path volume_ = dir_ / "x.hfs";
    std::string large_;
};

TEST_F(XorrisoHfsPlus, ListsAsFlsAndReadsAsIcat) {
    REQUIRE_TOOL("fls");
    FileStorage storage(volume_);
    auto reader = MountHfs(storage, false);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->IsPlus());
    std::map<std::string, int64_t> ours;
    for (const auto& [path, e] : ListAll(*reader))
        if ((e.attributes & kAttrSystem) == 0) ours[path] = e.inode;
    const auto theirs = FlsHfs(volume_);
    // The seven beside the crowd are the folders a, a/b, a/b/c and crowd and the files large.bin,
    // empty and Café.
    EXPECT_EQ(theirs.size(), 5000u + 7u);
    EXPECT_EQ(ours, theirs);
    // The ID given to icat comes from fls and not from the reader, so the two tools serve as a
    // check of their own.
    const auto icat = RunCommand("icat -f hfs " + Q(volume_) + " " + std::to_string(theirs.at("a/b/c/large.bin")));
    EXPECT_EQ(icat.output, large_);
    EXPECT_EQ(ReadWhole(*reader, "a/b/c/large.bin", 65536 + 3), large_);
    EXPECT_EQ(ReadWhole(*reader, "empty"), "");
    EXPECT_EQ(ReadWhole(*reader, "crowd/n4999"), "4999");
}

// "HX" in both headers: the case-sensitive variant reads the same way.
TEST_F(XorrisoHfsPlus, HfsxListsAsHfsPlus) {
    auto bytes = testsupport::ReadFileBytes(volume_);
    FileStorage plusStorage(volume_);
    auto plus = MountHfs(plusStorage, false);
    ASSERT_TRUE(plus);
    // Only the second letter of the "H+" signature changes. The alternate header starts 1024 bytes
    // before the volume's end, so its letter is at size - 1023. The edit is made in memory, and
    // the file behind plus stays as it was.
    bytes[1024 + 1] = 'X';
    bytes[bytes.size() - 1024 + 1] = 'X';
    memstore::MemoryStorage storage(bytes);
    auto reader = MountHfs(storage, false);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->IsPlus());
    EXPECT_EQ(ListAll(*reader).size(), ListAll(*plus).size());
    EXPECT_EQ(ReadWhole(*reader, "a/b/c/large.bin"), large_);
}

}  // namespace
