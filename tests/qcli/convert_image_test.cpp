// qcli -conv: ISO, BIN/CUE and NRG written from ISO images made by xorriso and
// genisoimage and from CD track images framed here, each output read back by
// the tools that read those formats (bchunk, nrg2iso, iat, mdf2iso, ccd2iso,
// cd-info, isoinfo, 7z) and compared byte for byte. cd-info names no type
// for raw Mode 1 NRG tracks, so only their positions are checked with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "containers/image_factory.h"
#include "containers/uif_writer.h"
#include "tests/containers/daa_fixtures.h"
#include "tests/containers/dmg_fixtures.h"
#include "tests/qcli/convert_fixtures.h"
#include "tests/qcli/qcli_run.h"
#include "tests/support/cd_images.h"

namespace fs = std::filesystem;
using qclitest::RunQcli;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using testsupport::WriteFileBytes;
using testsupport::WriteTextFile;

namespace {

// In this namespace, where the files compiled with this one keep their own
// helpers of these names.
using convertfixtures::AudioBytes;
using convertfixtures::BchunkIso;
using convertfixtures::CueMsf;
using convertfixtures::MakeIso;
using convertfixtures::Q;
using convertfixtures::ReadText;
using convertfixtures::StartsWith;

constexpr size_t kRaw = 2352;
constexpr size_t kUser = 2048;
constexpr size_t kPregapFrames = 150;

// A sector address as cd-info prints it.
std::string Lsn(uint32_t sector) {
    char text[16];
    std::snprintf(text, sizeof text, "%06u", sector);
    return text;
}

uint64_t Be64(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | b[at + i];
    return v;
}

// What iat makes of an image, as an ISO.
std::vector<uint8_t> IatIso(const fs::path& image, const fs::path& out) {
    const auto r = RunCommand("iat " + Q(image) + " " + Q(out) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    return ReadFileBytes(out);
}

// iat's ISO of each distinct image it is given: iat takes seconds over one,
// and conversions from different sources often write the same bytes.
class IatReads {
public:
    std::vector<uint8_t> Iso(const fs::path& image, const fs::path& out) {
        const auto bytes = ReadFileBytes(image);
        const auto [known, fresh] = seen_.try_emplace(std::string(bytes.begin(), bytes.end()));
        if (fresh) known->second = IatIso(image, out);
        return known->second;
    }

private:
    std::map<std::string, std::vector<uint8_t>> seen_;
};

// Writes the image of source (or of the sheet descriptor names) as a UIF
// file at out, protected by password when one is given.
void WriteUif(const fs::path& out, CorvinFile* source, const fs::path& descriptor, const char* password = nullptr) {
    UIFSaveOptions options;
    InitUIFSaveOptions(options);
    if (!descriptor.empty()) std::snprintf(options.sourcePath, sizeof options.sourcePath, "%s", descriptor.c_str());
    if (password) {
        options.flags = 1;
        std::snprintf(options.password, sizeof options.password, "%s", password);
    }
    CorvinFile output;
    ASSERT_TRUE(output.Create(out.c_str()));
    EXPECT_EQ(WriteUIFImage(source, &output, options), 1);
    output.Close();
}

}  // namespace

TEST(QcliConvert, IsoSourcesBecomeBinCueAndNrgThatOtherToolsRead) {
    for (const char* tool : {"xorriso", "genisoimage", "bchunk", "nrg2iso", "iat", "cd-info", "isoinfo", "7z"})
        REQUIRE_TOOL(tool);
    for (const std::string maker : {"xorriso", "genisoimage"}) {
        SCOPED_TRACE(maker);
        ScratchDir dir;
        const auto iso = MakeIso(dir.path(), maker);
        ASSERT_FALSE(iso.empty());
        const auto sectors = static_cast<uint32_t>(iso.size() / kUser);

        auto r = RunQcli(dir.path(), "o.cue -conv cue src.iso");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Converting: 100%"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(" Ok \n"), std::string::npos) << r.output;
        EXPECT_EQ(ReadFileBytes(dir / "o.bin"), cdimages::Frame(iso, 1));
        EXPECT_EQ(ReadText(dir / "o.cue"), "FILE \"o.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
        EXPECT_EQ(BchunkIso(dir / "o.bin", dir / "o.cue", dir / "bc"), iso);
        EXPECT_NE(RunCommand("cd-info --no-device-info --cue-file " + Q(dir / "o.cue") + " 2>&1").output.find("ISO 9660"),
                  std::string::npos);

        r = RunQcli(dir.path(), "o.nrg -conv nrg src.iso");
        ASSERT_EQ(r.status, 0) << r.output;
        const auto nrg = ReadFileBytes(dir / "o.nrg");
        const size_t dataEnd = (kPregapFrames + sectors) * kUser;
        ASSERT_GT(nrg.size(), dataEnd + 12);
        EXPECT_TRUE(std::all_of(nrg.begin(), nrg.begin() + kPregapFrames * kUser, [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::equal(iso.begin(), iso.end(), nrg.begin() + kPregapFrames * kUser));
        EXPECT_EQ(std::string(nrg.end() - 12, nrg.end() - 8), "NER5");
        EXPECT_EQ(Be64(nrg, nrg.size() - 8), dataEnd);
        ASSERT_EQ(RunCommand("nrg2iso " + Q(dir / "o.nrg") + " " + Q(dir / "n.iso") + " >/dev/null 2>&1").status, 0);
        EXPECT_TRUE(StartsWith(ReadFileBytes(dir / "n.iso"), iso));
        EXPECT_EQ(IatIso(dir / "o.nrg", dir / "i.iso"), iso);
        const std::string info = RunCommand("cd-info --no-device-info --nrg-file " + Q(dir / "o.nrg") + " 2>&1").output;
        EXPECT_NE(info.find("1: 00:02:00  000000 data"), std::string::npos) << info;
        EXPECT_NE(info.find(Lsn(sectors) + " leadout"), std::string::npos) << info;

        // Back to ISO from both, and the tools that read ISO images agree.
        for (const char* back : {"o.cue", "o.nrg"}) {
            r = RunQcli(dir.path(), std::string("back.iso -conv iso ") + back);
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(ReadFileBytes(dir / "back.iso"), iso) << back;
            EXPECT_NE(RunCommand("isoinfo -d -i " + Q(dir / "back.iso")).output.find(
                          "Volume size is: " + std::to_string(sectors)),
                      std::string::npos);
            EXPECT_NE(RunCommand("7z l " + Q(dir / "back.iso")).output.find("a.dat"), std::string::npos);
        }
    }
}

TEST(QcliConvert, TargetWithoutExtensionNamesItsBinAndCue) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    MakeIso(dir.path(), "xorriso");
    const auto r = RunQcli(dir.path(), "plain -conv cue src.iso");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir / "plainbin"));
    EXPECT_EQ(ReadText(dir / "plaincue").substr(0, 22), "FILE \"plainbin\" BINARY");
}

// One ISO in every track-image container, each named by its data file where
// it has one so the descriptor beside it is found. Each converts to the ISO
// its own tool extracts, and to BIN/CUE and NRG that bchunk and iat read.
TEST(QcliConvert, TrackImagesConvertLikeTheirOwnTools) {
    for (const char* tool : {"xorriso", "bchunk", "iat", "mdf2iso", "ccd2iso", "nrg2iso"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const auto iso = MakeIso(dir.path(), "xorriso");
    const auto sectors = static_cast<uint32_t>(iso.size() / kUser);
    const auto raw = cdimages::Frame(iso, 1);
    const std::vector<cdimages::Track> tracks = {{1, true, 1, 0, sectors, 0}};

    WriteFileBytes(dir / "d.bin", raw);
    WriteTextFile(dir / "d.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    WriteFileBytes(dir / "m.mdf", raw);
    WriteFileBytes(dir / "m.mds", cdimages::MdsBytes(tracks, {2352}, {0}, "*.mdf"));
    std::vector<uint8_t> withSub;
    for (size_t s = 0; s < sectors; ++s) {
        withSub.insert(withSub.end(), raw.begin() + s * kRaw, raw.begin() + (s + 1) * kRaw);
        withSub.insert(withSub.end(), 96, static_cast<uint8_t>(0x40 | s % 7));
    }
    WriteFileBytes(dir / "s.mdf", withSub);
    WriteFileBytes(dir / "s.mds", cdimages::MdsBytes(tracks, {2448}, {0}, "*.mdf"));
    WriteFileBytes(dir / "c.img", raw);
    WriteTextFile(dir / "c.ccd", cdimages::CcdText(tracks));
    std::vector<uint8_t> nrg(kPregapFrames * kUser, 0);
    nrg.insert(nrg.end(), iso.begin(), iso.end());
    const auto chunks =
        cdimages::NrgChunks({{1, true, 1, 0, sectors, 150}}, {2048}, {kPregapFrames * kUser}, {0x00}, nrg.size());
    nrg.insert(nrg.end(), chunks.begin(), chunks.end());
    WriteFileBytes(dir / "n.nrg", nrg);

    struct Row {
        const char* source;
        std::string oracle;  // makes o.iso from the source
    };
    const Row rows[] = {
        {"d.bin", "bchunk d.bin d.cue o && mv o01.iso o.iso"},
        {"m.mdf", "mdf2iso m.mdf o.iso"},
        {"s.mdf", "iat s.mdf o.iso"},  // mdf2iso takes no sub-channel sectors
        {"c.img", "ccd2iso c.img o.iso"},
        {"n.nrg", "nrg2iso n.nrg o.iso"},
    };
    IatReads iat;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        fs::remove(dir / "o.iso");
        ASSERT_EQ(RunCommand("cd " + Q(dir.path()) + " && " + row.oracle + " >/dev/null 2>&1").status, 0);
        const auto oracle = ReadFileBytes(dir / "o.iso");
        ASSERT_TRUE(StartsWith(oracle, iso));  // the tool itself reads the fixture right

        auto r = RunQcli(dir.path(), std::string("out.iso -conv iso ") + row.source);
        ASSERT_EQ(r.status, 0) << r.output;
        const auto converted = ReadFileBytes(dir / "out.iso");
        EXPECT_EQ(converted, std::vector<uint8_t>(oracle.begin(), oracle.begin() + iso.size()));

        r = RunQcli(dir.path(), std::string("out.nrg -conv nrg ") + row.source);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(iat.Iso(dir / "out.nrg", dir / "iat.iso"), iso);

        r = RunQcli(dir.path(), std::string("out.cue -conv cue ") + row.source);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(BchunkIso(dir / "out.bin", dir / "out.cue", dir / "bc"), iso);
    }
}

// Packed sources: a UIF of an ISO, a UIF of a CUE sheet (a CD image read
// through its track table) and a DAA archive, which daa2iso checks first.
TEST(QcliConvert, PackedImagesConvertToTheirContent) {
    for (const char* tool : {"xorriso", "xz", "daa2iso", "bchunk", "iat"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const auto iso = MakeIso(dir.path(), "xorriso");
    WriteFileBytes(dir / "d.bin", cdimages::Frame(iso, 1));
    WriteTextFile(dir / "d.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");

    CorvinFile plain;
    ASSERT_TRUE(plain.Open((dir / "src.iso").c_str(), "rb"));
    WriteUif(dir / "p.uif", &plain, {});
    plain.Close();
    WriteUif(dir / "cd.uif", nullptr, dir / "d.cue");
    WriteUif(dir / "locked.uif", nullptr, dir / "d.cue", "open sesame");
    daatest::DaaOptions format1;  // the form daa2iso reads
    format1.format = 0x100;
    format1.blockSize = 65536;
    const auto daa = daatest::BuildDaa(iso, format1, dir.path());
    ASSERT_FALSE(daa.header.empty());
    WriteFileBytes(dir / "x.daa", daa.Stream());
    // daa2iso ends with status 1 even when it converted the file.
    RunCommand("daa2iso " + Q(dir / "x.daa") + " " + Q(dir / "daa2iso.iso") + " </dev/null >/dev/null 2>&1");
    ASSERT_EQ(ReadFileBytes(dir / "daa2iso.iso"), iso);

    IatReads iat;
    for (const char* source : {"p.uif", "cd.uif", "x.daa", "locked.uif"}) {
        SCOPED_TRACE(source);
        // The protected one asks for its password at the console.
        const std::string typed = std::string(source) == "locked.uif" ? "open sesame" : "";
        auto r = RunQcli(dir.path(), std::string("out.iso -conv iso ") + source, typed);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(ReadFileBytes(dir / "out.iso"), iso);
        r = RunQcli(dir.path(), std::string("out.nrg -conv nrg ") + source, typed);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(iat.Iso(dir / "out.nrg", dir / "iat.iso"), iso);
        r = RunQcli(dir.path(), std::string("out.cue -conv cue ") + source, typed);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(BchunkIso(dir / "out.bin", dir / "out.cue", dir / "bc"), iso);
    }
    const auto wrong = RunQcli(dir.path(), "no.iso -conv iso locked.uif", "not it");
    EXPECT_EQ(wrong.status, 1) << wrong.output;
    EXPECT_FALSE(fs::exists(dir / "no.iso"));
}

// A raw data track keeps its data mode in the NRG: DAOX mode 0 for Mode 1
// and 3 for Mode 2 whatever the sector size, which cd-info lists as data
// (not as an unknown format played as audio).
TEST(QcliConvert, RawDataTracksKeepTheirModeInNrg) {
    for (const char* tool : {"xorriso", "cd-info"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const auto iso = MakeIso(dir.path(), "xorriso");
    const struct {
        int mode;
        uint8_t daoxMode;
        const char* listed;
    } cases[] = {{1, 0x00, "data"}, {2, 0x03, "XA"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string name = "m" + std::to_string(c.mode);
        WriteFileBytes(dir / (name + ".bin"), cdimages::Frame(iso, c.mode));
        WriteTextFile(dir / (name + ".cue"), "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE" +
                                                 std::to_string(c.mode) + "/2352\n    INDEX 01 00:00:00\n");
        const auto r = RunQcli(dir.path(), name + ".nrg -conv nrg " + name + ".cue");
        ASSERT_EQ(r.status, 0) << r.output;
        const auto nrg = ReadFileBytes(dir / (name + ".nrg"));
        const size_t chunks = Be64(nrg, nrg.size() - 8);
        ASSERT_EQ(std::string(nrg.begin() + chunks, nrg.begin() + chunks + 4), "CUEX");
        const size_t daox = chunks + 8 + 32;
        ASSERT_EQ(std::string(nrg.begin() + daox, nrg.begin() + daox + 4), "DAOX");
        EXPECT_EQ(nrg[daox + 8 + 22 + 12], 0x09);  // 2352 = 0x0930
        EXPECT_EQ(nrg[daox + 8 + 22 + 14], c.daoxMode);
        const std::string info =
            RunCommand("cd-info --no-device-info --nrg-file " + Q(dir / (name + ".nrg")) + " 2>&1").output;
        EXPECT_NE(info.find("  1: 00:02:00  000000 " + std::string(c.listed)), std::string::npos) << info;
        EXPECT_EQ(info.find("Unknown track format"), std::string::npos) << info;
    }
}

// A data track followed by an audio track, and a disc of audio alone. The
// sheet's BIN is copied byte for byte; the NRG keeps both tracks where they
// were, so converting it back gives the same BIN.
TEST(QcliConvert, MixedAndAudioSheetsKeepTheirTracks) {
    for (const char* tool : {"xorriso", "bchunk", "cd-info"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const auto iso = MakeIso(dir.path(), "xorriso");
    const auto sectors = static_cast<uint32_t>(iso.size() / kUser);
    auto bin = cdimages::Frame(iso, 1);
    const auto audio = AudioBytes(300);
    bin.insert(bin.end(), audio.begin(), audio.end());
    WriteFileBytes(dir / "mixed.bin", bin);
    WriteTextFile(dir / "mixed.cue", "FILE \"mixed.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                     "  TRACK 02 AUDIO\n    FLAGS DCP\n    INDEX 01 " + CueMsf(sectors) + "\n");

    auto r = RunQcli(dir.path(), "o.cue -conv cue mixed.cue");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(" Ok\n"), std::string::npos) << r.output;
    EXPECT_EQ(ReadFileBytes(dir / "o.bin"), bin);
    EXPECT_EQ(ReadText(dir / "o.cue"), "FILE \"o.bin\" BINARY\r\nREM SESSION 01\r\n   TRACK 01 MODE1/2352\r\n"
                                       "     INDEX 01 00:00:00\r\n   TRACK 02 AUDIO\r\n     FLAGS DCP\r\n"
                                       "     INDEX 01 " + CueMsf(sectors) + "\r\n");
    EXPECT_EQ(BchunkIso(dir / "o.bin", dir / "o.cue", dir / "bc"), iso);

    r = RunQcli(dir.path(), "o.nrg -conv nrg mixed.cue");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto nrg = ReadFileBytes(dir / "o.nrg");
    ASSERT_GT(nrg.size(), (kPregapFrames * kRaw) + bin.size());
    EXPECT_TRUE(std::equal(bin.begin(), bin.end(), nrg.begin() + kPregapFrames * kRaw));
    const std::string info = RunCommand("cd-info --no-device-info --nrg-file " + Q(dir / "o.nrg") + " 2>&1").output;
    // cd-info gives every track of an NRG the type of its first DAOX entry
    // (here the data track's): only the place is checked.
    EXPECT_NE(info.find("2: " + CueMsf(sectors + 150) + "  " + Lsn(sectors) + " "), std::string::npos) << info;
    EXPECT_NE(info.find(Lsn(sectors + 300) + " leadout"), std::string::npos) << info;
    r = RunQcli(dir.path(), "again.cue -conv cue o.nrg");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFileBytes(dir / "again.bin"), bin);

    // Audio alone: BIN/CUE and NRG, but no ISO (see the failure table).
    WriteFileBytes(dir / "song.bin", audio);
    WriteTextFile(dir / "song.cue", "FILE \"song.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    r = RunQcli(dir.path(), "song2.cue -conv cue song.cue");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFileBytes(dir / "song2.bin"), audio);
    r = RunQcli(dir.path(), "song.nrg -conv nrg song.cue");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string songInfo =
        RunCommand("cd-info --no-device-info --nrg-file " + Q(dir / "song.nrg") + " 2>&1").output;
    EXPECT_NE(songInfo.find("1: 00:02:00  000000 audio"), std::string::npos) << songInfo;
}

// Every failure: its exact message, exit code 1, no file left behind and the
// source as it was.
TEST(QcliConvert, FailuresLeaveNothingBehind) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const auto iso = MakeIso(dir.path(), "xorriso");
    const auto sectors = static_cast<uint32_t>(iso.size() / kUser);
    const auto raw = cdimages::Frame(iso, 1);
    // A clone image whose data file ends halfway through its track.
    WriteFileBytes(dir / "short.img", std::vector<uint8_t>(raw.begin(), raw.begin() + raw.size() / 2));
    WriteTextFile(dir / "short.ccd", cdimages::CcdText({{1, true, 1, 0, sectors, 0}}));
    WriteFileBytes(dir / "song.bin", AudioBytes(100));
    WriteTextFile(dir / "song.cue", "FILE \"song.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    WriteTextFile(dir / "far.cue", "FILE \"/elsewhere/far.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    std::vector<uint8_t> dmg(4096 + 512, 0);  // a UDIF trailer and nothing it points at
    std::memcpy(dmg.data() + 4096, "koly", 4);
    WriteFileBytes(dir / "t.dmg", dmg);
    fs::create_symlink("src.iso", dir / "link.iso");
    WriteFileBytes(dir / "d.bin", raw);
    WriteTextFile(dir / "d.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    // UIF files of data that do not compress, so their whole blocks are
    // stored as they are, each with one byte flipped in a stored block (the
    // reader reads it without a complaint; only the file's digest tells), as
    // a plain image and as a CD image; and one left whole.
    std::vector<uint8_t> noise(512 * kUser);
    std::mt19937 random(7);
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
    WriteFileBytes(dir / "noise.img", noise);
    WriteTextFile(dir / "n.cue", "FILE \"noise.img\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    CorvinFile plain;
    ASSERT_TRUE(plain.Open((dir / "noise.img").c_str(), "rb"));
    WriteUif(dir / "whole.uif", &plain, {});
    plain.Close();
    fs::copy_file(dir / "whole.uif", dir / "flipped.uif");
    WriteUif(dir / "flipped-cd.uif", nullptr, dir / "n.cue");
    // Both sound files again with the trailer's sector size damaged (2048
    // read as 2304), a field the digest does not cover.
    for (const auto& [from, to] : {std::pair{"whole.uif", "size.uif"}, std::pair{"flipped-cd.uif", "size-cd.uif"}}) {
        auto bytes = ReadFileBytes(dir / from);
        bytes[bytes.size() - 64 + 21] ^= 0x01;
        WriteFileBytes(dir / to, bytes);
    }
    for (const char* name : {"flipped.uif", "flipped-cd.uif"}) {
        auto bytes = ReadFileBytes(dir / name);
        const auto stored = std::search(bytes.begin(), bytes.end(), noise.begin() + 300000, noise.begin() + 300064);
        ASSERT_NE(stored, bytes.end()) << name;
        stored[32] ^= 0x01;
        WriteFileBytes(dir / name, bytes);
    }
    // An ISO whose one file is that noise, as a UIF with a byte of the file
    // changed: what -x reads of it decodes without a complaint.
    fs::create_directories(dir / "rtree");
    WriteFileBytes(dir / "rtree" / "r.bin", noise);
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -o " + Q(dir / "r.iso") + " " + Q(dir / "rtree") +
                         " >/dev/null 2>&1")
                  .status,
              0);
    {
        CorvinFile file;
        ASSERT_TRUE(file.Open((dir / "r.iso").c_str(), "rb"));
        WriteUif(dir / "flip.uif", &file, {});
        auto bytes = ReadFileBytes(dir / "flip.uif");
        const auto stored = std::search(bytes.begin(), bytes.end(), noise.begin() + 300000, noise.begin() + 300064);
        ASSERT_NE(stored, bytes.end());
        for (int i = 0; i < 4; ++i) stored[32 + i] ^= 0x5A;
        WriteFileBytes(dir / "flip.uif", bytes);
    }
    fs::remove_all(dir / "rtree");
    fs::remove(dir / "r.iso");
    // The sound file cut in half (a broken download), and one protected by
    // a password.
    const auto whole = ReadFileBytes(dir / "whole.uif");
    WriteFileBytes(dir / "cut.uif", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
    {
        CorvinFile noisy;
        ASSERT_TRUE(noisy.Open((dir / "noise.img").c_str(), "rb"));
        WriteUif(dir / "locked.uif", &noisy, {}, "open sesame");
    }
    for (const char* name : {"noise.img", "n.cue"}) fs::remove(dir / name);

    const std::string kNotImage = "Can't find the file or file isn't CD image file!";
    const std::string kCannotCreate = "Can't create a file";
    const std::string kDamaged = "stored data do not match the checksum the file carries";
    const std::string kUifDamaged = "The UIF file is damaged";
    const std::string kWrongPassword = "The password is wrong";
    struct Row {
        std::string args;
        std::string message;
        std::string typed = "";  // at the password prompts
    };
    const Row rows[] = {
        {"out.iso -conv iso missing.iso", kNotImage},
        {"out.iso -conv iso short.ccd", "Failed to read data from the image file!"},
        {"out.nrg -conv nrg short.ccd", "Failed to read data from the image file!"},
        {"out.cue -conv cue short.img", "Failed to read data from the image file!"},
        {"nofolder/out.iso -conv iso src.iso", kNotImage},
        {"nofolder/out.nrg -conv nrg src.iso", "ISO action is Failed"},
        {"nofolder/out.cue -conv cue src.iso", kNotImage},
        {"src.iso -conv iso src.iso", kCannotCreate},
        {"link.iso -conv nrg src.iso", kCannotCreate},
        {"d.iso -conv cue d.bin", kCannotCreate},
        {"x.iso -conv iso d.bin", ""},  // the control row: this one works
        {"out.nrg -conv nrg t.dmg", kNotImage},
        {"out.iso -conv iso song.cue", "Can't convert audio CD image to ISO image."},
        {"out.iso -conv iso far.cue", "names a data file outside its own folder"},
        {"x.iso -conv iso whole.uif", ""},
        {"out.iso -conv iso flipped.uif", kDamaged},
        {"out.cue -conv cue flipped.uif", kDamaged},
        {"out.nrg -conv nrg flipped.uif", kDamaged},
        {"out.iso -conv iso flipped-cd.uif", kDamaged},
        {"out.cue -conv cue flipped-cd.uif", kDamaged},
        // Extracted, the files of a damaged UIF are not written either.
        {"flip.uif -x out", kDamaged},
        {"out.iso -conv iso size.uif", kUifDamaged},
        {"out.nrg -conv nrg size.uif", kUifDamaged},
        {"out.cue -conv cue size-cd.uif", kUifDamaged},
        {"out.iso -conv iso cut.uif", kUifDamaged},
        {"cut.uif -x out", kUifDamaged},
        {"out.iso -conv iso locked.uif", kWrongPassword, "wrong\nworse\nworst"},
        // The name fits; its temporary file's name beside it would not.
        {std::string(250, 'n') + ".cue -conv cue src.iso", "The file name is too long"},
        {std::string(250, 'n') + ".iso -conv iso src.iso", "The file name is too long"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        const std::set<std::string> before = qclitest::NamesBesideQcli(dir.path());
        const auto r = RunQcli(dir.path(), row.args, row.typed);
        if (row.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.output;
            fs::remove(dir / "x.iso");
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
        // A damaged or locked UIF: the reason is what qcli ends with.
        if (row.message == kDamaged || row.message == kUifDamaged || row.message == kWrongPassword) {
            const size_t lastLine = r.output.find_last_of('\n', r.output.find_last_not_of('\n'));
            EXPECT_NE(r.output.find(row.message, lastLine == std::string::npos ? 0 : lastLine), std::string::npos)
                << r.output;
        }
        EXPECT_EQ(r.output.find("Ok"), std::string::npos) << r.output;
        EXPECT_EQ(qclitest::NamesBesideQcli(dir.path()), before);
        EXPECT_EQ(ReadFileBytes(dir / "src.iso"), iso);
        EXPECT_EQ(ReadFileBytes(dir / "d.bin"), raw);
    }
}

// -conv (and -i) write a new file at the image path the run opened first; edits of
// that run, before or after it, belong to the tree that was there, and saved
// over the converted image they would pair its data with the old tree. They
// are refused instead, and the conversion stands as it was written.
TEST(QcliConvert, EditsAreNotSavedOverAConversionOfTheSameRun) {
    for (const char* tool : {"xorriso", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    for (const char* tree : {"a", "b"}) {
        fs::create_directories(dir / tree);
        for (int i = 0; i < 3; ++i)
            WriteTextFile(dir / tree / (std::string(tree) + std::to_string(i) + ".bin"),
                          testsupport::PatternBytes(50000 + 9000 * i, static_cast<uint8_t>(i + tree[0])));
        ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -J -o " + Q(dir / (std::string(tree) + ".iso")) + " " +
                             Q(dir / tree) + " 2>/dev/null")
                      .status,
                  0);
    }
    const auto converted = ReadFileBytes(dir / "b.iso");
    const std::string listed = RunCommand("isoinfo -R -f -i " + Q(dir / "b.iso")).output;
    // A copy of a disc (-i) into the image path is the same case.
    const std::string drive = "QUARNELL_EMULATED_DRIVES=" + Q(dir / "b.iso");
    for (const char* args : {"old.iso -d a0.bin -conv iso b.iso", "old.iso -conv iso b.iso -c later",
                             "new.iso -conv iso b.iso -l LATER", "old.iso -d a0.bin -i 1"}) {
        SCOPED_TRACE(args);
        fs::copy_file(dir / "a.iso", dir / "old.iso", fs::copy_options::overwrite_existing);
        fs::remove(dir / "new.iso");
        const std::string target = std::string(args).substr(0, 7);
        const auto r = RunQcli(dir.path(), args, "", drive);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("error - -conv or -i wrote a new image to this file in this run"), std::string::npos)
            << r.output;
        EXPECT_EQ(ReadFileBytes(dir / target), converted);
        EXPECT_EQ(RunCommand("isoinfo -R -f -i " + Q(dir / target)).output, listed);
    }
}

// A data file whose descriptor beside it is broken is read on its own, and
// the descriptor's failure is not the run's.
TEST(QcliConvert, BrokenCompanionFallsBackToTheDataFile) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const auto iso = MakeIso(dir.path(), "xorriso");
    WriteFileBytes(dir / "g.bin", cdimages::Frame(iso, 1));
    WriteTextFile(dir / "g.cue", "this is no sheet\n");
    const auto r = RunQcli(dir.path(), "g.iso -conv iso g.bin");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFileBytes(dir / "g.iso"), iso);
}

TEST(QcliConvert, CompanionDescriptorNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.mdf", "a.mds"}, {"dir/a.img", "dir/a.ccd"}, {"x.y.bin", "x.y.cue"}, {"a.MDF", "a.MDS"},
        {"a.iso", ""},      {"noextension", ""},        {"dir.bin/file", ""},   {"a.bin.gz", ""},
    };
    for (const auto& [name, companion] : cases) EXPECT_EQ(CompanionDescriptorName(name), companion) << name;
}

// A clone image whose tracks follow one another with no INDEX 0 line: every
// conversion keeps the data track whole, and a stated INDEX 00 of a sheet
// comes through as the sheet's and the NRG's index 0.
TEST(QcliConvert, TrackStartsAndIndexZeroComeThrough) {
    for (const char* tool : {"xorriso", "bchunk", "cd-info"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const auto iso = MakeIso(dir.path(), "xorriso");
    const auto sectors = static_cast<uint32_t>(iso.size() / kUser);
    auto img = cdimages::Frame(iso, 1);
    const auto audio = AudioBytes(200);
    img.insert(img.end(), audio.begin(), audio.end());
    WriteFileBytes(dir / "cc.img", img);
    WriteTextFile(dir / "cc.ccd", cdimages::CcdText({{1, true, 1, 0, sectors, 0},
                                                     {1, false, 0, sectors, 100, 0},
                                                     {1, false, 0, sectors + 100, 100, 0}}));
    auto r = RunQcli(dir.path(), "ccn.nrg -conv nrg cc.ccd");
    ASSERT_EQ(r.status, 0) << r.output;
    // The NRG's first DAOX entry: track 1 runs from its index 1 to where
    // track 2 begins.
    const auto nrg = ReadFileBytes(dir / "ccn.nrg");
    const std::string text(nrg.begin(), nrg.end());
    const size_t dao = text.find("DAOX");
    ASSERT_NE(dao, std::string::npos);
    const size_t entry = dao + 8 + 22;
    EXPECT_EQ(Be64(nrg, entry + 34) - Be64(nrg, entry + 26), uint64_t{sectors} * kRaw);
    const std::string info = RunCommand("cd-info --no-device-info --nrg-file " + Q(dir / "ccn.nrg") + " 2>&1").output;
    // cd-info types every track by the first DAOX entry: only the place is checked.
    EXPECT_NE(info.find("2: " + CueMsf(sectors + 150) + "  " + Lsn(sectors) + " "), std::string::npos) << info;
    r = RunQcli(dir.path(), "cc2.cue -conv cue cc.ccd");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFileBytes(dir / "cc2.bin"), img);
    EXPECT_EQ(BchunkIso(dir / "cc2.bin", dir / "cc2.cue", dir / "bc"), iso);

    // A sheet whose audio track has 150 sectors of INDEX 00 in the BIN.
    WriteFileBytes(dir / "gap.bin", img);
    WriteTextFile(dir / "gap.cue", "FILE \"gap.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                   "  TRACK 02 AUDIO\n    INDEX 00 " + CueMsf(sectors) + "\n    INDEX 01 " +
                                   CueMsf(sectors + 150) + "\n");
    r = RunQcli(dir.path(), "gap2.cue -conv cue gap.cue");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFileBytes(dir / "gap2.bin"), img);
    EXPECT_NE(ReadText(dir / "gap2.cue").find("   TRACK 02 AUDIO\r\n     INDEX 00 " + CueMsf(sectors) +
                                              "\r\n     INDEX 01 " + CueMsf(sectors + 150) + "\r\n"),
              std::string::npos)
        << ReadText(dir / "gap2.cue");
    r = RunQcli(dir.path(), "gap.nrg -conv nrg gap.cue");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto gapNrg = ReadFileBytes(dir / "gap.nrg");
    const std::string gapText(gapNrg.begin(), gapNrg.end());
    const size_t cuex = gapText.find("CUEX");
    ASSERT_NE(cuex, std::string::npos);
    // Entries: lead-in, track 1 index 0 and 1, then track 2 index 0.
    const size_t track2Index0 = cuex + 8 + 3 * 8;
    EXPECT_EQ(gapNrg[track2Index0 + 1], 0x02);
    EXPECT_EQ(gapNrg[track2Index0 + 2], 0x00);
    EXPECT_EQ(Be64(gapNrg, track2Index0) & 0xFFFFFFFF, sectors);
    r = RunQcli(dir.path(), "gap3.cue -conv cue gap.nrg");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFileBytes(dir / "gap3.bin"), img);
    EXPECT_EQ(ReadText(dir / "gap3.cue"), ReadText(dir / "gap2.cue").replace(6, 4, "gap3"));
}

// Images that hold an Apple volume, and DMG images, convert like any other:
// their 2048-byte stream as it reads (dmg2img says what a DMG holds).
TEST(QcliConvert, AppleVolumesAndDmgImagesConvert) {
    for (const char* tool : {"xorriso", "hformat", "dmg2img", "iat"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "tree");
    WriteTextFile(dir / "tree/apple.txt", "both sides\n");
    auto made = RunCommand("xorriso -as mkisofs -hfsplus -R -J -quiet -o " + Q(dir / "hybrid.iso") + " " +
                           Q(dir / "tree") + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    made = RunCommand("dd if=/dev/zero of=" + Q(dir / "disk.hfs") + " bs=1k count=800 2>/dev/null && HOME=" +
                      Q(dir.path()) + " hformat -l H " + Q(dir / "disk.hfs") + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    const auto hybrid = ReadFileBytes(dir / "hybrid.iso");
    const auto parts = dmgtest::SplitIntoChunks(hybrid, 64, {0x80000005});
    WriteFileBytes(dir / "h.dmg", dmgtest::WriteDmg(parts, true, true));
    made = RunCommand("dmg2img -i " + Q(dir / "h.dmg") + " -o " + Q(dir / "dmg2img.iso") + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_EQ(ReadFileBytes(dir / "dmg2img.iso"), hybrid);

    for (const char* source : {"hybrid.iso", "disk.hfs", "h.dmg"}) {
        SCOPED_TRACE(source);
        const auto expected = std::string(source) == "disk.hfs" ? ReadFileBytes(dir / "disk.hfs") : hybrid;
        auto r = RunQcli(dir.path(), std::string("out.iso -conv iso ") + source);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(ReadFileBytes(dir / "out.iso"), expected);
        r = RunQcli(dir.path(), std::string("out.nrg -conv nrg ") + source);
        ASSERT_EQ(r.status, 0) << r.output;
        const auto nrg = ReadFileBytes(dir / "out.nrg");
        ASSERT_GT(nrg.size(), kPregapFrames * kUser + expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), nrg.begin() + kPregapFrames * kUser));
        // iat reads the NRG of a volume it knows.
        if (expected == hybrid) {
            EXPECT_TRUE(StartsWith(IatIso(dir / "out.nrg", dir / "iat.iso"), expected));
        }
    }
}

namespace {

// The test's scratch folder, or a folder beside it of the same name and a
// number, made empty and removed like it.
class PairFolder {
public:
    PairFolder() : scratch_(std::make_unique<ScratchDir>()), path_(scratch_->path()) {}
    PairFolder(const PairFolder& first, int number) : path_(first.path().string() + "-" + std::to_string(number)) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~PairFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        if (!scratch_ && !(info && info->result() && info->result()->Failed())) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    PairFolder(const PairFolder&) = delete;
    PairFolder& operator=(const PairFolder&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::unique_ptr<ScratchDir> scratch_;
    fs::path path_;
};

// Two ISOs made by genisoimage and a folder for -conv cue of the new one
// (new.iso, and new.cue with its Mode 1 frames in new.bin) over the pair
// x.cue/x.bin converted from the old one, whose sheet is marked "REM OLD".
class PairOverPair {
public:
    // A folder of its own beside model's, for conversions run side by side:
    // the same sources and old pair, copied rather than made again.
    struct SameSourcesAs {
        const PairOverPair& model;
    };

    explicit PairOverPair(SameSourcesAs twin)
        : dir(twin.model.dir, ++twin.model.twins_), oldIso(twin.model.oldIso), newIso(twin.model.newIso),
          sources(twin.model.sources), oldPair(twin.model.oldPair) {
        for (const std::string& name : sources)
            fs::copy(twin.model.dir / name, dir / name, fs::copy_options::recursive);
    }

    PairOverPair() {
        newIso = MakeIso(dir.path(), "genisoimage");
        fs::rename(dir / "src.iso", dir / "new.iso");
        WriteFileBytes(dir / "new.bin", cdimages::Frame(newIso, 1));
        WriteTextFile(dir / "new.cue", "FILE \"new.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
        fs::create_directories(dir / "old");
        WriteTextFile(dir / "old/other.txt", "the old pair's data\n");
        EXPECT_EQ(RunCommand("genisoimage -quiet -o " + Q(dir / "old.iso") + " " + Q(dir / "old")).status, 0);
        oldIso = ReadFileBytes(dir / "old.iso");
        sources = qclitest::NamesBesideQcli(dir.path());
    }

    // Only the sources in the folder.
    void ClearTargets() {
        for (const std::string& name : qclitest::NamesBesideQcli(dir.path()))
            if (!sources.count(name)) fs::remove_all(dir / name);
    }

    // Only the sources and the old pair in the folder (converted once, then
    // written again from its bytes).
    void MakeOldPair() {
        ClearTargets();
        if (oldPair.empty()) {
            ASSERT_EQ(RunQcli(dir.path(), "x.cue -conv cue old.iso").status, 0);
            WriteTextFile(dir / "x.cue", "REM OLD\r\n" + ReadText(dir / "x.cue"));
            for (const char* name : {"x.cue", "x.bin"}) oldPair[name] = ReadFileBytes(dir / name);
        }
        for (const auto& [name, bytes] : oldPair) WriteFileBytes(dir / name, bytes);
    }

    // The files beside the sources.
    std::set<std::string> Targets() {
        std::set<std::string> left;
        for (const std::string& name : qclitest::NamesBesideQcli(dir.path()))
            if (!sources.count(name)) left.insert(name);
        return left;
    }

    // The conversion of source run under strace with its options; the
    // output ends with "status=" and the exit status.
    std::string ConvertTraced(const std::string& options, const std::string& source = "new.iso") {
        return RunCommand(TracedCommand(options, source)).output;
    }

    // The shell command ConvertTraced runs.
    std::string TracedCommand(const std::string& options, const std::string& source = "new.iso") const {
        return "cd " + Q(dir.path()) + " && ASAN_OPTIONS=detect_leaks=0 strace -f -qq " + options +
               " env QUARNELL_CONFIG_DIR=.config " + ShellQuote(qclitest::QcliBinary()) + " x.cue -conv cue " +
               source + " </dev/null; echo status=$? 2>&1";
    }

    // The sheet there, read as a reader does: the data file it names (put in
    // *named), through bchunk; *oldSheet tells whether it is the old one.
    std::vector<uint8_t> PairData(bool* oldSheet, std::string* named = nullptr) {
        const std::string sheet = ReadText(dir / "x.cue");
        *oldSheet = sheet.find("REM OLD") != std::string::npos;
        const size_t open = sheet.find("FILE \"");
        const size_t close = sheet.find('"', open + 6);
        if (open == std::string::npos || close == std::string::npos) return {};
        const std::string name = sheet.substr(open + 6, close - open - 6);
        if (named) *named = name;
        fs::remove(dir / "bc01.iso");
        auto data = BchunkIso(dir / name, dir / "x.cue", dir / "bc");
        fs::remove(dir / "bc01.iso");
        return data;
    }

    // What a stopped or failed conversion left: nothing (only where there
    // was no pair), or one pair whole: the sheet and the one BIN it names,
    // which holds the old image (only where there was a pair) or the new
    // one as bchunk reads it; a spare it names is the data's only name.
    void ExpectOnePair(bool over, const std::string& run) {
        const std::set<std::string> left = Targets();
        if (left.empty()) {
            EXPECT_FALSE(over) << run;
            return;
        }
        bool oldSheet = false;
        std::string named;
        const auto data = PairData(&oldSheet, &named);
        EXPECT_EQ(left, (std::set<std::string>{"x.cue", named})) << run;
        EXPECT_TRUE(named == "x.bin" || named == "x.new.bin") << named;
        EXPECT_EQ(data, oldSheet ? oldIso : newIso) << run;
        EXPECT_TRUE(over || !oldSheet);
        if (named == "x.new.bin") {
            std::error_code missing;
            EXPECT_EQ(fs::hard_link_count(dir / named, missing), 1u) << run;
        }
    }

    // The next plain conversion leaves the new pair under the target's
    // names and no other file.
    void ExpectRepaired() {
        ASSERT_EQ(RunQcli(dir.path(), "x.cue -conv cue new.iso").status, 0);
        bool oldSheet = false;
        std::string named;
        EXPECT_EQ(PairData(&oldSheet, &named), newIso);
        EXPECT_FALSE(oldSheet);
        EXPECT_EQ(named, "x.bin");
        std::set<std::string> expected = sources;
        expected.insert({"x.cue", "x.bin"});
        EXPECT_EQ(qclitest::NamesBesideQcli(dir.path()), expected);
    }

    PairFolder dir;
    std::vector<uint8_t> oldIso, newIso;
    std::set<std::string> sources;
    std::map<std::string, std::vector<uint8_t>> oldPair;

private:
    mutable int twins_ = 0;
};

// Every call of a conversion on the pair's files and their folder, numbered
// as strace counts the calls of its kind (in each thread apart): each line of
// the trace starts with the thread's id and the call's name; a call cut short
// by another thread's shows again as "resumed" (not counted twice). The staged
// files are written and synced through the descriptors that made them, which
// strace names as unnamed files of the folder ("#inode (deleted)"); the
// making of their names (a link of the descriptor, which falls back to a
// plain create) is not a step on the pair.
struct TracedCall {
    std::string call;
    int when;
    std::string line;  // as strace printed it
};

// alsoOn: more names whose calls count (the source's, say).
std::vector<TracedCall> CallsOnThePair(const std::string& trace, const fs::path& folder,
                                       const std::vector<std::string>& alsoOn = {}) {
    const std::string here = fs::canonical(folder).string();
    std::vector<TracedCall> calls;
    qclitest::TracedCallCounter counter;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::string call;
        int when = 0;
        if (!counter.Count(line, call, when)) continue;
        if (line.find("/proc/self/fd/") != std::string::npos) continue;
        const bool namesThePair = line.find("x.cue") != std::string::npos || line.find("x.bin") != std::string::npos ||
                                  line.find("x.new.bin") != std::string::npos;
        const bool stagedFile = line.find("<" + here + "/#") != std::string::npos;
        const bool folderSync = call == "fsync" && line.find("<" + here + ">)") != std::string::npos;
        const bool alsoNamed = std::any_of(alsoOn.begin(), alsoOn.end(), [&](const std::string& name) {
            return line.find("<" + here + "/" + name + ">") != std::string::npos;
        });
        if (namesThePair || stagedFile || folderSync || alsoNamed) calls.push_back({call, when, line});
    }
    return calls;
}

// The old pair of a PairOverPair, made once by qcli and put back before each
// trial; and the repair of what a trial left, tried once for each state of
// the targets (their names, links and bytes), as the same files repair the
// same.
class OldPairKept {
public:
    explicit OldPairKept(PairOverPair& pair) : pair_(pair) {
        pair_.MakeOldPair();
        for (const char* name : {"x.cue", "x.bin"}) files_[name] = ReadFileBytes(pair_.dir / name);
        binPerms_ = fs::status(pair_.dir / "x.bin").permissions();
    }

    void PutBack() {
        pair_.ClearTargets();
        for (const auto& [name, bytes] : files_) WriteFileBytes(pair_.dir / name, bytes);
        fs::permissions(pair_.dir / "x.bin", binPerms_);
    }

    void ExpectRepaired() {
        std::string state;
        for (const std::string& name : pair_.Targets()) {
            const fs::path file = pair_.dir / name;
            const bool link = fs::is_symlink(file);
            const auto bytes = link ? std::vector<uint8_t>{} : ReadFileBytes(file);
            state += name + (link ? " link " : " ") + std::to_string(link ? 1 : fs::hard_link_count(file)) + " " +
                     std::to_string(bytes.size()) + ":" + std::string(bytes.begin(), bytes.end()) + "\n";
        }
        if (repairedFrom_.insert(state).second) pair_.ExpectRepaired();
    }

private:
    PairOverPair& pair_;
    std::map<std::string, std::vector<uint8_t>> files_;
    fs::perms binPerms_ = fs::perms::none;
    std::set<std::string> repairedFrom_;
};

// A -conv cue over an existing pair killed at each of its renames, links and
// removals: the sheet there (read with bchunk) gives the old image or the
// new one whole, never the new BIN under the old sheet; the next conversion
// repairs the pair.
TEST(QcliConvert, AKilledConversionLeavesTheOldPairOrTheNew) {
    for (const char* tool : {"genisoimage", "bchunk", "strace"}) REQUIRE_TOOL(tool);
    PairOverPair pair;
    OldPairKept kept(pair);
    const std::string kCalls = "-e trace=renameat,linkat,unlinkat";
    const auto traced = pair.ConvertTraced("-y -o trace.txt " + kCalls);
    ASSERT_NE(traced.find("status=0"), std::string::npos) << traced;
    const std::vector<TracedCall> calls = CallsOnThePair(ReadText(pair.dir / "trace.txt"), pair.dir.path());
    fs::remove(pair.dir / "trace.txt");
    // The data renamed in, the sheet naming the spare, the target's BIN name
    // freed and linked, the sheet naming it, the spare removed.
    std::string steps;
    for (const TracedCall& c : calls) steps += c.call + " ";
    ASSERT_EQ(steps, "renameat renameat unlinkat linkat renameat unlinkat ");
    for (const TracedCall& kill : calls) {
        SCOPED_TRACE(kill.call + " " + std::to_string(kill.when));
        kept.PutBack();
        const auto killed = pair.ConvertTraced("-o /dev/null " + kCalls + " -e inject=" + kill.call +
                                               ":signal=KILL:when=" + std::to_string(kill.when));
        ASSERT_NE(killed.find("status=137"), std::string::npos) << killed;
        bool oldSheet = false;
        const auto data = pair.PairData(&oldSheet);
        EXPECT_EQ(data, oldSheet ? pair.oldIso : pair.newIso);
        kept.ExpectRepaired();
    }
}

// A -conv cue over an existing pair, and one onto a fresh name, whose every
// write, sync (of a file or of the folder after a rename), rename, link and
// removal fails in turn (a full disc for the writes, an I/O error for the
// rest): the run fails with the system's reason and leaves the old pair, the
// new pair, or (onto a fresh name) nothing; the sheet there gives the old
// image or the new one, and when it names the spare, that is the data's only
// name; no BIN that no sheet names stays; the next conversion repairs the
// pair. On a file system without second names the data take the target's
// name by a rename. A CUE source is copied on qcli's own thread, so strace,
// which counts each thread's calls apart, reaches each call of the pair
// alone; an ISO's frames are written on a thread of their own.
TEST(QcliConvert, AFailedStepFailsWithItsReasonAndLeavesOnePair) {
    for (const char* tool : {"genisoimage", "bchunk", "strace"}) REQUIRE_TOOL(tool);
    PairOverPair pair;
    OldPairKept kept(pair);
    for (const bool over : {true, false}) {
        SCOPED_TRACE(over ? "over an existing pair" : "onto a fresh name");
        const auto setUp = [&] {
            if (over) kept.PutBack();
            else pair.ClearTargets();
        };
        setUp();
        const std::string kCalls = "-e trace=pwrite64,fsync,renameat,linkat,unlinkat";
        const auto traced = pair.ConvertTraced("-y -o trace.txt " + kCalls, "new.cue");
        ASSERT_NE(traced.find("status=0"), std::string::npos) << traced;
        const std::vector<TracedCall> calls = CallsOnThePair(ReadText(pair.dir / "trace.txt"), pair.dir.path());
        fs::remove(pair.dir / "trace.txt");
        // The data and the sheets written and synced, renamed, each rename's
        // folder sync; over a pair the link too.
        std::vector<std::string> expectedCalls = {"pwrite64", "fsync", "renameat"};
        if (over) expectedCalls.insert(expectedCalls.end(), {"linkat", "unlinkat"});
        for (const std::string& call : expectedCalls)
            EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const TracedCall& c) { return c.call == call; }))
                << call;

        struct Fault {
            std::string injected;  // strace's -e inject options
            int error;             // 0: the conversion succeeds
            std::string source = "new.cue";
        };
        std::vector<Fault> faults;
        for (const TracedCall& c : calls) {
            const int error = c.call == "pwrite64" ? ENOSPC : EIO;
            faults.push_back({"-e inject=" + c.call + ":error=" + (error == ENOSPC ? "ENOSPC" : "EIO") +
                                  ":when=" + std::to_string(c.when),
                              error});
        }
        // No second names: the rename that stands in for the link, and the
        // sheet's last rename after it failing.
        if (over) {
            faults.push_back({"-e inject=linkat:error=EPERM", 0});
            faults.push_back({"-e inject=linkat:error=EPERM -e inject=renameat:error=EIO:when=3", EIO});
        }
        // The ISO's frames: a write on their thread, their sync on qcli's.
        faults.push_back({"-e inject=pwrite64:error=ENOSPC:when=1", ENOSPC, "new.iso"});
        faults.push_back({"-e inject=fsync:error=EIO:when=1", EIO, "new.iso"});

        for (const Fault& fault : faults) {
            SCOPED_TRACE(fault.injected + " " + fault.source);
            setUp();
            const auto r = pair.ConvertTraced("-o /dev/null " + kCalls + " " + fault.injected, fault.source);
            const std::set<std::string> left = pair.Targets();
            bool oldSheet = false;
            std::string named;
            const auto data = left.empty() ? std::vector<uint8_t>{} : pair.PairData(&oldSheet, &named);
            if (fault.error == 0) {
                EXPECT_NE(r.find("status=0"), std::string::npos) << r;
                EXPECT_EQ(data, pair.newIso);
                EXPECT_FALSE(oldSheet);
                EXPECT_EQ(named, "x.bin");
            } else {
                EXPECT_NE(r.find("status=1"), std::string::npos) << r;
                EXPECT_NE(r.find(std::string("(") + std::strerror(fault.error) + ")"), std::string::npos) << r;
                EXPECT_EQ(r.find(" Ok"), std::string::npos) << r;
                // Nothing where there was no pair, else one pair whole: the
                // sheet and the one BIN it names, which holds its image (a
                // removal that failed leaves the BIN it could not remove).
                if (!left.empty() || over) {
                    std::set<std::string> pairFiles = {"x.cue", named};
                    if (fault.injected.find("inject=unlinkat") != std::string::npos)
                        for (const char* bin : {"x.bin", "x.new.bin"})
                            if (left.count(bin)) pairFiles.insert(bin);
                    EXPECT_EQ(left, pairFiles) << r;
                    EXPECT_TRUE(named == "x.bin" || named == "x.new.bin") << named;
                    EXPECT_EQ(data, oldSheet ? pair.oldIso : pair.newIso);
                    EXPECT_TRUE(over || !oldSheet);
                    if (named == "x.new.bin") {
                        EXPECT_EQ(fs::hard_link_count(pair.dir / named), 1u);
                    }
                }
            }
            kept.ExpectRepaired();
        }
    }
}

// Runs each shell command, a few side by side, and gives their outputs in
// the same order: the traced conversions of a test spend most of their time
// in the tracer, one process each.
std::vector<std::string> RunSideBySide(const std::vector<std::string>& commands) {
    constexpr size_t kLanes = 4;
    std::vector<std::string> outputs(commands.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> lanes;
    for (size_t lane = 0; lane < std::min(kLanes, commands.size()); ++lane)
        lanes.emplace_back([&] {
            for (size_t k = next++; k < commands.size(); k = next++) outputs[k] = RunCommand(commands[k]).output;
        });
    for (std::thread& lane : lanes) lane.join();
    return outputs;
}

// A fault injected into one traced call of a -conv cue (strace's -e inject
// option), why that call, and the exit status it must end the run with.
struct Injection {
    TracedCall call;
    std::string why;
    std::string inject;
    int status;
};

// The traced runs of a -conv cue over the old pair and onto a fresh name,
// each in a folder of its own, run side by side.
struct TracedPairRuns {
    TracedPairRuns(const PairOverPair& model, const std::string& calls, const std::vector<std::string>& alsoOn = {})
        : over(PairOverPair::SameSourcesAs{model}), fresh(PairOverPair::SameSourcesAs{model}) {
        over.MakeOldPair();
        const auto outputs = RunSideBySide({over.TracedCommand("-y -o trace.txt " + calls),
                                            fresh.TracedCommand("-y -o trace.txt " + calls)});
        for (PairOverPair* pair : {&over, &fresh}) {
            const std::string& output = outputs[pair == &over ? 0 : 1];
            EXPECT_NE(output.find("status=0"), std::string::npos) << output;
            (pair == &over ? overCalls : freshCalls) =
                CallsOnThePair(ReadText(pair->dir / "trace.txt"), pair->dir.path(), alsoOn);
            fs::remove(pair->dir / "trace.txt");
        }
    }

    PairOverPair over, fresh;
    std::vector<TracedCall> overCalls, freshCalls;
};

// Each injection run again in a folder of its own (the old pair there, or
// nothing), side by side; the run ends with its status, and check(output)
// then looks at what it left.
void InjectSideBySide(const PairOverPair& model, const std::string& calls, const std::vector<Injection>& overRuns,
                      const std::vector<Injection>& freshRuns,
                      const std::function<void(const std::string& output)>& check) {
    std::vector<std::unique_ptr<PairOverPair>> folders;
    std::vector<std::string> commands;
    for (const bool over : {true, false})
        for (const Injection& run : over ? overRuns : freshRuns) {
            folders.push_back(std::make_unique<PairOverPair>(PairOverPair::SameSourcesAs{model}));
            if (over) folders.back()->MakeOldPair();
            commands.push_back(folders.back()->TracedCommand("-o /dev/null " + calls + " " + run.inject));
        }
    const std::vector<std::string> outputs = RunSideBySide(commands);
    size_t k = 0;
    for (const bool over : {true, false})
        for (const Injection& run : over ? overRuns : freshRuns) {
            SCOPED_TRACE(std::string(over ? "over an existing pair: " : "onto a fresh name: ") + run.why + ": " +
                         run.call.line);
            const std::string& r = outputs[k];
            EXPECT_NE(r.find("status=" + std::to_string(run.status) + "\n"), std::string::npos) << r;
            folders[k]->ExpectOnePair(over, r);
            check(r);
            ++k;
        }
}

// A -conv cue over an existing pair, and one onto a fresh name, whose looks
// (a stat) fail with an I/O error where the answer decides what the run may
// rename or remove: the looks right after the renames (what the descriptor
// holds after the BIN's, what the name holds after each: they tell whether
// another program's file took the name), every look of the sheet's commit
// between the BIN's rename and the sheet's, the looks at the pair's names in
// the held folder before the first rename, the looks by path that choose the
// BIN's name and the spare's, qcli's look at a target before it converts,
// and the source's looks at its open and at its sizing. Each run fails with
// the system's reason, never takes the failed look for another program's
// file (code 109) or ends "Ok", and leaves one pair whole, or nothing.
TEST(QcliConvert, AFailedLookFailsWithItsReasonAndLeavesOnePair) {
    for (const char* tool : {"genisoimage", "bchunk", "strace"}) REQUIRE_TOOL(tool);
    PairOverPair model;
    model.MakeOldPair();
    // strace stops qcli only at the calls it traces (--seccomp-bpf), which
    // halves the time of each run.
    const std::string kCalls = "--seccomp-bpf -e trace=renameat,newfstatat";
    const TracedPairRuns traced(model, kCalls, {"new.iso"});

    // The looks of one traced run that matter, in the order they ran.
    const auto pick = [](const PairOverPair& pair, const std::vector<TracedCall>& calls, bool over) {
        const std::string here = fs::canonical(pair.dir.path()).string();
        const auto has = [](const TracedCall& c, const std::string& part) {
            return c.line.find(part) != std::string::npos;
        };
        const auto inHeldFolder = [&](const TracedCall& c, const std::string& name) {
            return has(c, "<" + here + ">, \"" + name + "\"") && !has(c, "AT_FDCWD");
        };
        const auto byPath = [&](const TracedCall& c, const std::string& name, const std::string& flags) {
            return has(c, "AT_FDCWD<" + here + ">, \"" + name + "\"") && has(c, ", " + flags + ") = ");
        };
        std::vector<size_t> renames;
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].call == "renameat") renames.push_back(i);
        EXPECT_EQ(renames.size(), over ? 3u : 2u);
        if (renames.size() < 2) return std::vector<Injection>{};
        std::map<size_t, std::string> chosen;
        const auto choose = [&](size_t i, const std::string& why) {
            if (i < calls.size() && calls[i].call == "newfstatat") chosen.emplace(i, why);
        };
        // The descriptor's and the name's look after the BIN's rename, the
        // name's after every other.
        choose(renames[0] + 1, "the descriptor's look after the BIN's rename");
        for (size_t r : renames) choose(r + 2, "the name's look after a rename");
        // The sheet's commit between the two renames: its temporary name,
        // its descriptor, the mode it takes over.
        for (size_t i = renames[0] + 3; i < renames[1]; ++i) choose(i, "the sheet's commit");
        // Before the first rename.
        std::map<std::string, size_t> lastByPath;
        for (size_t i = 0; i < renames[0]; ++i) {
            const TracedCall& c = calls[i];
            if (c.call != "newfstatat") continue;
            for (const char* name : {"x.bin", "x.new.bin", "x.cue"})
                if (inHeldFolder(c, name)) choose(i, std::string("the held folder's look at ") + name);
            for (const char* name : {"x.bin", "x.new.bin"})
                if (byPath(c, name, "AT_SYMLINK_NOFOLLOW")) lastByPath[name] = i;
        }
        if (over) {
            for (const auto& [name, i] : lastByPath) choose(i, "the look that chooses a name: " + name);
            EXPECT_EQ(lastByPath.size(), 2u);
        } else {
            // qcli's look at the spare's name before it converts (nothing
            // is there unless the look says so), and the source's looks: the
            // last before that one opens it (the image probes before it may
            // try another kind), the last before the renames sizes it.
            const std::string source = "<" + here + "/new.iso>, \"\"";
            size_t target = calls.size(), open = calls.size(), sizing = calls.size();
            for (size_t i = 0; i < renames[0]; ++i) {
                if (target == calls.size() && byPath(calls[i], "x.new.bin", "0")) target = i;
                if (!has(calls[i], source)) continue;
                if (target == calls.size()) open = i;
                sizing = i;
            }
            choose(target, "qcli's look at a target before converting");
            choose(open, "the source's look at its open");
            choose(sizing, "the source's look at its sizing");
            EXPECT_LT(target, calls.size());
            EXPECT_LT(open, sizing);
        }
        std::vector<Injection> runs;
        for (const auto& [i, why] : chosen)
            runs.push_back({calls[i], why, "-e inject=newfstatat:error=EIO:when=" + std::to_string(calls[i].when), 1});
        return runs;
    };
    const std::vector<Injection> overRuns = pick(traced.over, traced.overCalls, true);
    const std::vector<Injection> freshRuns = pick(traced.fresh, traced.freshCalls, false);
    // Over the pair: 4 after the renames, 3 of the sheet's commit, 2 in the
    // held folder, 2 by path; onto a fresh name: 3, 3, 1 and 3 before.
    EXPECT_EQ(overRuns.size(), 11u);
    EXPECT_EQ(freshRuns.size(), 10u);

    InjectSideBySide(model, kCalls, overRuns, freshRuns, [](const std::string& r) {
        EXPECT_NE(r.find(std::string("(") + std::strerror(EIO) + ")"), std::string::npos) << r;
        EXPECT_EQ(r.find("Another program"), std::string::npos) << r;
        EXPECT_EQ(r.find(" Ok"), std::string::npos) << r;
    });
}

// A stop signal (SIGINT, SIGTERM, SIGHUP in turn) at the data's sync before
// anything is renamed, at each step from the BIN's rename to the sheet's
// last rename, and at the last step of the run, over an existing pair and
// onto a fresh name: the run ends by the signal and leaves nothing, the old
// pair or the new pair, never a BIN beside a sheet that does not name it.
TEST(QcliConvert, AStopSignalAtAnyStepLeavesOnePairOrNothing) {
    for (const char* tool : {"genisoimage", "bchunk", "strace"}) REQUIRE_TOOL(tool);
    PairOverPair model;
    model.MakeOldPair();
    // (strace sends no signal it injects under --seccomp-bpf.)
    const std::string kCalls = "-e trace=fsync,renameat,linkat,unlinkat";
    const TracedPairRuns traced(model, kCalls);
    const struct {
        const char* name;
        int number;
    } kSignals[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};
    size_t sent = 0;
    const auto pick = [&](const std::vector<TracedCall>& calls, bool over) {
        std::vector<Injection> runs;
        const auto add = [&](const TracedCall& c, const std::string& why) {
            const auto& signal = kSignals[sent++ % std::size(kSignals)];
            runs.push_back({c, std::string(signal.name) + " at " + why,
                            "-e inject=" + c.call + ":signal=" + signal.name + ":when=" + std::to_string(c.when),
                            128 + signal.number});
        };
        size_t first = calls.size(), last = 0;
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].call == "renameat") {
                first = std::min(first, i);
                last = i;
            }
        EXPECT_LT(first, calls.size());
        if (first >= calls.size()) return runs;
        EXPECT_EQ(calls.front().call, "fsync");
        add(calls.front(), "the data's sync");
        for (size_t i = first; i <= last; ++i) add(calls[i], "the switch");
        add(calls.back(), "the last step");
        // Over the pair: the data's rename, the sheet naming the spare, the
        // old BIN removed and the target's name linked, the sheet naming it.
        std::string steps;
        for (size_t i = first; i <= last; ++i)
            if (calls[i].call != "fsync") steps += calls[i].call + " ";
        EXPECT_EQ(steps, over ? "renameat renameat unlinkat linkat renameat " : "renameat renameat ");
        return runs;
    };
    const std::vector<Injection> overRuns = pick(traced.overCalls, true);
    const std::vector<Injection> freshRuns = pick(traced.freshCalls, false);
    InjectSideBySide(model, kCalls, overRuns, freshRuns, [](const std::string&) {});
}

namespace {

// The signals pending for the whole process (not yet taken by a thread), as
// /proc tells them; all ones when it cannot be read.
uint64_t ProcessPendingSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("ShdPnd:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return ~uint64_t{0};
}

// The last name a traced call's line quotes: the name a rename or link
// gives, or the one a removal takes ("x.bin" of `unlinkat(9</d>, "x.bin", 0)`).
std::string LastQuotedName(const std::string& line) {
    const size_t close = line.rfind('"');
    const size_t open = close == std::string::npos || close == 0 ? std::string::npos : line.rfind('"', close - 1);
    return open == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
}

// Polls done every 10 ms for up to a minute; false when it never held.
bool WaitFor(const std::function<bool()>& done) {
    for (int tries = 0; tries < 6000; ++tries) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

// Two stop signals sent from outside (as a user presses Ctrl+C twice) while
// a -conv cue over an existing pair, and one onto a fresh name, is held by
// strace just before and just after each step of its switch: the first waits
// for the switch, the second ends the run at once, and the run leaves
// nothing, the old pair or the new pair, never a BIN that no sheet names nor
// one beside a whole pair (bchunk reads what the sheet there names). The
// runs go side by side, each in a folder of its own.
TEST(QcliConvert, ASecondStopSignalAtAnyStepOfTheSwitchLeavesOnePairOrNothing) {
    for (const char* tool : {"genisoimage", "bchunk", "strace"}) REQUIRE_TOOL(tool);
    PairOverPair model;
    model.MakeOldPair();
    const std::string kCalls = "-e trace=renameat,linkat,unlinkat";
    const TracedPairRuns traced(model, kCalls);
    ASSERT_GE(traced.overCalls.size(), 2u);
    ASSERT_GE(traced.freshCalls.size(), 2u);
    struct Run {
        bool over;
        size_t step;  // the held call's place among the calls on the pair
        const char* delay;
        int signo;
    };
    const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    std::vector<Run> runs;
    for (const bool over : {true, false})
        for (size_t step = 0; step < (over ? traced.overCalls : traced.freshCalls).size(); ++step)
            for (const char* delay : {"delay_enter", "delay_exit"})
                runs.push_back({over, step, delay, kSignals[runs.size() % std::size(kSignals)]});

    // Their folders, made here: a twin takes the next number of its model's.
    std::vector<std::unique_ptr<PairOverPair>> folders;
    for (const Run& r : runs) {
        folders.push_back(std::make_unique<PairOverPair>(PairOverPair::SameSourcesAs{model}));
        if (r.over) folders.back()->MakeOldPair();
    }

    const auto once = [&](const Run& r, PairOverPair& pair) {
        const TracedCall& c = (r.over ? traced.overCalls : traced.freshCalls)[r.step];
        SCOPED_TRACE(std::string(r.over ? "over an existing pair: " : "onto a fresh name: ") + strsignal(r.signo) +
                     " twice at " + r.delay + " of " + c.line);
        // The held call waits long enough for both signals on most busy
        // machines (strace lets the run end only once that time is over);
        // where they land later, at a step after it, the run must leave one
        // pair or nothing all the same, as a user's two presses may.
        const std::string command =
            "timeout -s KILL 120 sh -c " +
            ShellQuote(pair.TracedCommand("-y -o trace.txt " + kCalls + " -e inject=" + c.call + ":" + r.delay +
                                          "=15000000:when=" + std::to_string(c.when)));
        std::string output;
        std::thread run([&] { output = RunCommand(command).output; });
        // The held call is the step-th call on the pair the trace shows, the
        // same call on the same name as in the run it was picked from; the
        // first line's thread is qcli's own.
        pid_t qcli = 0;
        const bool held = WaitFor([&] {
            const std::string trace = ReadText(pair.dir / "trace.txt");
            const auto live = CallsOnThePair(trace, pair.dir.path());
            qcli = static_cast<pid_t>(std::atoi(trace.c_str()));
            return qcli > 0 && live.size() > r.step && live[r.step].call == c.call &&
                   LastQuotedName(live[r.step].line) == LastQuotedName(c.line);
        });
        EXPECT_TRUE(held) << ReadText(pair.dir / "trace.txt");
        if (held) {
            ::kill(qcli, r.signo);
            // Taken by a thread before the second goes, else the two would
            // be one.
            EXPECT_TRUE(WaitFor([&] { return (ProcessPendingSignals(qcli) & (1ull << (r.signo - 1))) == 0; }));
            ::kill(qcli, r.signo);
        }
        run.join();
        EXPECT_NE(output.find("status=" + std::to_string(128 + r.signo) + "\n"), std::string::npos) << output;
        fs::remove(pair.dir / "trace.txt");
        pair.ExpectOnePair(r.over, output);
    };
    constexpr size_t kLanes = 4;
    std::atomic<size_t> next{0};
    std::vector<std::thread> lanes;
    for (size_t lane = 0; lane < kLanes; ++lane)
        lanes.emplace_back([&] {
            for (size_t k = next++; k < runs.size(); k = next++) once(runs[k], *folders[k]);
        });
    for (std::thread& lane : lanes) lane.join();
}

// A pair whose BIN and sheet were made read-only or private: the new pair
// keeps those permission bits, as every other output does.
TEST(QcliConvert, ANewPairKeepsTheOldPairsPermissionBits) {
    for (const char* tool : {"genisoimage", "bchunk", "stat"}) REQUIRE_TOOL(tool);
    PairOverPair pair;
    pair.MakeOldPair();
    ASSERT_EQ(::chmod((pair.dir / "x.bin").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((pair.dir / "x.cue").c_str(), 0640), 0);
    const auto r = RunQcli(pair.dir.path(), "x.cue -conv cue new.iso");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(qclitest::InFolder(pair.dir.path(), "stat -c '%n %a' x.bin x.cue"), "x.bin 444\nx.cue 640\n");
    bool oldSheet = false;
    EXPECT_EQ(pair.PairData(&oldSheet), pair.newIso);
    EXPECT_EQ(pair.Targets(), (std::set<std::string>{"x.cue", "x.bin"}));
}

}  // namespace

namespace {

// A link under the spare BIN name, which the new data take while the sheet
// there names the old BIN: the refusal names it and says what to do, and
// neither the old pair nor what the link leads to changes.
TEST(QcliConvert, ALinkAtTheSpareBinNameIsNamedAndLeftAlone) {
    for (const char* tool : {"genisoimage", "bchunk"}) REQUIRE_TOOL(tool);
    PairOverPair pair;
    pair.MakeOldPair();
    WriteTextFile(pair.dir / "victim", "not the pair's\n");
    fs::create_symlink(pair.dir / "victim", pair.dir / "x.new.bin");
    const auto r = RunQcli(pair.dir.path(), "x.cue -conv cue new.iso");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(qclitest::Contains(r.output, "'x.new.bin': The new BIN is written under this spare name first"))
        << r.output;
    EXPECT_TRUE(qclitest::Contains(r.output, "remove or rename it, or choose another name")) << r.output;
    EXPECT_TRUE(fs::is_symlink(pair.dir / "x.new.bin"));
    EXPECT_EQ(ReadText(pair.dir / "victim"), "not the pair's\n");
    bool oldSheet = false;
    EXPECT_EQ(pair.PairData(&oldSheet), pair.oldIso);
    EXPECT_TRUE(oldSheet);
}

}  // namespace
