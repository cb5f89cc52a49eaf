// New images with UDF written by QuarnellControl::WriteImage, read back by
// programs we did not write: udfinfo (revision, counts, anchors), 7z's UDF
// reader and xorriso for the ISO 9660 side of a bridge.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "containers/iso_file.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/output_control.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/udf_tree_writer.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/iso_write_support.h"
#include "tests/volumefs/write_fault_file.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using namespace isowritetest;

namespace {

constexpr size_t kSector = 2048;
constexpr int kFilesInFolder = 300;

// 150 characters, one past what a byte holds: cut to 127 UTF-16 units in
// UDF, whole in Rock Ridge.
const std::string kAlpha = "\xCE\xB1";
const std::string kName150 = kAlpha + std::string(145, 'n') + ".txt";
// Cut, the same 127 units as kName150 would give.
const std::string kName150Twin = kAlpha + std::string(144, 'n') + "m.txt";
// 184 characters that each fit in a byte: whole in UDF too.
const std::string kName184 = std::string(180, 'l') + ".txt";
// 120 ASCII characters, two characters outside the BMP and ".txt": 128
// units, so the cut falls inside the second surrogate pair.
const std::string kEmoji = "\xF0\x9F\x98\x80";
const std::string kPairName = std::string(120, 'x') + kEmoji + kEmoji + ".txt";

// Deep, long and non-ASCII names, empty files and folders, a folder of 300
// files and random data of several sectors.
fs::path MakeSource(const fs::path& root) {
    fs::create_directories(root / "many");
    fs::create_directories(root / "empty folder");
    WriteText(root / "a.txt", "hello\n");
    WriteText(root / "empty.dat", "");
    WriteText(root / kUnicodeName, "unicode\n");
    // Which of the two keeps the plain cut follows their order: same content.
    WriteText(root / kName150, "long\n");
    WriteText(root / kName150Twin, "long\n");
    WriteText(root / kName184, "whole\n");
    WriteText(root / kPairName, "pairs\n");
    fs::path deep = root;
    for (int i = 1; i <= kDeepLevels; ++i) deep /= "level" + std::to_string(i);
    fs::create_directories(deep);
    WriteText(deep / "bottom.txt", "bottom\n");
    for (int i = 0; i < kFilesInFolder; ++i) WriteText(root / "many" / ("file number " + std::to_string(i) + ".dat"), std::to_string(i));
    std::mt19937 gen(15);
    std::vector<uint8_t> random(5 * kSector + 77);
    for (auto& b : random) b = static_cast<uint8_t>(gen());
    testsupport::WriteFileBytes(root / "random.bin", random);
    return root;
}

// The tree as UDF names it: the long names of 16-bit units cut to 127, the second of
// the clashing pair made unique, the cut never inside a surrogate pair.
fs::path ExpectedUdfTree(const fs::path& source, const fs::path& expected) {
    fs::copy(source, expected, fs::copy_options::recursive);
    fs::rename(expected / kName150, expected / (kAlpha + std::string(122, 'n') + ".txt"));
    fs::rename(expected / kName150Twin, expected / (kAlpha + std::string(120, 'n') + "_1.txt"));
    fs::rename(expected / kPairName, expected / (std::string(120, 'x') + kEmoji + ".txt"));
    return expected;
}

std::unique_ptr<QuarnellControl> MakeUdfImage(const fs::path& source, bool iso, bool joliet, bool rockRidge) {
    auto c = MakeImage(Switches{"udf", joliet, rockRidge, 2, 1}, source);
    c->udfOn = true;
    c->iso9660On = iso;
    return c;
}

std::map<std::string, std::string> UdfInfo(const fs::path& image) {
    std::map<std::string, std::string> values;
    std::istringstream lines(Tool("udfinfo " + ShellQuote(image.string())));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        // The extent lines repeat "start": keep every one.
        if (key == "start") values["extents"] += line + "\n";
        else values[key] = line.substr(eq + 1);
    }
    return values;
}

std::pair<int, int> CountTree(const fs::path& root) {
    int files = 0, dirs = 1;
    for (const auto& e : fs::recursive_directory_iterator(root)) (e.is_directory() ? dirs : files)++;
    return {files, dirs};
}

// The tag identifier of a sector's descriptor.
int TagAt(const fs::path& image, uint64_t sector) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(std::streamoff(sector * kSector));
    unsigned char tag[2] = {};
    in.read(reinterpret_cast<char*>(tag), 2);
    return in ? tag[0] | tag[1] << 8 : -1;
}

void ExpectUdfInfo(const fs::path& image, const fs::path& source, const std::string& label) {
    auto info = UdfInfo(image);
    const auto [files, dirs] = CountTree(source);
    const uint64_t sectors = fs::file_size(image) / kSector;
    EXPECT_EQ(info["udfrev"], "1.50");
    EXPECT_EQ(info["udfwriterev"], "1.50");
    EXPECT_EQ(info["integrity"], "closed");
    EXPECT_EQ(info["lvid"], label);
    EXPECT_EQ(info["numfiles"], std::to_string(files));
    EXPECT_EQ(info["numdirs"], std::to_string(dirs));
    EXPECT_EQ(info["blocks"], std::to_string(sectors));
    // Anchors where every reader looks: 256, the last sector and 256 before it.
    for (uint64_t at : {uint64_t{256}, sectors - 1, sectors - 257})
        EXPECT_NE(info["extents"].find("start=" + std::to_string(at) + ", blocks=1, type=ANCHOR"), std::string::npos)
            << at << "\n" << info["extents"];
    // The partition opens with the file set descriptor (tag 256): DVD
    // players' readers walk the partition from its start to find it.
    const std::string extents = info["extents"];
    std::smatch partition;
    ASSERT_TRUE(std::regex_search(extents, partition, std::regex(R"(start=(\d+), blocks=\d+, type=PSPACE)")))
        << extents;
    EXPECT_EQ(TagAt(image, std::stoull(partition[1])), 256) << extents;
}

fs::path Extract7z(const fs::path& image, const fs::path& out) {
    Tool("7z x -tudf -y -o" + ShellQuote(out.string()) + " " + ShellQuote(image.string()));
    return out;
}

}  // namespace

TEST(UdfWriteImage, BridgeAndUdfAloneReadByOtherPrograms) {
    for (const char* tool : {"udfinfo", "7z", "xorriso", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path source = MakeSource(dir / "src");
    const fs::path expected = ExpectedUdfTree(source, dir / "expected");
    struct Case {
        const char* name;
        bool iso, joliet, rockRidge;
    };
    const Case cases[] = {
        {"bridge-rr-joliet", true, true, true},
        {"bridge-plain", true, false, false},
        {"udf-only", false, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = MakeUdfImage(source, k.iso, k.joliet, k.rockRidge);
        const fs::path image = Save(*c, dir.path(), std::string(k.name) + ".iso");
        ASSERT_FALSE(image.empty());
        EXPECT_EQ(fs::file_size(image) % kSector, 0u);
        ExpectUdfInfo(image, source, "TESTVOL");
        ExpectSameTree(Extract7z(image, dir / (std::string(k.name) + "-7z")), expected);

        const std::string isoinfo = RunCommand("isoinfo -d -i " + ShellQuote(image.string()) + " 2>&1").output;
        if (!k.iso) {
            EXPECT_NE(isoinfo.find("NOT in ISO 9660 format"), std::string::npos) << isoinfo;
            continue;
        }
        EXPECT_NE(isoinfo.find("Volume size is: " + std::to_string(fs::file_size(image) / kSector)), std::string::npos)
            << isoinfo;
        const fs::path x = dir / (std::string(k.name) + "-xorriso");
        Tool("xorriso -osirrox on -indev " + ShellQuote(image.string()) + " -extract / " + ShellQuote(x.string()));
        if (k.rockRidge) ExpectSameTree(x, source);
        else EXPECT_TRUE(ContentMultiset(x) == ContentMultiset(source));
    }
}

// Both trees name the same sectors: bytes changed where the ISO 9660 record
// points are what the UDF reader gives back.
TEST(UdfWriteImage, BridgeKeepsOneCopyOfEveryFile) {
    for (const char* tool : {"7z", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path source = dir / "src";
    fs::create_directories(source / "sub");
    std::vector<uint8_t> data(40 * kSector, 0x5A);
    testsupport::WriteFileBytes(source / "sub" / "data.bin", data);
    WriteText(source / "a.txt", "hello\n");
    auto c = MakeUdfImage(source, true, false, false);
    const fs::path image = Save(*c, dir.path(), "bridge.iso");
    ASSERT_FALSE(image.empty());
    const std::string listing = Tool("isoinfo -l -i " + ShellQuote(image.string()));
    const size_t line = listing.find("data.bin");
    ASSERT_NE(line, std::string::npos) << listing;
    const size_t open = listing.rfind('[', line);
    const uint64_t lba = std::stoull(listing.substr(open + 1));
    auto bytes = ReadFileBytes(image);
    ASSERT_LT(lba * kSector + data.size(), bytes.size());
    std::memcpy(bytes.data() + lba * kSector + 100, "SHARED", 6);
    testsupport::WriteFileBytes(image, bytes);
    const auto out = RunCommand("7z e -tudf -so " + ShellQuote(image.string()) + " sub/data.bin 2>/dev/null");
    ASSERT_EQ(out.output.size(), data.size());
    EXPECT_EQ(out.output.substr(100, 6), "SHARED");
}

// A file over 1 GiB takes several allocation descriptors, each below 2^30
// bytes; the tail must come back from where the last one points.
TEST(UdfWriteImage, FileOverOneGibibyte) {
    for (const char* tool : {"7z", "udfinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path source = dir / "src";
    fs::create_directories(source);
    const uint64_t size = (1ull << 30) + 3 * kSector + 100;
    {
        std::FILE* f = std::fopen((source / "big.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(::ftruncate(fileno(f), static_cast<off_t>(size)), 0);
        std::fseek(f, static_cast<long>(size - 8), SEEK_SET);
        std::fwrite("TAILDATA", 1, 8, f);
        std::fclose(f);
    }
    auto c = MakeUdfImage(source, false, false, false);
    const fs::path image = Save(*c, dir.path(), "big.iso");
    ASSERT_FALSE(image.empty());
    fs::remove(source / "big.bin");
    EXPECT_EQ(UdfInfo(image)["numfiles"], "1");
    const std::string list = Tool("7z l -tudf " + ShellQuote(image.string()));
    EXPECT_NE(list.find(std::to_string(size)), std::string::npos) << list;
    const auto tail = RunCommand("7z e -tudf -so " + ShellQuote(image.string()) + " big.bin 2>/dev/null | tail -c 8");
    EXPECT_EQ(tail.output, "TAILDATA");
}

// An anchor sector a caller took in the layout gets none; readers that look
// at the end find the ones there (7z looks only at 256).
TEST(UdfWriteImage, SectorTakenBeforeTheLayoutGetsNoAnchor) {
    REQUIRE_TOOL("udfinfo");
    ScratchDir dir;
    const fs::path source = dir / "src";
    fs::create_directories(source);
    WriteText(source / "a.txt", "hello\n");
    auto c = MakeUdfImage(source, true, true, false);
    auto takeSector256 = [](CorvinOuputControl* out, void*, uint32_t kind, uintptr_t, uintptr_t) -> uint32_t {
        if (kind != kSaveLayoutStart) return 0;
        EXPECT_EQ(out->Allocator()->ClaimAt(nullptr, 256, 1, true), 0);
        return kSaveLayoutAccepted;
    };
    const fs::path image = dir / "taken.iso";
    ASSERT_EQ(c->WriteImage(image.c_str(), takeSector256, nullptr), 0);
    const auto bytes = ReadFileBytes(image);
    ASSERT_GT(bytes.size(), 513 * kSector);
    EXPECT_EQ(bytes[256 * kSector], 0);  // no tag
    EXPECT_EQ(bytes[512 * kSector], 2);  // anchor
    auto info = UdfInfo(image);
    EXPECT_EQ(info["extents"].find("start=256,"), std::string::npos) << info["extents"];
    EXPECT_EQ(info["numfiles"], "1");
    EXPECT_EQ(info["integrity"], "closed");
}

TEST(UdfWriteImage, ImageWithNeitherIsoNorUdfIsRefused) {
    ScratchDir dir;
    const fs::path source = dir / "src";
    fs::create_directories(source);
    WriteText(source / "a.txt", "hello\n");
    auto c = MakeUdfImage(source, false, false, false);
    c->udfOn = false;
    EXPECT_NE(c->WriteImage((dir / "none.iso").c_str(), nullptr, nullptr), 0);
    EXPECT_FALSE(fs::exists(dir / "none.iso"));
}

// Every failing write ends the section with 1 and names the node it failed
// on; a full allocator ends it with 16.
TEST(UdfWriteImage, SectionFailuresAreReportedAndEndTheSave) {
    ScratchDir dir;
    const fs::path source = dir / "src";
    fs::create_directories(source / "sub");
    WriteText(source / "a.txt", "hello\n");
    WriteText(source / "sub" / "b.txt", std::string(5000, 'b'));
    auto c = MakeUdfImage(source, false, false, false);
    bool sawEveryWrite = false;
    for (uint32_t failing = 1; failing < 100 && !sawEveryWrite; ++failing) {
        SCOPED_TRACE(failing);
        for (QuarnellNodeObject* child : c->root->children) child->writtenBy = nullptr;
        QuarnellFile file;
        ASSERT_TRUE(file.Create((dir / "section.img").c_str()));
        WriteFaultStats stats;
        WriteFaultFile faulty(&file, failing, &stats);
        QuarnellMemMgr mm(c.get(), QuarnellMemMgr::kImageCapacity);
        ASSERT_EQ(mm.ClaimAt(nullptr, 0, 32, false), 0);
        Recorder recorder;
        CorvinOuputControl out(c.get(), RecordProgress, &recorder);
        out.allocator = &mm;
        out.sink = &faulty;
        out.newImage = 1;
        udfwrite::UdfSectionOptions options;
        const int rc = udfwrite::WriteUdfVolume(*c, out, options);
        if (!stats.failed) {
            EXPECT_EQ(rc, 0);
            sawEveryWrite = true;
            continue;
        }
        EXPECT_EQ(rc, kErrFailed);
        // A node that failed was reported, its folders after it.
        for (size_t i = 1; i < recorder.errors.size(); ++i)
            EXPECT_EQ(recorder.errors[i].second, static_cast<QuarnellNodeObject*>(recorder.errors[i - 1].second->Parent()));
        if (!recorder.errors.empty()) {
            EXPECT_EQ(recorder.errors.back().second, c->root);
        }
    }
    EXPECT_TRUE(sawEveryWrite);

    // Room for the tree but not for the anchors at the end.
    for (QuarnellNodeObject* child : c->root->children) child->writtenBy = nullptr;
    QuarnellFile file;
    ASSERT_TRUE(file.Create((dir / "full.img").c_str()));
    QuarnellMemMgr small(c.get(), 200);
    ASSERT_EQ(small.ClaimAt(nullptr, 0, 32, false), 0);
    CorvinOuputControl out(c.get(), nullptr, nullptr);
    out.allocator = &small;
    out.sink = &file;
    out.newImage = 1;
    EXPECT_EQ(udfwrite::WriteUdfVolume(*c, out, udfwrite::UdfSectionOptions{}), kErrNoImageSpace);
}

// A BIN image holds the same bridge in its raw sectors.
TEST(UdfWriteImage, BinOutputCarriesTheBridge) {
    for (const char* tool : {"bchunk", "udfinfo", "7z"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const fs::path source = dir / "src";
    fs::create_directories(source / "folder");
    WriteText(source / "one.txt", "1");
    WriteText(source / "folder" / "two.txt", std::string(5000, '2'));
    auto c = MakeUdfImage(source, true, true, true);
    c->binOutput = true;
    const fs::path bin = Save(*c, dir.path(), "bridge.bin");
    ASSERT_FALSE(bin.empty());
    testsupport::WriteTextFile(dir / "bridge.cue", "FILE \"bridge.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    Tool("cd " + ShellQuote(dir.path().string()) + " && bchunk bridge.bin bridge.cue back");
    ExpectUdfInfo(dir / "back01.iso", source, "TESTVOL");
    ExpectSameTree(Extract7z(dir / "back01.iso", dir / "x"), source);
}
