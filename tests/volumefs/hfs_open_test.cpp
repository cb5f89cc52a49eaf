// Opening HFS and HFS+ volumes that real tools made: genisoimage hybrids with
// and without an Apple partition map, a resource fork from an AppleDouble
// file, an hformat volume filled by hcopy, a file broken into overflow
// extents, and an xorriso HFS+ hybrid. Names and data are checked against
// hcopy, 7z and icat; a Save As of the loaded tree against 7z.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "byteio/engine_error.h"
#include "imagemodel/hfs_reader.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/hfs_fixtures.h"
#include "platform/mac_roman.h"

using namespace hfsfixtures;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// A small tree with a Latin-1 name (genisoimage reads host names as
// ISO 8859-1 and writes them to HFS as Mac Roman) and a file of several
// allocation blocks.
fs::path SmallTree(const fs::path& dir) {
    const fs::path src = dir / "src";
    fs::create_directories(src / "sub");
    testsupport::WriteTextFile(src / "a.txt", "hello\n");
    std::string big;
    for (int i = 0; i < 9000; ++i) big += char('a' + i % 26);
    testsupport::WriteTextFile(src / "sub" / "b.bin", big);
    testsupport::WriteTextFile(src / "caf\xE9.txt", "latin\n");
    testsupport::WriteTextFile(src / "empty", "");
    return src;
}

// Every file below `node`, by "\" path from the root.
void Files(QuarnellNodeObject* node, const std::string& path, std::map<std::string, QuarnellNodeObject*>& out) {
    if (node->IsFile()) {
        out[path] = node;
        return;
    }
    auto* dir = static_cast<QuarnellNodeTree*>(node);
    for (QuarnellNodeObject* child : dir->children)
        Files(child, path + "\\" + child->name.Text(), out);
}

// The ":" path hfsutils takes for a "\" path of UTF-8 names.
std::string HfsPath(const std::string& path) {
    std::string macRoman;
    EXPECT_TRUE(platform::Utf8ToMacRoman(path, macRoman)) << path;
    for (char& c : macRoman)
        if (c == '\\') c = ':';
    return ":" + macRoman;
}

TEST(HfsOpen, GenisoimageVolumesReadAsHcopyReadsThem) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("hcopy");
    testsupport::ScratchDir dir;
    const fs::path src = SmallTree(dir.path());
    struct Case {
        const char* options;
        int partition;
        uint32_t partitionStart;
    };
    // With a map the volume starts at its partition; without one, at 0.
    const Case cases[] = {{"", 0, 0}, {"-part", 1, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const fs::path image = dir / (std::string("g") + c.options + ".iso");
        ASSERT_EQ(RunCommand(std::string("genisoimage -quiet -hfs ") + c.options + " -V Label -o " +
                             ShellQuote(image.string()) + " " + ShellQuote(src.string()) + " 2>&1").status, 0);
        QuarnellControl control;
        ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        EXPECT_TRUE(control.hfsFound);
        EXPECT_FALSE(control.hfsPlusFound);
        EXPECT_EQ(control.hfsVolume.partitionStart, c.partitionStart);
        EXPECT_STREQ(control.volumeLabel, "Label");
        EXPECT_TRUE(control.loadDiagnostics.Empty());
        std::map<std::string, QuarnellNodeObject*> files;
        Files(control.root, "", files);
        for (const char* expected : {"\\a.txt", "\\sub\\b.bin", "\\caf\xC3\xA9.txt", "\\empty"})
            EXPECT_TRUE(files.count(expected)) << expected;
        for (const auto& [path, node] : files) {
            if (path == "\\Desktop DB" || path == "\\Desktop DF") continue;
            EXPECT_TRUE(NodeData(node) == HcopyData(dir.path(), image, c.partition, HfsPath(path.substr(1)))) << path;
        }
        // Extraction writes the same bytes under the same names.
        const fs::path out = dir / (std::string("out") + c.options);
        fs::create_directories(out);
        ASSERT_EQ(control.root->Extract(out.c_str(), 1, nullptr, nullptr), 0);
        // The Latin-1 host name comes back as the same letter in UTF-8.
        EXPECT_EQ(RunCommand("diff -r -x 'caf*' -x 'Desktop D?' " + ShellQuote(src.string()) + " " +
                             ShellQuote(out.string())).output, "");
        EXPECT_EQ(testsupport::ReadFileBytes(out / "caf\xC3\xA9.txt").size(), 6u);
    }
}

TEST(HfsOpen, ResourceForkIsClaimedAndKeptBesideTheData) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("hcopy");
    testsupport::ScratchDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src);
    testsupport::WriteTextFile(src / "doc", "data fork\n");
    const std::string resource(3000, 'R');
    WriteAppleDouble(src / "._doc", "TEXTttxt", resource);
    const fs::path image = dir / "r.iso";
    ASSERT_EQ(RunCommand("genisoimage -quiet -hfs --osx-double -o " + ShellQuote(image.string()) + " " +
                         ShellQuote(src.string()) + " 2>&1").status, 0);
    QuarnellControl control;
    ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    QuarnellNodeObject* doc = FindNode(control.root, "doc");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(NodeData(doc), "data fork\n");
    volumefs::HfsNodeRecord record;
    ASSERT_TRUE(volumefs::GetHfsRecord(doc, &record));
    EXPECT_FALSE(record.plus);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.finderInfo), 8), "TEXTttxt");
    ASSERT_EQ(record.resource.length, resource.size());
    std::string read(resource.size(), '\0');
    ASSERT_EQ(volumefs::ReadHfsFork(&control, record.resource, false, 0, read.size(), read.data()), 0);
    EXPECT_EQ(read, resource);
    // Both forks' sectors are the file's: a later save must not reuse them.
    for (const auto* fork : {&record.data, &record.resource})
        for (const auto& piece : fork->pieces) {
            EXPECT_NE(piece.run, nullptr);
            EXPECT_NE(control.memMgr.FindUsedRun(piece.firstSector), nullptr);
        }
    // A copy shares both forks; releasing the original (with the ISO 9660
    // associated file that lists its resource fork) leaves the copy whole.
    QuarnellNodeObject* copy = nullptr;
    ASSERT_EQ(control.root->AddCopyOf(doc, &copy), 0);
    const uint32_t used = control.memMgr.UsedSectors();
    ASSERT_NE(control.root->ForkOf(doc), nullptr);
    ASSERT_EQ(control.root->RemoveChildWithFork(doc), 0);
    EXPECT_EQ(control.memMgr.UsedSectors(), used);
    volumefs::HfsNodeRecord copied;
    ASSERT_TRUE(volumefs::GetHfsRecord(copy, &copied));
    EXPECT_EQ(copied.resource.length, resource.size());
    EXPECT_EQ(NodeData(copy), "data fork\n");
    // Releasing the last holder gives every sector of both forks back.
    const uint32_t first = copied.resource.pieces.at(0).firstSector;
    ASSERT_EQ(control.root->RemoveChild(copy), 0);
    EXPECT_EQ(control.memMgr.FindUsedRun(first), nullptr);
}

TEST(HfsOpen, HformatVolumeWithAFolderOf300Files) {
    REQUIRE_TOOL("hformat");
    REQUIRE_TOOL("hcopy");
    testsupport::ScratchDir dir;
    const fs::path src = dir / "many";
    fs::create_directories(src);
    std::string names;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "file" + std::to_string(i) + ".txt";
        testsupport::WriteTextFile(src / name, std::string(size_t(i * 7 % 1500), char('A' + i % 26)) + name);
        names += " " + ShellQuote((src / name).string());
    }
    const fs::path image = Hformat(dir / "vol.hfs", 4096, "Many");
    ASSERT_EQ(Hfs(dir.path(), "hmount " + ShellQuote(image.string()) + " >/dev/null && hmkdir :many && hcopy -r" +
                                  names + " :many: ; s=$?; humount; exit $s").status, 0);
    QuarnellControl control;
    // An image without ISO 9660: the factory tells it by its content.
    ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_FALSE(control.iso9660On);
    EXPECT_STREQ(control.volumeLabel, "Many");
    auto* many = static_cast<QuarnellNodeTree*>(FindNode(control.root, "many"));
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(many->children.Count(), 300);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    ASSERT_EQ(control.root->Extract(out.c_str(), 1, nullptr, nullptr), 0);
    EXPECT_EQ(RunCommand("diff -r " + ShellQuote(src.string()) + " " + ShellQuote((out / "many").string())).output, "");
}

TEST(HfsOpen, FragmentedFileIsReadThroughItsOverflowExtents) {
    REQUIRE_TOOL("hformat");
    REQUIRE_TOOL("hcopy");
    testsupport::ScratchDir dir;
    const fs::path image = dir / "frag.hfs";
    const std::string big = FragmentedVolume(dir.path(), image);
    ASSERT_TRUE(HcopyData(dir.path(), image, 0, ":big") == big);

    QuarnellControl control;
    ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    QuarnellNodeObject* node = FindNode(control.root, "big");
    ASSERT_NE(node, nullptr);
    volumefs::HfsNodeRecord record;
    ASSERT_TRUE(volumefs::GetHfsRecord(node, &record));
    EXPECT_GT(record.data.pieces.size(), volumefs::kHfsExtentsPerRecord);
    EXPECT_TRUE(NodeData(node) == big);
    EXPECT_TRUE(control.loadDiagnostics.Empty());
    control.CloseImage();

    // With the file's overflow records gone the volume still opens; the file
    // is reported and its missing part reads as an error, not as zeros.
    Bytes bytes = testsupport::ReadFileBytes(image);
    const uint32_t blockSize = Be32(bytes, 1024 + volumefs::kMdbAllocBlockSize);
    const uint64_t extents = uint64_t(Be16(bytes, 1024 + volumefs::kMdbFirstAllocBlock)) * 512 +
                             uint64_t(Be16(bytes, 1024 + volumefs::kMdbExtentsFileExtents)) * blockSize;
    const size_t leaf = size_t(extents) + size_t(Be32(bytes, size_t(extents) + volumefs::kNodeDescriptorSize +
                                                                 volumefs::kBthFirstLeaf)) * 512;
    int hidden = 0;
    for (uint16_t i = 0; i < Be16(bytes, leaf + volumefs::kNdRecordCount); ++i) {
        const size_t key = leaf + Be16(bytes, leaf + 512 - 2 * (i + 1));
        if (Be32(bytes, key + 2) == record.catalogId) {
            PutBe32(bytes, key + 2, 0x7FFFFFF0u);
            ++hidden;
        }
    }
    ASSERT_GT(hidden, 0);
    testsupport::WriteFileBytes(image, bytes);
    ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_FALSE(control.loadDiagnostics.Empty());
    node = FindNode(control.root, "big");
    ASSERT_NE(node, nullptr);
    std::string head(1024, '\0');
    EXPECT_EQ(static_cast<QuarnellNodeFile*>(node)->ReadData(head.data(), 0, 1024), 0);
    EXPECT_EQ(static_cast<QuarnellNodeFile*>(node)->ReadData(head.data(), big.size() - 1024, 1024), kErrReadHfs);
}

TEST(HfsOpen, XorrisoHfsPlusHybridMatches7zAndIcat) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("7z");
    REQUIRE_TOOL("icat");
    testsupport::ScratchDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src / "\xC3\x89t\xC3\xA9");
    testsupport::WriteTextFile(src / "\xC3\x89t\xC3\xA9" / "na\xC3\xAFve.txt", "accents\n");
    std::string big;
    for (int i = 0; i < 70000; ++i) big += char(i * 31 % 251);
    testsupport::WriteTextFile(src / "big.bin", big);
    testsupport::WriteTextFile(src / "empty", "");
    const fs::path image = dir / "x.iso";
    // Without Rock Ridge, which would make the ISO 9660 tree the one shown.
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet --norock -J -hfsplus -V Plus -o " + ShellQuote(image.string()) + " " +
                         ShellQuote(src.string()) + " 2>/dev/null").status, 0);
    QuarnellControl control;
    ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_TRUE(control.hfsPlusFound);
    const uint32_t start = control.hfsPlusVolume.partitionStart;
    EXPECT_NE(RunCommand("mmls " + ShellQuote(image.string())).output.find(
                  std::string(10 - std::to_string(start).size(), '0') + std::to_string(start)),
              std::string::npos);

    const fs::path ours = dir / "ours", theirs = dir / "theirs";
    fs::create_directories(ours);
    ASSERT_EQ(control.root->Extract(ours.c_str(), 1, nullptr, nullptr), 0);
    ASSERT_EQ(RunCommand("7z x -thfs -y -o" + ShellQuote(theirs.string()) + " " + ShellQuote(image.string()) +
                         " >/dev/null 2>&1").status, 0);
    // 7z puts the volume in a folder of its name; both keep the names as
    // stored (decomposed), so they compare byte for byte.
    fs::path volume;
    for (const auto& e : fs::directory_iterator(theirs)) volume = e.path();
    EXPECT_EQ(RunCommand("diff -r " + ShellQuote(volume.string()) + " " + ShellQuote(ours.string())).output, "");

    // icat at the partition reads the same bytes.
    const std::string listing = RunCommand("fls -o " + std::to_string(start) + " " + ShellQuote(image.string())).output;
    const size_t at = listing.find("\tbig.bin");
    ASSERT_NE(at, std::string::npos) << listing;
    const size_t colon = listing.rfind(' ', at);
    const std::string inode = listing.substr(colon + 1, at - colon - 2);
    EXPECT_TRUE(RunCommand("icat -o " + std::to_string(start) + " " + ShellQuote(image.string()) + " " + inode).output == big);
    EXPECT_TRUE(NodeData(FindNode(control.root, "big.bin")) == big);
}

TEST(HfsOpen, SaveAsCopiesTheDataForksOfLoadedFiles) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("7z");
    testsupport::ScratchDir dir;
    const fs::path src = SmallTree(dir.path());
    fs::remove(src / "caf\xE9.txt");
    const fs::path image = dir / "g.iso";
    ASSERT_EQ(RunCommand("genisoimage -quiet -hfs -o " + ShellQuote(image.string()) + " " + ShellQuote(src.string()) +
                         " 2>&1").status, 0);
    QuarnellControl control;
    ASSERT_EQ(control.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    ASSERT_TRUE(control.hfsFound);
    for (const char* name : {"Desktop DB", "Desktop DF"})
        if (QuarnellNodeObject* node = FindNode(control.root, name)) {
            ASSERT_EQ(control.root->RemoveChild(node), kErrSuccess);
        }
    // Joliet keeps the names exact in the saved image.
    control.jolietWanted = control.jolietOn = 1;
    control.SetModified(true);
    const fs::path saved = dir / "saved.iso";
    ASSERT_EQ(control.WriteImage(saved.c_str(), nullptr, nullptr), 0);
    const fs::path out = dir / "out";
    ASSERT_EQ(RunCommand("7z x -y -o" + ShellQuote(out.string()) + " " + ShellQuote(saved.string()) + " >/dev/null 2>&1").status, 0);
    EXPECT_EQ(RunCommand("diff -r " + ShellQuote(src.string()) + " " + ShellQuote(out.string())).output, "");
}

}  // namespace
