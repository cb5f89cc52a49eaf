// qcli -conv of sources whose names or sheets say something other than what
// the files hold: images named for another layout, sheets found whatever the
// case of their names, WAVE files, a pregap the BIN holds before track 1, and
// the sheets and descriptors no conversion can follow faithfully, which are
// refused with what they are and leave nothing. Outputs are read by bchunk,
// nrg2iso, iat, isoinfo, cd-info and sox.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/qcli/convert_fixtures.h"
#include "tests/qcli/qcli_run.h"
#include "tests/support/cd_images.h"

namespace fs = std::filesystem;
using convertfixtures::AudioBytes;
using convertfixtures::BchunkIso;
using convertfixtures::CueMsf;
using convertfixtures::MakeIso;
using convertfixtures::Q;
using convertfixtures::ReadText;
using convertfixtures::StartsWith;
using qclitest::Contains;
using qclitest::RunQcli;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;
using testsupport::WriteTextFile;

namespace {

constexpr uint32_t kPregapSectors = 150;
// The A2 (lead-out) block of a one-session descriptor that MdsBytes writes:
// the header, one session block, then the A0 and A1 blocks before it.
constexpr size_t kMdsLeadOutBlock = 88 + 24 + 2 * 80;
constexpr size_t kMdsSpareByte = kMdsLeadOutBlock + 8;  // between AFRAME and PMIN
constexpr size_t kMdsLeadOutMinute = kMdsLeadOutBlock + 9;

std::string OneTrackSheet(const std::string& file, const std::string& type, const std::string& track) {
    return "FILE \"" + file + "\" " + type + "\n  TRACK 01 " + track + "\n    INDEX 01 00:00:00\n";
}

// What isoinfo lists of an ISO's files.
std::string IsoFiles(const fs::path& iso) { return RunCommand("isoinfo -R -f -i " + Q(iso) + " 2>&1").output; }

}  // namespace

// An ISO named .bin and raw Mode 1 sectors named .iso are read as their open
// reads them (the generic reader, where the reader of the name finds no tree
// behind the first descriptor): every output gives the source ISO back
// through its peer reader.
TEST(QcliConvertSheets, ImagesNamedForAnotherLayoutConvertAsTheyRead) {
    for (const char* tool : {"genisoimage", "bchunk", "nrg2iso", "iat", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const auto iso = MakeIso(dir.path(), "genisoimage");
    WriteFileBytes(dir / "plain.bin", iso);
    WriteFileBytes(dir / "raw.iso", cdimages::Frame(iso, 1));
    for (const char* source : {"plain.bin", "raw.iso"}) {
        SCOPED_TRACE(source);
        auto r = RunQcli(dir.path(), std::string("out.iso -conv iso ") + source);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(ReadFileBytes(dir / "out.iso"), iso);
        r = RunQcli(dir.path(), std::string("out.cue -conv cue ") + source);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(BchunkIso(dir / "out.bin", dir / "out.cue", dir / "bc"), iso);
        r = RunQcli(dir.path(), std::string("out.nrg -conv nrg ") + source);
        ASSERT_EQ(r.status, 0) << r.output;
        // Raw sectors stay raw in the NRG, which nrg2iso does not read; iat does.
        const std::string nrgReader = std::string(source) == "raw.iso" ? "iat " : "nrg2iso ";
        ASSERT_EQ(RunCommand(nrgReader + Q(dir / "out.nrg") + " " + Q(dir / "n.iso") + " >/dev/null 2>&1").status, 0);
        EXPECT_TRUE(StartsWith(ReadFileBytes(dir / "n.iso"), iso));
        for (const char* read : {"out.iso", "bc01.iso", "n.iso"})
            EXPECT_TRUE(Contains(IsoFiles(dir / read), "/sub/a.dat")) << read;
    }
}

// A BIN's sheet is found whatever the case of either name, so its audio
// track stays audio; so are the data files of CCD and MDS descriptors.
TEST(QcliConvertSheets, CompanionsFoundWhateverTheirCase) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    const auto iso = MakeIso(dir.path(), "xorriso");
    const auto sectors = static_cast<uint32_t>(iso.size() / 2048);
    auto bin = cdimages::Frame(iso, 1);
    const auto audio = AudioBytes(200);
    bin.insert(bin.end(), audio.begin(), audio.end());
    const std::pair<const char*, const char*> pairs[] = {{"GAME.BIN", "GAME.CUE"}, {"disc.bin", "Disc.Cue"}};
    for (const auto& [data, sheet] : pairs) {
        SCOPED_TRACE(data);
        WriteFileBytes(dir / data, bin);
        WriteTextFile(dir / sheet, std::string("FILE \"") + data + "\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                   "  TRACK 02 AUDIO\n    INDEX 01 " + CueMsf(sectors) + "\n");
        const auto r = RunQcli(dir.path(), std::string("o.cue -conv cue ") + data);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(ReadFileBytes(dir / "o.bin"), bin);
        EXPECT_TRUE(Contains(ReadText(dir / "o.cue"), "TRACK 02 AUDIO\r\n     INDEX 01 " + CueMsf(sectors)))
            << ReadText(dir / "o.cue");
    }
    const std::vector<cdimages::Track> one = {{1, true, 1, 0, sectors, 0}};
    WriteFileBytes(dir / "CLONE.IMG", cdimages::Frame(iso, 1));
    WriteTextFile(dir / "CLONE.CCD", cdimages::CcdText(one));
    WriteFileBytes(dir / "Disc.Mdf", cdimages::Frame(iso, 1));
    WriteFileBytes(dir / "DISC.MDS", cdimages::MdsBytes(one, {2352}, {0}, "*.mdf"));
    for (const char* descriptor : {"CLONE.CCD", "DISC.MDS"}) {
        SCOPED_TRACE(descriptor);
        const auto r = RunQcli(dir.path(), std::string("o.iso -conv iso ") + descriptor);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(ReadFileBytes(dir / "o.iso"), iso);
    }
}

// A WAVE file of CD audio gives its data chunk's samples (as sox reads them)
// to every output, and none of its header.
TEST(QcliConvertSheets, WaveSheetGivesItsSamples) {
    for (const char* tool : {"sox", "cd-info"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    // Two seconds: 150 whole sectors.
    ASSERT_EQ(RunCommand("cd " + Q(dir.path()) +
                         " && sox -n -r 44100 -b 16 -c 2 -e signed song.wav synth 2 sine 440 && "
                         "sox song.wav -t raw song.pcm 2>&1")
                  .status,
              0);
    const auto samples = ReadFileBytes(dir / "song.pcm");
    ASSERT_EQ(samples.size(), kPregapSectors * convertfixtures::kRawSector);
    // The same file with a chunk of odd size (and its pad byte) before the
    // samples, as tagging programs add.
    auto tagged = ReadFileBytes(dir / "song.wav");
    const char kData[] = "data";
    const auto data = std::search(tagged.begin(), tagged.end(), kData, kData + 4);
    ASSERT_NE(data, tagged.end());
    const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 5, 0, 0, 0, 'I', 'N', 'F', 'O', '!', 0};
    tagged.insert(data, list.begin(), list.end());
    WriteFileBytes(dir / "tagged.wav", tagged);
    for (const char* wave : {"song.wav", "tagged.wav"}) {
        SCOPED_TRACE(wave);
        WriteTextFile(dir / "w.cue", OneTrackSheet(wave, "WAVE", "AUDIO"));
        auto r = RunQcli(dir.path(), "o.cue -conv cue w.cue");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(ReadFileBytes(dir / "o.bin"), samples);
        r = RunQcli(dir.path(), "o.nrg -conv nrg w.cue");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string info = RunCommand("cd-info --no-device-info --nrg-file " + Q(dir / "o.nrg") + " 2>&1").output;
        EXPECT_TRUE(Contains(info, "1: 00:02:00  000000 audio")) << info;
        EXPECT_TRUE(Contains(info, "000150 leadout")) << info;
    }
}

// A BIN that holds track 1's pregap (150 sectors before its INDEX 01):
// the NRG keeps them as that pregap, before block 0, so readers find the
// volume at block 0; the sheet copy keeps its indexes.
TEST(QcliConvertSheets, PregapHeldBeforeTrackOneComesThrough) {
    for (const char* tool : {"xorriso", "iat", "bchunk", "isoinfo"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const auto iso = MakeIso(dir.path(), "xorriso");
    std::vector<uint8_t> bin(kPregapSectors * convertfixtures::kRawSector, 0);
    const auto data = cdimages::Frame(iso, 1);
    bin.insert(bin.end(), data.begin(), data.end());
    WriteFileBytes(dir / "p.bin", bin);
    WriteTextFile(dir / "p.cue", "FILE \"p.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 00 00:00:00\n"
                                 "    INDEX 01 00:02:00\n");
    auto r = RunQcli(dir.path(), "o.nrg -conv nrg p.cue");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(RunCommand("iat " + Q(dir / "o.nrg") + " " + Q(dir / "iat.iso") + " >/dev/null 2>&1").status, 0);
    EXPECT_EQ(ReadFileBytes(dir / "iat.iso"), iso);
    r = RunQcli(dir.path(), "back.iso -conv iso o.nrg");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFileBytes(dir / "back.iso"), iso);
    EXPECT_TRUE(Contains(IsoFiles(dir / "back.iso"), "/sub/a.dat"));

    r = RunQcli(dir.path(), "o.cue -conv cue p.cue");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFileBytes(dir / "o.bin"), bin);
    EXPECT_EQ(BchunkIso(dir / "o.bin", dir / "o.cue", dir / "bc"), iso);
}

// Raw images whose sheet is lost: each sector converts in the mode its own
// sync and header give, and the system area as the file holds it. A Mac/PC
// hybrid gives an ISO that hfsutils mounts and lists; a mixed-mode BIN (data,
// a gap, audio) and a Mode 2 BIN give a BIN equal to the source with a sheet
// bchunk reads back to the source's volume and audio; an NRG of the
// hybrid's raw sectors under another name reads back through nrg2iso.
TEST(QcliConvertSheets, RawSectorsWithoutSheetConvertInTheirOwnModes) {
    for (const char* tool : {"genisoimage", "bchunk", "hmount", "hls", "iat"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    fs::create_directories(dir / "tree");
    WriteTextFile(dir / "tree/readme.txt", "converted\n");
    ASSERT_EQ(RunCommand("genisoimage -quiet -hfs -R -J -o " + Q(dir / "h.iso") + " " + Q(dir / "tree") + " 2>&1").status, 0);
    const auto hybrid = ReadFileBytes(dir / "h.iso");
    ASSERT_FALSE(std::all_of(hybrid.begin(), hybrid.begin() + 32768, [](uint8_t b) { return b == 0; }));
    WriteFileBytes(dir / "h.bin", cdimages::Frame(hybrid, 1));
    WriteFileBytes(dir / "h.img", cdimages::Frame(hybrid, 1));
    const auto iso = MakeIso(dir.path(), "genisoimage");
    auto mixed = cdimages::Frame(iso, 1);
    const size_t dataBytes = mixed.size();
    mixed.resize(mixed.size() + kPregapSectors * convertfixtures::kRawSector, 0);
    const auto audio = AudioBytes(120);
    mixed.insert(mixed.end(), audio.begin(), audio.end());
    WriteFileBytes(dir / "m.bin", mixed);
    const auto mode2 = cdimages::Frame(iso, 2);
    WriteFileBytes(dir / "x.bin", mode2);

    const std::string env = "HOME=" + Q(dir.path()) + " ";
    for (const char* source : {"h.bin", "h.img"}) {
        SCOPED_TRACE(source);
        auto r = RunQcli(dir.path(), std::string("o.iso -conv iso ") + source);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(ReadFileBytes(dir / "o.iso"), hybrid);
        const auto listed = RunCommand("cd " + Q(dir.path()) + " && " + env + "hmount o.iso >/dev/null && " + env +
                                       "hls; " + env + "humount");
        EXPECT_TRUE(Contains(listed.output, "readme.txt")) << listed.output;
        r = RunQcli(dir.path(), std::string("o.nrg -conv nrg ") + source);
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_EQ(RunCommand("iat " + Q(dir / "o.nrg") + " " + Q(dir / "iat.iso") + " >/dev/null 2>&1").status, 0);
        EXPECT_EQ(ReadFileBytes(dir / "iat.iso"), hybrid);
        fs::remove(dir / "o.iso"), fs::remove(dir / "o.nrg");
    }
    struct Row {
        const char* source;
        std::vector<uint8_t> bytes;
        const char* trackOne;
        bool audio;
    };
    for (const Row& row : {Row{"h.bin", ReadFileBytes(dir / "h.bin"), "MODE1/2352", false},
                           Row{"m.bin", mixed, "MODE1/2352", true}, Row{"x.bin", mode2, "MODE2/2352", false}}) {
        SCOPED_TRACE(row.source);
        const auto r = RunQcli(dir.path(), std::string("o.cue -conv cue ") + row.source);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(ReadFileBytes(dir / "o.bin"), row.bytes);
        const std::string sheet = ReadText(dir / "o.cue");
        EXPECT_TRUE(Contains(sheet, std::string("TRACK 01 ") + row.trackOne)) << sheet;
        EXPECT_EQ(Contains(sheet, "TRACK 02 AUDIO"), row.audio) << sheet;
        if (row.audio) {
            fs::create_directories(dir / "bc");
            EXPECT_EQ(BchunkIso(dir / "o.bin", dir / "o.cue", dir / "bc/t"), iso);
            EXPECT_EQ(ReadFileBytes(dir / "bc/t02.cdr"), std::vector<uint8_t>(mixed.begin() + long(dataBytes), mixed.end()));
        }
        fs::remove(dir / "o.bin"), fs::remove(dir / "o.cue");
    }
    // The mixed-mode BIN as a plain image is its data track alone.
    const auto r = RunQcli(dir.path(), "m.iso -conv iso m.bin");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFileBytes(dir / "m.iso"), iso);
}

// A hidden first track (audio before track 1's INDEX 01, which an NRG keeps
// as that track's pregap) comes back from the NRG as INDEX 00 of the sheet,
// of its own length: two seconds, and one (the NRG then starts the track's
// pregap a second into the disc's first two).
TEST(QcliConvertSheets, HiddenFirstTrackSurvivesTheRoundTrip) {
    REQUIRE_TOOL("cd-info");
    for (const uint32_t hidden : {kPregapSectors, uint32_t{75}}) {
        SCOPED_TRACE(hidden);
        ScratchDir dir;
        auto bin = AudioBytes(hidden + 200);
        WriteFileBytes(dir / "a.bin", bin);
        WriteTextFile(dir / "a.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 " +
                                         CueMsf(hidden) + "\n");
        auto r = RunQcli(dir.path(), "o.nrg -conv nrg a.cue");
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string info = RunCommand("cd-info --no-device-info --nrg-file " + Q(dir / "o.nrg") + " 2>&1").output;
        EXPECT_TRUE(Contains(info, "1: 00:02:00  000000 audio")) << info;
        r = RunQcli(dir.path(), "b.cue -conv cue o.nrg");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(ReadFileBytes(dir / "b.bin") == bin);
        const std::string sheet = ReadText(dir / "b.cue");
        EXPECT_TRUE(Contains(sheet, "INDEX 00 00:00:00")) << sheet;
        EXPECT_TRUE(Contains(sheet, "INDEX 01 " + CueMsf(hidden))) << sheet;
        EXPECT_FALSE(Contains(sheet, "PREGAP")) << sheet;
    }
}

// Sheets and descriptors that no conversion can follow faithfully: each
// output format is refused with the message that names the cause, exit 1,
// and nothing is left behind.
TEST(QcliConvertSheets, UnfaithfulSourcesAreRefusedForWhatTheyAre) {
    for (const char* tool : {"xorriso", "sox"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    const auto iso = MakeIso(dir.path(), "xorriso");
    const auto sectors = static_cast<uint32_t>(iso.size() / 2048);
    const auto raw = cdimages::Frame(iso, 1);
    WriteFileBytes(dir / "d.bin", raw);
    WriteFileBytes(dir / "t2.bin", AudioBytes(100));
    WriteTextFile(dir / "two.cue", OneTrackSheet("d.bin", "BINARY", "MODE1/2352") +
                                       "FILE \"t2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    WriteTextFile(dir / "past.cue", OneTrackSheet("d.bin", "BINARY", "MODE1/2352") + "  TRACK 02 AUDIO\n    INDEX 01 " +
                                        CueMsf(sectors + 100) + "\n");
    ASSERT_EQ(RunCommand("cd " + Q(dir.path()) + " && sox -n -r 44100 -b 16 -c 1 -e signed mono.wav synth 1 sine 440 && "
                         "sox -n -r 48000 -b 16 -c 2 -e signed dat.wav synth 1 sine 440 2>&1")
                  .status,
              0);
    WriteTextFile(dir / "mono.cue", OneTrackSheet("mono.wav", "WAVE", "AUDIO"));
    WriteTextFile(dir / "dat.cue", OneTrackSheet("dat.wav", "WAVE", "AUDIO"));
    // A format chunk whose size runs past the end of the file.
    std::vector<uint8_t> junk = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 0xF0, 0xFF, 0xFF, 0xFF};
    junk.resize(4096, 0);
    WriteFileBytes(dir / "junk.wav", junk);
    WriteTextFile(dir / "junk.cue", OneTrackSheet("junk.wav", "WAVE", "AUDIO"));
    WriteFileBytes(dir / "be.raw", AudioBytes(100));
    WriteTextFile(dir / "be.cue", OneTrackSheet("be.raw", "MOTOROLA", "AUDIO"));
    std::vector<uint8_t> held(kPregapSectors * convertfixtures::kRawSector, 0);
    held.insert(held.end(), raw.begin(), raw.end());
    WriteFileBytes(dir / "p.bin", held);
    WriteTextFile(dir / "p.cue", "FILE \"p.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 00 00:00:00\n"
                                 "    INDEX 01 00:02:00\n");
    // One data track, its lead-out at 10:00:00; and the byte between AFRAME
    // and PMIN of that lead-out set, which would count 256 minutes.
    WriteFileBytes(dir / "m.mdf", raw);
    const auto mds = cdimages::MdsBytes({{1, true, 1, 0, sectors, 0}}, {2352}, {0}, "*.mdf");
    auto far = mds;
    far[kMdsLeadOutMinute] = 10, far[kMdsLeadOutMinute + 1] = 0, far[kMdsLeadOutMinute + 2] = 0;
    WriteFileBytes(dir / "far.mds", far);
    auto spare = mds;
    spare[kMdsSpareByte] = 1;
    WriteFileBytes(dir / "spare.mds", spare);
    fs::copy_file(dir / "m.mdf", dir / "far.mdf");
    fs::copy_file(dir / "m.mdf", dir / "spare.mdf");
    // Two tracks, the second's pregap reaching back past the disc's start.
    auto audio = raw;
    const auto tone = AudioBytes(40);
    audio.insert(audio.end(), tone.begin(), tone.end());
    WriteFileBytes(dir / "back.mdf", audio);
    WriteFileBytes(dir / "back.mds", cdimages::MdsBytes({{1, true, 1, 0, sectors, 0}, {1, false, 0, sectors, 40, sectors + 151}},
                                                        {2352, 2352}, {0, uint64_t{sectors} * 2352}, "*.mdf"));
    // A BIN without sheet whose Mode 1 data track is followed by Mode 2 sectors.
    auto twoModes = raw;
    const auto second = cdimages::Frame(std::vector<uint8_t>(20 * 2048, 0x11), 2, sectors);
    twoModes.insert(twoModes.end(), second.begin(), second.end());
    WriteFileBytes(dir / "modes.bin", twoModes);

    const std::string kMany = "names more than one data file";
    const std::string kPast = "starts past the end of its data file";
    const std::string kWave = "WAVE file is not CD audio";
    const std::string kKind = "big-endian samples (MOTOROLA)";
    const std::string kPregap = "holds a pregap before its first track's INDEX 01";
    const std::string kLeadOut = "lead-out) past the end of its last track";
    const std::string kNotImage = "Can't find the file or file isn't CD image file!";
    const std::string kModes = "do not tell its tracks apart";
    struct Row {
        const char* source;
        std::vector<const char*> formats;
        std::string message;
    };
    const std::vector<const char*> all = {"iso", "cue", "nrg"};
    const Row rows[] = {
        {"two.cue", all, kMany},         {"past.cue", all, kPast},   {"mono.cue", all, kWave},
        {"dat.cue", all, kWave},         {"junk.cue", all, kWave},   {"be.cue", all, kKind},
        {"p.cue", {"iso"}, kPregap},     {"far.mds", all, kLeadOut}, {"far.mdf", all, kLeadOut},
        {"spare.mds", all, kNotImage},   {"back.mds", all, kNotImage}, {"modes.bin", all, kModes},
    };
    for (const Row& row : rows) {
        for (const char* format : row.formats) {
            const std::string args = std::string("out.") + format + " -conv " + format + " " + row.source;
            SCOPED_TRACE(args);
            const std::set<std::string> before = qclitest::NamesBesideQcli(dir.path());
            const auto r = RunQcli(dir.path(), args);
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_TRUE(Contains(r.output, row.message)) << r.output;
            EXPECT_FALSE(Contains(r.output, "Ok")) << r.output;
            EXPECT_EQ(qclitest::NamesBesideQcli(dir.path()), before);
        }
    }
}
