// Saving UDF and ISO+UDF images in place: the new volume must be what
// udfinfo and 7z read, every anchor a reader looks at must describe it (or
// be gone), files kept in place stay where they were, and files read from
// UDF in several pieces end up in one run.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "byteio/engine_error.h"
#include "containers/corvin_file.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/relocation.h"
#include "imagemodel/udf_inplace.h"
#include "imagemodel/udf_node_record.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/iso_tree_support.h"
#include "tests/volumefs/udf_fixtures.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using namespace udffixtures;

namespace {

constexpr size_t kSector = 2048;

QuarnellNodeObject* Find(QuarnellNodeTree* dir, const std::string& path) {
    QuarnellNodeObject* node = dir;
    std::stringstream parts(path);
    for (std::string part; node && std::getline(parts, part, '/');) {
        if (!node->IsDirectory()) return nullptr;
        node = static_cast<QuarnellNodeTree*>(node)->FindChild(part.c_str());
    }
    return node;
}

// The layout udfinfo reports: each area's first sector by type (anchors all).
struct UdfinfoLayout {
    bool read = false;
    std::vector<uint32_t> anchors;
    uint32_t mainSequence = 0;
    std::string udfrev;
    int files = -1, dirs = -1;
};

UdfinfoLayout Udfinfo(const fs::path& image) {
    UdfinfoLayout layout;
    const auto r = RunCommand("udfinfo " + ShellQuote(image.string()) + " 2>/dev/null");
    layout.read = r.status == 0;
    std::stringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        unsigned start = 0, blocks = 0;
        char type[32] = {};
        if (std::sscanf(line.c_str(), "start=%u, blocks=%u, type=%31s", &start, &blocks, type) == 3) {
            if (std::string(type) == "ANCHOR") layout.anchors.push_back(start);
            if (std::string(type) == "MVDS") layout.mainSequence = start;
        } else if (line.rfind("udfrev=", 0) == 0) {
            layout.udfrev = line.substr(7);
        } else if (line.rfind("numfiles=", 0) == 0) {
            layout.files = std::stoi(line.substr(9));
        } else if (line.rfind("numdirs=", 0) == 0) {
            layout.dirs = std::stoi(line.substr(8));
        }
    }
    return layout;
}

// Every place a reader looks at for an anchor: which hold one, and the main
// sequence each names.
std::map<uint64_t, uint32_t> AnchorPlaces(const Bytes& image) {
    std::map<uint64_t, uint32_t> found;
    const uint64_t n = image.size() / kSector;
    for (uint64_t at : {uint64_t{256}, uint64_t{512}, n - 1, n - 257}) {
        if (at >= n) continue;
        const uint8_t* sector = &image[at * kSector];
        if (udfinplace::IsAnchor(sector, kSector)) found[at] = Le32(image, at * kSector + 20);
    }
    return found;
}

// All anchors at the places readers look agree with udfinfo's volume, and
// 256 or the last sector holds one.
void ExpectAnchorsAgree(const fs::path& path) {
    const Bytes image = testsupport::ReadFileBytes(path);
    const UdfinfoLayout layout = Udfinfo(path);
    ASSERT_TRUE(layout.read);
    const auto places = AnchorPlaces(image);
    const uint64_t last = image.size() / kSector - 1;
    EXPECT_TRUE(places.count(256) || places.count(last)) << "no anchor at 256 nor at " << last;
    for (const auto& [at, main] : places) EXPECT_EQ(main, layout.mainSequence) << "anchor at " << at;
    EXPECT_EQ(layout.udfrev, "1.50");
}

void ExpectNoUdfLeft(const fs::path& path) {
    const Bytes image = testsupport::ReadFileBytes(path);
    for (const auto& [at, main] : AnchorPlaces(image)) ADD_FAILURE() << "anchor left at " << at << " naming " << main;
    for (size_t s = 16; s < 64 && (s + 1) * kSector <= image.size(); ++s) {
        EXPECT_NE(std::memcmp(&image[s * kSector + 1], "NSR0", 4), 0) << "sector " << s;
        EXPECT_NE(std::memcmp(&image[s * kSector + 1], "BEA01", 5), 0) << "sector " << s;
    }
    EXPECT_FALSE(Udfinfo(path).read);
}

// 7z's extraction, which must end without error: after the last structure
// it reads, 7z takes anything but zeros and anchors for data after the end of
// the volume, and then reports the volume's headers as damaged.
fs::path Extract7z(const fs::path& image, const fs::path& out) {
    fs::remove_all(out);
    const auto r = RunCommand("LC_ALL=C.UTF-8 7z x -tudf -y -o" + ShellQuote(out.string()) + " " +
                              ShellQuote(image.string()) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    return out;
}

class UdfInPlace : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::RequireTool("genisoimage") || !testsupport::RequireTool("mkudffs") ||
            !testsupport::RequireTool("udfinfo"))
            GTEST_SKIP();
    }
    void EditGenisoimageBridge(const std::string& options);
    testsupport::ScratchDir dir_;
};

// A file whose entry names three extents, the middle one far from the
// others: moving it out of that one sector copies all three, in order, into
// one run and gives back every old run and the entry.
TEST_F(UdfInPlace, FileInSeveralExtentsMovesIntoOneRun) {
    const fs::path source = dir_ / "src";
    fs::create_directories(source);
    testsupport::WriteFileBytes(source / "three.bin", Bytes(3 * kSector, 'A'));
    Bytes image = testsupport::ReadFileBytes(GenisoimageUdf(source, dir_ / "g.iso"));
    const size_t fid = FindIdentifier(image, "three.bin");
    const size_t entry = EntryOf(image, fid);
    const uint32_t partitionStart = PartitionStart(image);
    // One short_ad per sector: A at the data's start, B far away, C where it was.
    const size_t adsAt = 176 + Le32(image, entry + 168);
    const size_t ads = entry + adsAt;
    ASSERT_EQ(Le16(image, entry + 34) & 7, 0);  // short_ads
    const uint32_t firstBlock = Le32(image, ads + 4);
    const uint32_t first = partitionStart + firstBlock;
    // The partition grows over the padding genisoimage leaves before its last anchor.
    const uint32_t far = uint32_t(image.size() / kSector) - 20;
    for (size_t at : FindSectorTags(image, 5)) {
        PutLe32(image, at + 192, far + 1 - partitionStart);
        Retag(image, at);
    }
    const uint32_t blocks[3] = {firstBlock, far - partitionStart, firstBlock + 2};
    for (int i = 0; i < 3; ++i) {
        PutLe32(image, ads + 8 * i, uint32_t(kSector));
        PutLe32(image, ads + 8 * i + 4, blocks[i]);
    }
    PutLe32(image, entry + 172, 24);
    PutLe16(image, entry + 10, uint16_t(adsAt + 24 - 16));
    Retag(image, entry);
    std::memset(&image[size_t(first) * kSector], 'A', kSector);
    std::memset(&image[size_t(first + 1) * kSector], 'x', kSector);
    std::memset(&image[size_t(far) * kSector], 'B', kSector);
    std::memset(&image[size_t(first + 2) * kSector], 'C', kSector);
    const fs::path path = dir_ / "three.iso";
    testsupport::WriteFileBytes(path, image);
    Bytes expected(kSector, 'A');
    expected.insert(expected.end(), kSector, 'B');
    expected.insert(expected.end(), kSector, 'C');

    QuarnellControl control;
    ASSERT_EQ(control.OpenImage(path.c_str(), 0, nullptr, nullptr), 0);
    auto* file = static_cast<QuarnellNodeFile*>(Find(control.root, "three.bin"));
    ASSERT_NE(file, nullptr);
    volumefs::UdfNodeRecord record;
    ASSERT_TRUE(volumefs::GetUdfRecord(file, &record));
    ASSERT_EQ(record.runs.size(), 3u);
    const uint32_t entrySector = file->dataRun->start;

    control.imageFile->Close();
    ASSERT_TRUE(control.imageFile->Open(path.c_str(), "rb+"));
    ImageFileRelocationIo io(control.imageFile, kSector);
    ASSERT_EQ(RelocateFilesFromRange(&control, &io, far, 1), kErrSuccess);

    EXPECT_EQ(file->Extras().udfRecord.Capacity(), 0);
    ASSERT_NE(file->dataRun, nullptr);
    EXPECT_EQ(file->dataRun->start, file->startSector);
    EXPECT_EQ(file->dataRun->length, 3u);
    EXPECT_EQ(control.memMgr.ClaimAt(nullptr, far, 1, true), kErrSuccess);
    for (uint32_t freed : {first, first + 2, entrySector}) EXPECT_NE(control.memMgr.FindFreeRun(freed), nullptr) << freed;
    Bytes read(3 * kSector);
    ASSERT_EQ(file->ReadData(read.data(), 0, uint32_t(read.size())), 0);
    EXPECT_EQ(read, expected);

    // Saved in place, the same file is made one run before the new volume
    // names it; 7z reads it back whole.
    if (!testsupport::RequireTool("7z")) return;
    const fs::path saved = dir_ / "saved.iso";
    testsupport::WriteFileBytes(saved, image);
    QuarnellControl update;
    ASSERT_EQ(update.OpenImage(saved.c_str(), 0, nullptr, nullptr), 0);
    update.SetModified(true);
    ASSERT_EQ(update.UpdateImage(nullptr, nullptr), 0);
    ExpectAnchorsAgree(saved);
    EXPECT_EQ(testsupport::ReadFileBytes(Extract7z(saved, dir_ / "7z") / "three.bin"), expected);
}

// A small tree whose names UDF, ISO 9660 with Rock Ridge and 7z all keep.
fs::path SmallTree(const fs::path& root) {
    auto write = [](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        testsupport::WriteFileBytes(path, Bytes(text.begin(), text.end()));
    };
    write(root / "readme.txt", "Read me first.\n");
    std::string numbers;
    for (int i = 0; i < 2000; ++i) numbers += std::to_string(i) + ",";
    write(root / "docs" / "numbers.csv", numbers);
    write(root / "gone.txt", "to be removed\n");
    write(root / "a" / "b" / "c" / "deep.txt", "deep\n");
    write(root / "\xC3\x9Cnic\xC3\xB6" "de name.txt", "unicode\n");
    write(root / "empty.txt", "");
    fs::create_directories(root / "empty-folder");
    return root;
}

// Adds a host file and removes gone.txt; `expected` becomes the tree the
// image should then hold.
void EditTree(QuarnellControl& c, const fs::path& source, const fs::path& host, const fs::path& expected) {
    QuarnellNodeObject* added = nullptr;
    testsupport::WriteFileBytes(host, Bytes(5000, 'n'));
    auto* docs = static_cast<QuarnellNodeTree*>(Find(c.root, "docs"));
    ASSERT_NE(docs, nullptr);
    ASSERT_EQ(docs->AddHostPath(host.c_str(), &added), 0);
    ASSERT_EQ(c.root->RemoveChild(Find(c.root, "gone.txt")), 0);
    c.DrainBackgroundWork();
    c.SetModified(true);
    fs::remove_all(expected);
    fs::copy(source, expected, fs::copy_options::recursive);
    fs::remove(expected / "gone.txt");
    fs::copy_file(host, expected / "docs" / host.filename());
}

uint32_t StartOf(QuarnellControl& c, const std::string& path) {
    QuarnellNodeObject* node = Find(c.root, path);
    EXPECT_NE(node, nullptr) << path;
    return node ? node->startSector : 0;
}

// A bridge made by genisoimage, opened through its UDF tree (or, with Rock
// Ridge, its ISO 9660 tree), edited and saved in place: one volume that
// udfinfo and 7z read as the edited tree, with every anchor naming it; kept
// files did not move.
TEST_F(UdfInPlace, EditedGenisoimageBridge) {
    REQUIRE_TOOL("7z");
    for (const char* options : {"", "-R"}) {
        SCOPED_TRACE(options);
        EditGenisoimageBridge(options);
    }
}

void UdfInPlace::EditGenisoimageBridge(const std::string& options) {
    const fs::path source = SmallTree(dir_ / "src");
    const fs::path image = GenisoimageUdf(source, dir_ / "g.iso", options);
    QuarnellControl c;
    ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    ASSERT_TRUE(c.udfFound);
    ASSERT_EQ(c.rockRidgeFound, !options.empty());
    const uint32_t kept = StartOf(c, "docs/numbers.csv");
    EditTree(c, source, dir_ / "added.bin", dir_ / "expected");
    c.rockRidgeOn = true;
    ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);

    ExpectAnchorsAgree(image);
    const UdfinfoLayout layout = Udfinfo(image);
    EXPECT_EQ(layout.files, 6);
    EXPECT_EQ(layout.dirs, 6);
    // Through Rock Ridge the old ISO 9660 directories are given up, not cleared.
    EXPECT_EQ(isotest::DiffTrees(Extract7z(image, dir_ / "7z"), dir_ / "expected"), "");
    const fs::path iso = dir_ / "xorriso";
    fs::remove_all(iso);
    if (testsupport::RequireTool("xorriso")) {
        ASSERT_EQ(RunCommand("xorriso -osirrox on -indev " + ShellQuote(image.string()) + " -extract / " +
                             ShellQuote(iso.string()) + " >/dev/null 2>&1").status, 0);
        EXPECT_EQ(isotest::DiffTrees(iso, dir_ / "expected"), "");
    }
    QuarnellControl reopened;
    ASSERT_EQ(reopened.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(StartOf(reopened, "docs/numbers.csv"), kept);
}

// mkudffs volumes of every partition kind (physical, sparable, virtual)
// get files in place: the image then holds a UDF 1.50 volume alone, its
// recognition sequence from sector 16, read by udfinfo and 7z as what
// mkudffs made plus the files.
TEST_F(UdfInPlace, MkudffsVolumesGetFiles) {
    REQUIRE_TOOL("7z");
    const fs::path source = SmallTree(dir_ / "src");
    for (const char* media : {"hd", "cdrw", "cdr"}) {
        SCOPED_TRACE(media);
        const fs::path image = Mkudffs(media, 2048, "Vol", dir_ / (std::string(media) + ".img"), 2048);
        QuarnellControl c;
        ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        ASSERT_FALSE(c.iso9660On);
        // What mkudffs put in the root (7z reads none of these volumes).
        const fs::path expected = dir_ / "expected";
        fs::remove_all(expected);
        fs::create_directories(expected);
        ASSERT_EQ(c.root->Extract(expected.c_str(), 0, nullptr, nullptr), 0);
        QuarnellNodeObject* added = nullptr;
        ASSERT_EQ(c.root->AddHostPath((source / "docs").c_str(), &added), 0);
        ASSERT_EQ(c.root->AddHostPath((source / "readme.txt").c_str(), &added), 0);
        c.DrainBackgroundWork();
        c.SetModified(true);
        ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);
        fs::copy(source / "docs", expected / "docs", fs::copy_options::recursive);
        fs::copy_file(source / "readme.txt", expected / "readme.txt");

        ExpectAnchorsAgree(image);
        const Bytes bytes = testsupport::ReadFileBytes(image);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[16 * kSector + 1]), 5), "BEA01");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[17 * kSector + 1]), 5), "NSR02");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[18 * kSector + 1]), 5), "TEA01");
        EXPECT_EQ(isotest::DiffTrees(Extract7z(image, dir_ / "7z"), expected), "");
        QuarnellControl reopened;
        ASSERT_EQ(reopened.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        EXPECT_STREQ(reopened.volumeLabel, "Vol");
    }
}

// A tree that lost a damaged entry on load is not written back: that
// entry's sectors were never claimed, so a save would overwrite its data.
TEST_F(UdfInPlace, TreeThatLostEntriesIsRefusedBeforeAnyWrite) {
    const fs::path source = SmallTree(dir_ / "src");
    Bytes image = testsupport::ReadFileBytes(GenisoimageUdf(source, dir_ / "g.iso"));
    const size_t entry = EntryOf(image, FindIdentifier(image, "readme.txt"));
    PutLe32(image, entry + 176 + Le32(image, entry + 168) + 4, 0x7FFFFFF0);
    Retag(image, entry);
    const fs::path path = dir_ / "damaged.iso";
    testsupport::WriteFileBytes(path, image);
    QuarnellControl c;
    ASSERT_EQ(c.OpenImage(path.c_str(), 0, nullptr, nullptr), 0);
    ASSERT_FALSE(c.loadDiagnostics.Empty());
    EditTree(c, source, dir_ / "added.bin", dir_ / "expected");
    EXPECT_EQ(c.UpdateImage(nullptr, nullptr), kErrDamagedImage);
    EXPECT_EQ(testsupport::ReadFileBytes(path), image);
}

// UDF switched off on a bridge: the tree read from UDF is written as ISO
// 9660, and nothing of the old UDF volume is left for a reader to find.
TEST_F(UdfInPlace, SwitchedOffLeavesNoUdfBehind) {
    REQUIRE_TOOL("xorriso");
    const fs::path source = SmallTree(dir_ / "src");
    const fs::path image = GenisoimageUdf(source, dir_ / "g.iso");
    QuarnellControl c;
    ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    ASSERT_TRUE(volumefs::HasUdfRecord(Find(c.root, "docs/numbers.csv")));
    EditTree(c, source, dir_ / "added.bin", dir_ / "expected");
    c.udfOn = false;
    c.rockRidgeOn = true;
    ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);

    ExpectNoUdfLeft(image);
    const fs::path out = dir_ / "out";
    ASSERT_EQ(RunCommand("xorriso -osirrox on -indev " + ShellQuote(image.string()) + " -extract / " +
                         ShellQuote(out.string()) + " >/dev/null 2>&1").status, 0);
    EXPECT_EQ(isotest::DiffTrees(out, dir_ / "expected"), "");
}

// A volume that shrinks inside a file that keeps its length (a partition
// table names the whole file, as in a hybrid image): the file's last sector
// and the one 256 before it held the old volume's anchors; afterwards they
// name the new volume, and the freed sectors between read as zeros.
TEST_F(UdfInPlace, ShrunkVolumeGetsAnchorsAtTheFileEnd) {
    REQUIRE_TOOL("7z");
    // Files of the root only, so the filler's data come last in the image.
    const fs::path source = dir_ / "src";
    fs::create_directories(source);
    testsupport::WriteFileBytes(source / "readme.txt", Bytes(100, 'r'));
    testsupport::WriteFileBytes(source / "zz.bin", Bytes(1 << 20, 'f'));
    const fs::path image = GenisoimageUdf(source, dir_ / "g.iso");
    const auto before = fs::file_size(image);
    {
        Bytes bytes = testsupport::ReadFileBytes(image);
        bytes[446] = 0x80;
        bytes[446 + 4] = 0x17;
        PutLe32(bytes, 446 + 12, uint32_t(before / 512));
        PutLe16(bytes, 510, 0xAA55);
        testsupport::WriteFileBytes(image, bytes);
    }
    const auto old = AnchorPlaces(testsupport::ReadFileBytes(image));
    ASSERT_TRUE(old.count(before / kSector - 1));
    QuarnellControl c;
    ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    ASSERT_EQ(c.root->RemoveChild(Find(c.root, "zz.bin")), 0);
    QuarnellNodeObject* added = nullptr;
    testsupport::WriteFileBytes(dir_ / "added.bin", Bytes(5000, 'n'));
    ASSERT_EQ(c.root->AddHostPath((dir_ / "added.bin").c_str(), &added), 0);
    c.DrainBackgroundWork();
    c.SetModified(true);
    ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);

    EXPECT_EQ(fs::file_size(image), before);
    ExpectAnchorsAgree(image);
    const auto now = AnchorPlaces(testsupport::ReadFileBytes(image));
    EXPECT_TRUE(now.count(before / kSector - 1));
    const fs::path expected = dir_ / "expected";
    fs::create_directories(expected);
    fs::copy_file(source / "readme.txt", expected / "readme.txt");
    fs::copy_file(dir_ / "added.bin", expected / "added.bin");
    EXPECT_EQ(isotest::DiffTrees(Extract7z(image, dir_ / "7z"), expected), "");
}

// UDF switched on for an ISO 9660 image whose file data cover sector 256:
// the file moves, its data intact, and the anchor takes 256; the other
// files keep their sectors.
TEST_F(UdfInPlace, AddedToIsoImageMovesTheFileAt256) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("7z");
    const fs::path source = SmallTree(dir_ / "src");
    Bytes big(400 * kSector);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i / kSector + i);
    testsupport::WriteFileBytes(source / "big.bin", big);
    const fs::path image = dir_ / "x.iso";
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -o " + ShellQuote(image.string()) + " " +
                         ShellQuote(source.string()) + " 2>&1").status, 0);
    QuarnellControl c;
    ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    ASSERT_FALSE(c.udfFound);
    const uint32_t bigAt = StartOf(c, "big.bin");
    ASSERT_LE(bigAt, 256u);
    ASSERT_GT(bigAt + 400, 256u);
    const uint32_t kept = StartOf(c, "docs/numbers.csv");
    EditTree(c, source, dir_ / "added.bin", dir_ / "expected");
    c.udfOn = true;
    ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);

    ExpectAnchorsAgree(image);
    EXPECT_TRUE(AnchorPlaces(testsupport::ReadFileBytes(image)).count(256));
    EXPECT_EQ(isotest::DiffTrees(Extract7z(image, dir_ / "7z"), dir_ / "expected"), "");
    const fs::path out = dir_ / "out";
    ASSERT_EQ(RunCommand("xorriso -osirrox on -indev " + ShellQuote(image.string()) + " -extract / " +
                         ShellQuote(out.string()) + " >/dev/null 2>&1").status, 0);
    EXPECT_EQ(isotest::DiffTrees(out, dir_ / "expected"), "");
    QuarnellControl reopened;
    ASSERT_EQ(reopened.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_NE(StartOf(reopened, "big.bin"), bigAt);
    EXPECT_EQ(StartOf(reopened, "docs/numbers.csv"), kept);
}

}  // namespace
