// Saving images that hold an HFS or HFS+ volume in place: the Apple volume is
// written anew beside ISO 9660 and hfsutils, sleuthkit and 7z read every file
// of it, resource forks included; files of the opened image keep their
// sectors; a volume switched off leaves nothing a reader finds; refusals and
// failed writes leave the file as it was; saving again reuses the free area.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/hfs_node_record.h"
#include "imagemodel/inplace_update.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "tests/support/fixtures.h"
#include "tests/volumefs/hfs_fixtures.h"
#include "tests/volumefs/hfs_tree_check.h"
#include "tests/volumefs/iso_write_support.h"
#include "tests/volumefs/write_fault_file.h"
#include "volumefs/hfs_record.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Path below the root ("/"-separated) -> bytes.
using Files = std::map<std::string, std::string>;

std::string Pattern(size_t size, int seed) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = char(i * (7 + seed) + i / 997 + seed);
    return text;
}

void WriteTree(const fs::path& root, const Files& files) {
    for (const auto& [path, bytes] : files) {
        const fs::path file = root / path.substr(1);
        fs::create_directories(file.parent_path());
        testsupport::WriteFileBytes(file, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
}

// genisoimage puts the Finder's desktop database into its HFS volumes; where
// a save carries it is not what these tests look at.
bool IsDesktopDatabase(const std::string& path) { return path == "/Desktop DB" || path == "/Desktop DF"; }

Files FilesBelow(const fs::path& root) {
    Files out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string path = "/" + fs::relative(e.path(), root).string();
        if (IsDesktopDatabase(path)) continue;
        const auto bytes = ReadFileBytes(e.path());
        out[path] = std::string(bytes.begin(), bytes.end());
    }
    return out;
}

// ":"-separated HFS path of a "/"-separated one.
std::string MacPath(std::string path) {
    for (char& c : path)
        if (c == '/') c = ':';
    return path;
}

// Where a fixture comes from: a maker's command line, our own writer, or an
// hformat volume (no ISO 9660) that hcopy fills.
enum class Maker { Tool, OwnHfs, OwnHfsPlus, Hformat };

struct Fixture {
    const char* name;
    Maker maker;
    const char* command;  // Maker::Tool: the options before -o
    bool plus;            // the volume is HFS+
};

const Fixture kGenHfs{"genisoimage -hfs", Maker::Tool, "genisoimage -quiet -hfs -J", false};
const Fixture kGenHfsPart{"genisoimage -hfs -part", Maker::Tool, "genisoimage -quiet -hfs -part -J", false};
const Fixture kXorrisoPlus{"xorriso -hfsplus", Maker::Tool, "xorriso -as mkisofs -quiet -hfsplus -J", true};
const Fixture kXorrisoPlus2k{"xorriso -hfsplus, 2 KiB map blocks", Maker::Tool,
                             "xorriso -as mkisofs -quiet -hfsplus -apm-block-size 2048 -J", true};
const Fixture kXorrisoPlusRr{"xorriso -hfsplus -R", Maker::Tool, "xorriso -as mkisofs -quiet -hfsplus -R -J", true};
const Fixture kOwnHfs{"-ah", Maker::OwnHfs, "", false};
const Fixture kOwnHfsPlus{"-ah+", Maker::OwnHfsPlus, "", true};
const Fixture kHformat{"hformat", Maker::Hformat, "", false};

class HfsInPlace : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"genisoimage", "xorriso", "hmount", "hcopy", "mmls", "tsk_recover", "fsstat", "7z"})
            if (!testsupport::RequireTool(tool)) GTEST_SKIP();
        source_ = {{"/a.txt", "hello\n"},
                   {"/sub/b.dat", Pattern(5000, 1)},
                   {"/sub/deeper/c.bin", Pattern(70000, 2)}};
        WriteTree(dir_ / "src", source_);
    }

    // Runs a command in the scratch folder with hfsutils' state kept there.
    testsupport::CommandResult Run(const std::string& command) {
        return RunCommand("cd " + ShellQuote(dir_.path().string()) + " && export HOME=$PWD && " + command + " 2>&1");
    }

    fs::path Make(const Fixture& f, const fs::path& source, const std::string& file) {
        const fs::path image = dir_ / file;
        fs::remove(image);
        if (f.maker == Maker::Tool) {
            const auto r = RunCommand(std::string(f.command) + " -o " + ShellQuote(image.string()) + " " +
                                      ShellQuote(source.string()) + " 2>&1");
            EXPECT_EQ(r.status, 0) << f.command << "\n" << r.output;
            return image;
        }
        if (f.maker == Maker::Hformat) {
            hfsfixtures::Hformat(image, 4096, "Plain");
            std::string script = "hmount " + ShellQuote(image.string()) + " >/dev/null";
            for (const auto& e : fs::recursive_directory_iterator(source)) {
                const std::string to = ":" + MacPath(fs::relative(e.path(), source).string());
                script += e.is_directory() ? " && hmkdir " + ShellQuote(to)
                                           : " && hcopy -r " + ShellQuote(e.path().string()) + " " + ShellQuote(to);
            }
            const auto r = Run(script + "; s=$?; humount; exit $s");
            EXPECT_EQ(r.status, 0) << r.output;
            return image;
        }
        isowritetest::Switches s{f.name};
        s.joliet = true;
        auto c = isowritetest::MakeImage(s, source);
        c->hfsOn = f.maker == Maker::OwnHfs;
        c->hfsPlusOn = f.maker == Maker::OwnHfsPlus;
        const fs::path made = isowritetest::Save(*c, dir_.path(), file);
        EXPECT_EQ(made, image);
        return image;
    }

    // Adds /added.txt and /sub/added.bin to the opened image; `files` gains them.
    void AddFiles(QuarnellControl& c, Files& files, int round = 0) {
        const std::string suffix = round ? std::to_string(round) : "";
        const Files added{{"/added" + suffix + ".txt", Pattern(3000, 3 + round)},
                          {"/sub/added" + suffix + ".bin", Pattern(10000, 4 + round)}};
        const fs::path host = dir_ / ("host" + suffix);
        WriteTree(host, added);
        ASSERT_EQ(c.root->AddHostPath((host / ("added" + suffix + ".txt")).c_str(), nullptr), 0);
        auto* sub = hfsfixtures::FindNode(c.root, "sub");
        ASSERT_TRUE(sub && sub->IsDirectory());
        ASSERT_EQ(static_cast<QuarnellNodeTree*>(sub)->AddHostPath((host / "sub" / ("added" + suffix + ".bin")).c_str(),
                                                                    nullptr),
                  0);
        c.DrainBackgroundWork();
        c.SetModified(true);
        files.insert(added.begin(), added.end());
    }

    // First 512-byte block of the Apple_HFS partition mmls lists; -1 when none.
    int64_t AppleHfsStart(const fs::path& image) {
        std::istringstream lines(Run("mmls " + ShellQuote(image.string())).output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string slot, kind, description;
            int64_t start = 0, end = 0, length = 0;
            if (fields >> slot >> kind >> start >> end >> length >> description && description == "Apple_HFS")
                return start;
        }
        return -1;
    }

    // The ISO 9660 side (Joliet, or Rock Ridge where there is one) as xorriso
    // extracts it.
    Files IsoFiles(const fs::path& image) {
        const fs::path out = dir_ / "iso-out";
        Run("chmod -R u+rwx " + ShellQuote(out.string()));
        fs::remove_all(out);
        const auto r = Run("xorriso -joliet on -osirrox on -indev " + ShellQuote(image.string()) + " -extract / " +
                           ShellQuote(out.string()));
        EXPECT_EQ(r.status, 0) << r.output;
        Run("chmod -R u+rwx " + ShellQuote(out.string()));
        return fs::exists(out) ? FilesBelow(out) : Files{};
    }

    // Path -> first sector of each file's data, as xorriso reports them.
    std::map<std::string, uint32_t> DataSectors(const fs::path& image) {
        std::map<std::string, uint32_t> out;
        std::istringstream lines(
            Run("xorriso -joliet on -indev " + ShellQuote(image.string()) + " -find / -type f -exec report_lba").output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("File data lba:", 0) != 0) continue;
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string part; std::getline(parts, part, ',');) fields.push_back(part);
            const size_t quote = line.find('\'');
            if (fields.size() < 5 || quote == std::string::npos) continue;
            out[line.substr(quote + 1, line.rfind('\'') - quote - 1)] = uint32_t(std::stoul(fields[1]));
        }
        return out;
    }

    // The Apple volume of a saved image: where mmls says, of the kind asked
    // for, with the version a save leaves in an HFS+ header (in place, every
    // file named after its node: these files have no Mac name); our own check
    // of its B-trees; every file read back by hcopy (HFS) or by 7z and
    // sleuthkit (HFS+).
    void ExpectAppleVolume(const fs::path& image, bool plus, const Files& files, const std::string& version = "QCLN") {
        SCOPED_TRACE(image.filename().string());
        const int64_t start = AppleHfsStart(image);
        ASSERT_GE(start, 0) << Run("mmls " + ShellQuote(image.string())).output;
        const auto bytes = ReadFileBytes(image);
        const size_t header = size_t(start) * 512 + 1024;
        ASSERT_GT(bytes.size(), header + 12);
        EXPECT_EQ(std::string(bytes.begin() + long(header), bytes.begin() + long(header) + 2), plus ? "H+" : "BD");
        if (plus) {
            EXPECT_EQ(std::string(bytes.begin() + long(header) + 8, bytes.begin() + long(header) + 12), version);
        }
        const hfstest::VolumeSummary v = hfstest::CheckWrittenVolume(image);
        EXPECT_EQ(v.plus, plus);
        size_t listed = 0;
        for (const auto& [path, file] : v.files) listed += !IsDesktopDatabase(path);
        EXPECT_EQ(listed, files.size());
        if (!plus) {
            for (const auto& [path, data] : files)
                EXPECT_EQ(hfsfixtures::HcopyData(dir_.path(), image, 0, MacPath(path)), data) << path;
            return;
        }
        const fs::path out = dir_ / "7z-out";
        fs::remove_all(out);
        const auto r = Run("7z x -thfs -y -o" + ShellQuote(out.string()) + " " + ShellQuote(image.string()));
        EXPECT_EQ(r.status, 0) << r.output;
        std::vector<fs::path> roots;
        if (fs::exists(out))
            for (const auto& e : fs::directory_iterator(out)) roots.push_back(e.path());
        ASSERT_EQ(roots.size(), 1u) << r.output;
        EXPECT_EQ(FilesBelow(roots.front()), files);
        // sleuthkit's reading of every file by its path, in one run: a pair
        // of its tools for each file cost more than the rest of the check.
        const fs::path recovered = dir_ / "tsk-out";
        fs::remove_all(recovered);
        const auto tsk = Run("tsk_recover -a -o " + std::to_string(start) + " " + ShellQuote(image.string()) + " " +
                             ShellQuote(recovered.string()));
        EXPECT_EQ(tsk.status, 0) << tsk.output;
        for (const auto& [path, data] : files) {
            const fs::path file = recovered / path.substr(1);
            const auto bytes = fs::is_regular_file(file) ? ReadFileBytes(file) : std::vector<uint8_t>{};
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), data) << path;
        }
    }

    // What hcopy -m gives of a file: MacBinary, both forks and the Finder
    // information.
    std::string MacBinary(const fs::path& image, const std::string& hfsPath) {
        const auto r = Run("hmount " + ShellQuote(image.string()) + " >/dev/null && hcopy -m " + ShellQuote(hfsPath) +
                           " - ; status=$?; humount >/dev/null; exit $status");
        EXPECT_EQ(r.status, 0) << hfsPath << "\n" << r.output;
        return r.output;
    }

    testsupport::ScratchDir dir_;
    Files source_;
};

// Hybrids of each maker, edited and saved in place: the Apple volume is
// written again and holds every file, old and added; the ISO 9660 side
// too; the opened image's files keep their sectors.
TEST_F(HfsInPlace, EditedHybridsKeepTheirAppleVolume) {
    for (const Fixture& f : {kGenHfs, kGenHfsPart, kXorrisoPlus, kXorrisoPlus2k, kXorrisoPlusRr, kOwnHfs, kOwnHfsPlus}) {
        SCOPED_TRACE(f.name);
        const fs::path image = Make(f, dir_ / "src", "hybrid.iso");
        const auto sectors = DataSectors(image);
        ASSERT_EQ(sectors.size(), source_.size());
        Files files = source_;
        uint32_t oldStart = 0;
        {
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            ASSERT_EQ(f.plus ? c.hfsPlusFound : c.hfsFound, true);
            oldStart = f.plus ? c.hfsPlusVolume.partitionStart : c.hfsVolume.partitionStart;
            AddFiles(c, files);
            ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);
        }
        ExpectAppleVolume(image, f.plus, files);
        EXPECT_EQ(IsoFiles(image), files);
        // A volume that moved leaves no header where it was.
        if (AppleHfsStart(image) != oldStart) {
            const auto bytes = ReadFileBytes(image);
            const size_t at = size_t{oldStart} * 512 + 1024;
            const std::string signature(bytes.begin() + long(at), bytes.begin() + long(at) + 2);
            EXPECT_TRUE(signature != "BD" && signature != "H+") << "old header at block " << oldStart + 2;
        }
        // Both trees name the kept data where it was.
        const auto after = DataSectors(image);
        const auto apple = hfstest::CheckWrittenVolume(image).files;
        for (const auto& [path, sector] : sectors) {
            EXPECT_EQ(after.count(path) ? after.at(path) : 0u, sector) << path;
            EXPECT_EQ(apple.count(path) ? apple.at(path).dataByte : 0u, uint64_t{sector} * 2048) << path;
        }

        // Save As of the saved image writes the new-image writer's version.
        if (f.plus) {
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            c.SetModified(true);
            const fs::path copy = dir_ / "copy.iso";
            fs::remove(copy);
            ASSERT_EQ(c.WriteImage(copy.c_str(), nullptr, nullptr), 0);
            ExpectAppleVolume(copy, true, files, "QCNW");
        }
    }
}

// Files with resource forks (genisoimage --osx-double): both forks, type and
// creator come out of hcopy -m as before, whether the file stays where it
// was or the update moves it (UDF switched on needs sector 256, where the
// large file's data lie).
TEST_F(HfsInPlace, ResourceForksSurviveKeptAndMoved) {
    const fs::path src = dir_ / "forks";
    WriteTree(src, {{"/doc", Pattern(300 * 2048, 5)}, {"/note.txt", "a note\n"}, {"/sub/plain.txt", "plain\n"}});
    hfsfixtures::WriteAppleDouble(src / "._doc", "APPLdcre", Pattern(9000, 6));
    hfsfixtures::WriteAppleDouble(src / "._note.txt", "TEXTttxt", Pattern(700, 7));
    const Fixture forks{"--osx-double", Maker::Tool, "genisoimage -quiet -hfs -J --osx-double", false};
    for (const bool udf : {false, true}) {
        SCOPED_TRACE(udf ? "UDF switched on" : "kept in place");
        const fs::path image = Make(forks, src, "forks.iso");
        const std::string doc = MacBinary(image, ":doc"), note = MacBinary(image, ":note.txt");
        ASSERT_GT(doc.size(), 300u * 2048 + 9000);
        const uint32_t docAt = DataSectors(image).at("/doc");
        if (udf) {
            ASSERT_TRUE(docAt <= 256 && docAt + 300 > 256) << docAt;
        }
        Files files{{"/doc", Pattern(300 * 2048, 5)}, {"/note.txt", "a note\n"}, {"/sub/plain.txt", "plain\n"}};
        {
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            ASSERT_TRUE(c.hfsFound);
            AddFiles(c, files);
            c.udfOn = udf;
            ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);
        }
        EXPECT_EQ(MacBinary(image, ":doc"), doc);
        EXPECT_EQ(MacBinary(image, ":note.txt"), note);
        EXPECT_EQ(DataSectors(image).at("/doc") != docAt, udf);
        ExpectAppleVolume(image, false, files);
        EXPECT_EQ(IsoFiles(image), files);
    }
}

// The Apple volume switched off, or HFS turned into HFS+: no reader finds the
// old volume (neither through a map nor at its old place), the ISO 9660 tree
// is whole, and our own open loads no HFS tree.
TEST_F(HfsInPlace, SwitchedOffOrToHfsPlusLeavesNoStaleVolume) {
    struct Case {
        Fixture fixture;
        bool toPlus;  // else both switched off
    };
    const Case cases[] = {{kGenHfs, false},     {kGenHfsPart, false}, {kXorrisoPlus, false}, {kXorrisoPlus2k, false},
                          {kOwnHfsPlus, false}, {kGenHfs, true},      {kGenHfsPart, true}};
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(t.fixture.name) + (t.toPlus ? " to HFS+" : " off"));
        const fs::path image = Make(t.fixture, dir_ / "src", "switched.iso");
        // Where the old volume starts, as our loader found it (mmls reads no
        // map of 2 KiB blocks).
        const int64_t mapped = AppleHfsStart(image);
        uint32_t oldStart = 0;
        Files files = source_;
        {
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            oldStart = t.fixture.plus ? c.hfsPlusVolume.partitionStart : c.hfsVolume.partitionStart;
            if (mapped >= 0) {
                EXPECT_EQ(oldStart, mapped);
            }
            AddFiles(c, files);
            c.hfsOn = false;
            c.hfsPlusOn = t.toPlus;
            ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);
        }
        const std::string img = ShellQuote(image.string());
        EXPECT_NE(Run("hmount " + img).status, 0) << "hfsutils still finds an HFS volume";
        Run("humount");
        const auto bytes = ReadFileBytes(image);
        const size_t oldHeader = size_t{oldStart} * 512 + 1024;
        const std::string signature(bytes.begin() + long(oldHeader), bytes.begin() + long(oldHeader) + 2);
        EXPECT_NE(signature, "BD") << "the old HFS header is still there";
        if (t.toPlus) {
            ExpectAppleVolume(image, true, files);
        } else {
            EXPECT_EQ(AppleHfsStart(image), -1) << Run("mmls " + img).output;
            EXPECT_NE(signature, "H+") << "the old HFS+ header is still there";
            EXPECT_NE(Run("fsstat -f hfs -o " + std::to_string(oldStart) + " " + img).status, 0);
            EXPECT_NE(Run("7z l -thfs " + img).status, 0) << "7z still finds an HFS+ volume";
            QuarnellControl reopened;
            ASSERT_EQ(reopened.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            EXPECT_FALSE(reopened.hfsFound || reopened.hfsPlusFound || reopened.hfsMapWithoutVolume);
        }
        EXPECT_EQ(IsoFiles(image), files);
    }
}

// A volume hformat made and hcopy filled has no ISO 9660 at all: saved in
// place with ISO 9660 switched on it gets an ISO 9660 tree beside a new
// Apple volume; as opened it stays Apple-only. A hybrid whose ISO 9660 is
// switched off becomes Apple-only, and no reader finds its old ISO 9660 tree
// (whose sectors the save may reuse).
TEST_F(HfsInPlace, AppleOnlyOrIsoBeside) {
    REQUIRE_TOOL("isoinfo");
    struct Case {
        const char* name;
        bool hformat;  // else a genisoimage hybrid
        bool iso;      // ISO 9660 switched on for the save
    };
    const Case cases[] = {{"hformat, ISO 9660 switched on", true, true},
                          {"hformat as opened", true, false},
                          {"hybrid, ISO 9660 switched off", false, false}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const fs::path image = Make(t.hformat ? kHformat : kGenHfs, dir_ / "src", "apple.img");
        Files files = source_;
        {
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            ASSERT_TRUE(c.hfsFound);
            ASSERT_EQ(c.iso9660On, !t.hformat);
            AddFiles(c, files);
            c.iso9660On = t.iso;
            c.jolietWanted = t.iso ? 1 : 0;
            ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);
        }
        ExpectAppleVolume(image, false, files);
        if (t.iso) {
            EXPECT_EQ(IsoFiles(image), files);
            continue;
        }
        const std::string listed = Run("isoinfo -d -i " + ShellQuote(image.string())).output;
        EXPECT_NE(listed.find("NOT in ISO 9660 format"), std::string::npos) << listed;
        QuarnellControl reopened;
        ASSERT_EQ(reopened.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        EXPECT_FALSE(reopened.iso9660On);
        EXPECT_TRUE(reopened.hfsFound);
    }
}

// A file of an hformat volume in far more pieces than its catalog record
// holds is made one run by the save, Apple-only or beside ISO 9660: hcopy
// and the ISO 9660 side read it whole, and the saved volume names one
// extent for it.
TEST_F(HfsInPlace, FragmentedFileBecomesOneRun) {
    for (const bool iso : {false, true}) {
        SCOPED_TRACE(iso ? "beside ISO 9660" : "Apple-only");
        const fs::path image = dir_ / "frag.hfs";
        fs::remove(image);
        const std::string big = hfsfixtures::FragmentedVolume(dir_.path(), image);
        {
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            volumefs::HfsNodeRecord record;
            ASSERT_TRUE(volumefs::GetHfsRecord(hfsfixtures::FindNode(c.root, "big"), &record));
            ASSERT_GT(record.data.pieces.size(), volumefs::kHfsExtentsPerRecord);
            c.iso9660On = iso;
            c.jolietWanted = iso ? 1 : 0;
            c.SetModified(true);
            ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);
        }
        EXPECT_TRUE(hfsfixtures::HcopyData(dir_.path(), image, 0, ":big") == big);
        EXPECT_EQ(hfstest::CheckWrittenVolume(image).files.at("/big").size, big.size());
        if (iso) {
            EXPECT_TRUE(IsoFiles(image).at("/big") == big);
        }
        QuarnellControl reopened;
        ASSERT_EQ(reopened.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
        volumefs::HfsNodeRecord record;
        ASSERT_TRUE(volumefs::GetHfsRecord(hfsfixtures::FindNode(reopened.root, "big"), &record));
        EXPECT_EQ(record.data.pieces.size(), 1u);
    }
}

// Saves that are refused leave the file byte for byte: an Apple volume
// switched on in a BIN image, whose frames keep no system area for the map
// and the volume's start, and a map naming an HFS partition whose volume
// nobody can read. So does a save of an image nobody changed.
TEST_F(HfsInPlace, RefusedSavesLeaveTheFile) {
    const fs::path bin = dir_ / "image.bin";
    {
        const fs::path iso = Make(Fixture{"plain", Maker::Tool, "genisoimage -quiet -J", false}, dir_ / "src", "plain.iso");
        QuarnellControl c;
        ASSERT_EQ(c.OpenImage(iso.c_str(), 0, nullptr, nullptr), 0);
        c.binOutput = true;
        c.SetModified(true);
        ASSERT_EQ(c.WriteImage(bin.c_str(), nullptr, nullptr), 0);
    }
    const fs::path damaged = Make(kGenHfsPart, dir_ / "src", "damaged.iso");
    {
        // The partition stays in the map; its volume header loses its signature.
        auto bytes = ReadFileBytes(damaged);
        const int64_t start = AppleHfsStart(damaged);
        ASSERT_GT(start, 0);
        bytes.at(size_t(start) * 512 + 1024) = 0;
        testsupport::WriteFileBytes(damaged, bytes);
    }
    struct Case {
        const char* name;
        fs::path image;
        bool hfsOn;
        int expected;
    };
    const Case cases[] = {{"HFS switched on in a BIN image", bin, true, kErrInPlaceAppleOverPartitions},
                          {"unreadable HFS partition", damaged, false, kErrHfsImage}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const auto before = ReadFileBytes(t.image);
        QuarnellControl c;
        ASSERT_EQ(c.OpenImage(t.image.c_str(), 0, nullptr, nullptr), 0);
        Files files;
        AddFiles(c, files);
        if (t.hfsOn) c.hfsOn = true;
        EXPECT_EQ(c.UpdateImage(nullptr, nullptr), t.expected);
        c.CloseImage();
        EXPECT_TRUE(ReadFileBytes(t.image) == before);
    }
    // Nothing changed: nothing to save, and nothing written.
    const fs::path kept = Make(kGenHfs, dir_ / "src", "kept.iso");
    const auto before = ReadFileBytes(kept);
    QuarnellControl c;
    ASSERT_EQ(c.OpenImage(kept.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(c.UpdateImage(nullptr, nullptr), 0);
    c.CloseImage();
    EXPECT_TRUE(ReadFileBytes(kept) == before);
}

// A write failing part way through the update, at points spread over all of
// it (the old volume's headers cleared, relocation, the ISO 9660 and Apple
// sections, the descriptors), rolls the file back to its old bytes; the old
// volume still opens and reads.
TEST_F(HfsInPlace, AFailedWriteRollsTheFileBack) {
    for (const Fixture& f : {kGenHfsPart, kXorrisoPlus, kHformat}) {
        SCOPED_TRACE(f.name);
        const fs::path pristine = Make(f, dir_ / "src", "pristine.iso");
        const auto bytes = ReadFileBytes(pristine);
        const fs::path image = dir_ / "image.iso";
        struct Plan {
            uint32_t failing = 0;
            WriteFaultStats stats;
        };
        auto update = [&](Plan& plan) {
            fs::remove(image);
            fs::copy_file(pristine, image);
            QuarnellControl c;
            EXPECT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            if (!c.root) return -1;
            Files files;
            AddFiles(c, files);
            InPlaceUpdateHooks hooks;
            hooks.wrapWrites = [&plan](CorvinFile* journaled) {
                return std::unique_ptr<CorvinFile>(std::make_unique<WriteFaultFile>(journaled, plan.failing, &plan.stats));
            };
            return UpdateImageInPlace(&c, nullptr, nullptr, nullptr, &hooks);
        };
        Plan count;
        ASSERT_EQ(update(count), 0);
        const uint32_t total = count.stats.writes;
        ASSERT_GT(total, 4u);
        // About a dozen failing writes spread over the update, the last one among them.
        const uint32_t step = std::max<uint32_t>(1, total / 12);
        for (uint32_t failing = (total - 1) % step + 1; failing <= total; failing += step) {
            SCOPED_TRACE(failing);
            Plan plan;
            plan.failing = failing;
            EXPECT_NE(update(plan), 0);
            EXPECT_TRUE(plan.stats.failed);
            EXPECT_TRUE(ReadFileBytes(image) == bytes);
            QuarnellControl reopened;
            ASSERT_EQ(reopened.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            EXPECT_TRUE(f.plus ? reopened.hfsPlusFound : reopened.hfsFound);
            EXPECT_NE(hfsfixtures::FindNode(reopened.root, "sub\\deeper\\c.bin"), nullptr);
        }
    }
}

// Saved in place twice, reopened between: the second save reuses the free
// area the first one left instead of adding another behind it.
TEST_F(HfsInPlace, SavingAgainDoesNotGrowTheFile) {
    for (const Fixture& f : {kGenHfs, kXorrisoPlus, kHformat}) {
        SCOPED_TRACE(f.name);
        const fs::path image = Make(f, dir_ / "src", "twice.iso");
        Files files = source_;
        uintmax_t sizes[2] = {};
        for (int round = 1; round <= 2; ++round) {
            QuarnellControl c;
            ASSERT_EQ(c.OpenImage(image.c_str(), 0, nullptr, nullptr), 0);
            AddFiles(c, files, round);
            ASSERT_EQ(c.UpdateImage(nullptr, nullptr), 0);
            c.CloseImage();
            sizes[round - 1] = fs::file_size(image);
        }
        EXPECT_LE(sizes[1], sizes[0] + (3u << 20)) << sizes[0] << " then " << sizes[1];
        ExpectAppleVolume(image, f.plus, files);
        if (f.maker != Maker::Hformat) {
            EXPECT_EQ(IsoFiles(image), files);
        }
    }
}

}  // namespace
