// Video CDs and Super Video CDs saved as BIN/CUE and read back by tools we
// did not write: vcd-info parses the structure files, vcdxrip gives back the
// streams, cd-info and bchunk find the tracks, and every sector's framing is
// checked by the independent EDC/ECC checker.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <regex>

#include "imagemodel/node_tree.h"
#include "media/vcd_control.h"
#include "media/vcd_structure_files.h"
#include "tests/media/mpeg_fixtures.h"
#include "tests/support/edc_check.h"
#include "tests/support/fixtures.h"

namespace {

using namespace mediatest;
namespace fs = std::filesystem;

// The clips are made once per suite, since each test needs only to read them; a test that damages
// a source works on a copy.
class VcdSave : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::ScratchDir;
        for (const char* target : {"pal-vcd", "ntsc-vcd", "pal-svcd", "ntsc-svcd"})
            clips_[target] = MakeTargetClip(dir_->path(), target);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // Returns a bare pointer that the caller hands straight to AddSource. EXPECT is used because
    // ASSERT cannot stand in a function that returns a value.
    static TCorvinMPEGSource* Source(const std::string& target) {
        auto* source = new TCorvinMPEGSource;
        EXPECT_EQ(source->OpenFile(clips_[target].c_str()), 0);
        return source;
    }

    // A disc of the given clips saved as disc.cue in folder.
    static std::unique_ptr<TCorvinVCDControl> Save(uint8_t kind, std::initializer_list<const char*> targets,
                                                   const fs::path& folder) {
        // The document is returned along with the files on disk, so tests can hold its layout
        // fields against what the tools report about the image.
        auto doc = std::make_unique<TCorvinVCDControl>(kind);
        for (const char* target : targets) EXPECT_GE(doc->AddSource(Source(target)), 0) << target;
        EXPECT_EQ(doc->WriteImage((folder / "disc.cue").c_str(), nullptr, nullptr), 0) << doc->lastSaveError;
        return doc;
    }

    static testsupport::ScratchDir* dir_;
    static std::map<std::string, fs::path> clips_;
};
testsupport::ScratchDir* VcdSave::dir_ = nullptr;
std::map<std::string, fs::path> VcdSave::clips_;

// Error output is merged into the result. A failing command is recorded, but its output is still
// returned, so the caller's searches run and show what was missing.
std::string RunTool(const std::string& command) {
    const auto result = testsupport::RunCommand(command + " 2>&1");
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return result.output;
}

void ExpectRippedEqual(const fs::path& folder, const std::vector<fs::path>& sources) {
    const fs::path rip = folder / "rip";
    fs::create_directories(rip);
    // The tool runs inside rip, one level below the image, which is why the sheet is named
    // relative to the parent folder.
    RunTool("cd " + testsupport::ShellQuote(rip.string()) + " && vcdxrip -q --cue-file=../disc.cue");
    for (size_t i = 0; i < sources.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "avseq%02zu.mpg", i + 1);
        // Checked first so that a track the tool left out is reported by name and not as a
        // difference in content.
        ASSERT_TRUE(fs::exists(rip / name)) << name;
        EXPECT_EQ(testsupport::ReadFileBytes(rip / name), testsupport::ReadFileBytes(sources[i])) << name;
    }
}

// Sectors where the sheet puts each track's INDEX 01.
std::vector<uint32_t> SheetTracks(const fs::path& cue) {
    std::vector<uint32_t> starts;
    // The lambda keeps the bytes in one named buffer, so both iterators belong to it. The text and
    // the expression are named too, because the regex iterator refers to them for as long as it
    // runs.
    const std::string text = [&] {
        const auto bytes = testsupport::ReadFileBytes(cue);
        return std::string(bytes.begin(), bytes.end());
    }();
    const std::regex index(R"(INDEX 01 (\d\d):(\d\d):(\d\d))");
    // A minute has 60 * 75 = 4500 frames, so 00:06:02 becomes sector 452.
    for (std::sregex_iterator it(text.begin(), text.end(), index), end; it != end; ++it)
        starts.push_back(uint32_t(std::stoi((*it)[1]) * 4500 + std::stoi((*it)[2]) * 75 + std::stoi((*it)[3])));
    return starts;
}

// Every sector of the ".bin": sync, its own address, mode 2, and a sound
// EDC (and parity for Form 1) by the independent checker.
void ExpectSoundSectors(const fs::path& bin) {
    const auto bytes = testsupport::ReadFileBytes(bin);
    ASSERT_EQ(bytes.size() % 2352, 0u);
    int bad = 0;
    // Stops after five bad sectors, so that an image wrong throughout does not flood the report.
    for (size_t s = 0; s < bytes.size() / 2352 && bad < 5; ++s) {
        const uint8_t* sector = bytes.data() + s * 2352;
        // Sector addresses start at 00:02:00, 150 frames ahead of the first sector. Sector 452
        // therefore carries 602, which is 00:08:02.
        const uint32_t address = uint32_t(s) + 150;
        // Each part is packed as BCD, the tens in the high half: 74 frames become 7 * 16 + 4 =
        // 0x74.
        const uint8_t msf[3] = {uint8_t((address / 4500) / 10 * 16 + (address / 4500) % 10),
                                uint8_t((address / 75 % 60) / 10 * 16 + (address / 75 % 60) % 10),
                                uint8_t((address % 75) / 10 * 16 + (address % 75) % 10)};
        // The two copies of the 4-byte subheader, at 16 and 20, must agree. The checksum test
        // comes last and runs only on sectors whose framing already fits.
        const bool ok = sector[0] == 0 && sector[11] == 0 && std::memcmp(sector + 12, msf, 3) == 0 &&
                        sector[15] == 2 && std::memcmp(sector + 16, sector + 20, 4) == 0 &&
                        edccheck::SectorIsSound(sector);
        if (!ok) {
            ++bad;
            ADD_FAILURE() << "sector " << s << " is not a sound Mode 2 sector";
        }
    }
}

TEST_F(VcdSave, VideoCdReadsBackThroughVcdTools) {
    REQUIRE_TOOL("vcd-info");
    REQUIRE_TOOL("vcdxrip");
    REQUIRE_TOOL("cd-info");
    REQUIRE_TOOL("bchunk");
    testsupport::ScratchDir dir;
    // PAL first and NTSC second, which is why the PAL flags expected below have only their first
    // digit set.
    auto doc = Save(kVcd20, {"pal-vcd", "ntsc-vcd"}, dir.path());
    const auto cue = dir / "disc.cue", bin = dir / "disc.bin";
    const std::string info = RunTool("vcd-info --no-banner --cue-file " + testsupport::ShellQuote(cue.string()));
    EXPECT_NE(info.find("VCD 2.0 detected"), std::string::npos) << info;
    EXPECT_NE(info.find("XA marker present: yes"), std::string::npos);
    EXPECT_NE(info.find("system id: `CD-RTOS CD-BRIDGE'"), std::string::npos);
    // The highest list number is 3: one play list per track and the end list.
    for (const char* part : {"VCD/INFO.VCD", "VCD/ENTRIES.VCD", "VCD/LOT.VCD", "VCD/PSD.VCD", "EXT/PSD_X.VCD",
                             "EXT/LOT_X.VCD", "entries: 2", "maximum lid: 3", "pal flags: 10000000"})
        EXPECT_NE(info.find(part), std::string::npos) << part << "\n" << info;

    // One entry per track, at the start of its front margin, where the sheet
    // puts the track; each track file's record covers margin and packs.
    const auto starts = SheetTracks(cue);
    // Track 1 is the file system, so clip t is found at starts[t + 1]. The first clip follows the
    // file system after its 152-sector gap.
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0], 0u);
    EXPECT_EQ(starts[1], doc->isoTrackSectors + 152);
    for (int t = 0; t < 2; ++t) {
        const uint32_t lsn = starts[t + 1];
        char entry[64], record[80];
        std::snprintf(entry, sizeof entry, "ENTRY[%02d]: track#  %d (SEQUENCE[%d]), LSN %6u", t, t + 1, t, lsn);
        EXPECT_NE(info.find(entry), std::string::npos) << entry << "\n" << info;
        std::snprintf(record, sizeof record, "[fn %02d] [LSN %6u]", t + 1, lsn);
        const size_t at = info.find(record);
        ASSERT_NE(at, std::string::npos) << record;
        char length[40];
        // The 30 extra sectors are the front margin, counted at 2048 bytes like the packs: 1000
        // packs would give 2048 * 1030 = 2109440, padded to nine places as the tool prints it.
        std::snprintf(length, sizeof length, "(%9u)  AVSEQ%02d.DAT", 2048 * (doc->Track(t)->packCount + 30), t + 1);
        // The length must stand on the same line as the record. If it is missing, find returns
        // npos, which is never below the position of the line's end, so the check fails as it
        // should.
        EXPECT_LT(info.find(length, at), info.find('\n', at)) << info.substr(at, 120);
    }

    const std::string tracks = RunTool("cd-info --no-header --no-device-info --no-disc-mode --no-analyze --cue-file " +
                                       testsupport::ShellQuote(cue.string()));
    for (size_t t = 0; t < starts.size(); ++t) {
        char line[32];
        std::snprintf(line, sizeof line, "%3zu: ", t + 1);
        const size_t at = tracks.find(line);
        ASSERT_NE(at, std::string::npos) << tracks;
        // The tool prints fixed columns: the sector is six wide, 15 characters after the start of
        // the track number, and the track type follows at 22. A change in that table would break
        // these offsets.
        EXPECT_EQ(std::stoul(tracks.substr(at + 15, 6)), starts[t]) << tracks;
        EXPECT_EQ(tracks.substr(at + 22, 2), "XA");
    }
    RunTool("cd " + testsupport::ShellQuote(dir.path().string()) + " && bchunk -r disc.bin disc.cue part");
    const auto whole = testsupport::ReadFileBytes(bin);
    // Starts at the second track, as only the MPEG tracks are compared.
    for (size_t t = 1; t < starts.size(); ++t) {
        char name[32];
        std::snprintf(name, sizeof name, "part%02zu.iso", t + 1);
        const auto part = testsupport::ReadFileBytes(dir / name);
        // A part runs to the next track's INDEX 01, or to the end of the image for the last, so
        // the gap before a track belongs to the part of the track ahead of it.
        const size_t end = t + 1 < starts.size() ? starts[t + 1] : whole.size() / 2352;
        EXPECT_TRUE(part == std::vector<uint8_t>(whole.begin() + starts[t] * 2352, whole.begin() + end * 2352)) << name;
    }
    ExpectSoundSectors(bin);
    ExpectRippedEqual(dir.path(), {clips_["pal-vcd"], clips_["ntsc-vcd"]});
}

TEST_F(VcdSave, SuperVcdReadsBackThroughVcdTools) {
    REQUIRE_TOOL("vcd-info");
    REQUIRE_TOOL("vcdxrip");
    testsupport::ScratchDir dir;
    auto doc = Save(kSvcd, {"pal-svcd", "ntsc-svcd"}, dir.path());
    const std::string info = RunTool("vcd-info --no-banner --cue-file " + testsupport::ShellQuote((dir / "disc.cue").string()));
    const uint32_t points = ScanPointCount(*doc);
    // Two points a second over the summed time, rounded up once. Two tracks of 10.2 seconds give
    // 41, where rounding each track by itself would give 42.
    EXPECT_EQ(points, uint32_t(std::ceil(2 * (doc->Track(0)->duration + doc->Track(1)->duration))));
    // The elements are wrapped in std::string because a braced list in a range loop needs one
    // common type, and the two counts are built at run time.
    for (const std::string& part : {std::string("SVCD/INFO.SVD"), std::string("SVCD/TRACKS.SVD"), std::string("tracks: 2"),
                                   "scanpoints: " + std::to_string(points), "scandata_count: " + std::to_string(points),
                                   std::string("sequence_count: 2"), std::string("entries: 2")})
        EXPECT_NE(info.find(part), std::string::npos) << part << "\n" << info;
    // Scan points lie on access points of the tracks: the first on the
    // first track's first one.
    char first[96];
    // Track positions leave out the file system track; DiscSector turns them into the sector
    // numbers that the tool prints.
    std::snprintf(first, sizeof first, "scanpoint[0000]: (real time: 00:00:00.0)  sector: LSN %u",
                  doc->DiscSector(doc->Track(0)->startSector + doc->Track(0)->accessPoints[0].pack));
    EXPECT_NE(info.find(first), std::string::npos) << info;
    ExpectSoundSectors(dir / "disc.bin");
    ExpectRippedEqual(dir.path(), {clips_["pal-svcd"], clips_["ntsc-svcd"]});
}

TEST_F(VcdSave, OutputNamesAndFailedSourcesLeaveNothingBehind) {
    testsupport::ScratchDir dir;
    const fs::path dotted = dir / "a.b";
    fs::create_directories(dotted);
    {
        // The ".bin" name replaces the file name's extension only.
        TCorvinVCDControl doc(kVcd20);
        // The folder name holds a dot while the sheet name has none. Replacing from the last dot
        // of the whole path would turn a.b/disc into a.bin in the parent folder, which the last
        // check here rules out.
        ASSERT_EQ(doc.AddSource(Source("pal-vcd")), 0);
        EXPECT_EQ(doc.WriteImage((dotted / "disc").c_str(), nullptr, nullptr), 0);
        EXPECT_TRUE(fs::exists(dotted / "disc.bin"));
        EXPECT_FALSE(fs::exists(dir / "a.bin"));
        // A sheet named ".bin" would be overwritten by its own image.
        EXPECT_EQ(doc.WriteImage((dir / "x.BIN").c_str(), nullptr, nullptr), 10);
        // The refusal comes before anything is created, and the capital letters show that the
        // extension is compared without regard to case.
        EXPECT_FALSE(fs::exists(dir / "x.BIN"));
    }
    {
        // A source cut after it was scanned: its last packs are gone, so
        // preparing fails, and neither file appears.
        const fs::path copy = dir / "cut.mpg";
        // A copy, because the clips are shared by the whole suite and this one gets cut.
        fs::copy_file(clips_["ntsc-vcd"], copy);
        TCorvinVCDControl doc(kVcd20);
        auto* source = new TCorvinMPEGSource;
        ASSERT_EQ(source->OpenFile(copy.c_str()), 0);
        ASSERT_EQ(doc.AddSource(source), 0);
        // Must come after AddSource, so that the document still counts the packs that are now
        // gone. The 5000 bytes taken off are more than two packs of 2324.
        fs::resize_file(copy, fs::file_size(copy) - 5000);
        EXPECT_EQ(doc.WriteImage((dir / "cut.cue").c_str(), nullptr, nullptr), 1);
        EXPECT_FALSE(fs::exists(dir / "cut.bin"));
        EXPECT_FALSE(fs::exists(dir / "cut.cue"));
        // The whole folder is searched, so a temporary file left under any name containing .part
        // is found, whichever output it was meant for.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
    }
}

}  // namespace
