// CUE sheets over BIN files framed here from xorriso images, each fixture
// first read back by bchunk, cd-info or cdrdao; the sheet rules and hostile
// sheets as a table of cases.
#include "containers/cue_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

#include "byteio/engine_error.h"
#include "containers/descriptor_text.h"
#include "containers/image_factory.h"
#include "tests/containers/image_fixtures.h"
#include "tests/containers/track_test_support.h"
#include "tests/support/cd_images.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using testsupport::WriteFileBytes;
using testsupport::WriteTextFile;

namespace {

// The FILE line ends in CRLF while the track text keeps whatever line ends the caller wrote, so
// many sheets here mix the two. The name goes between the quotes unescaped, which is how
// backslashes and folder parts reach the parser as they stand.
std::string Sheet(const std::string& bin, const std::string& tracks) {
    return "FILE \"" + bin + "\" BINARY\r\n" + tracks;
}

// Goes through the factory so that the choice of class is under test as well as the reader. The
// caller owns the result, and a null pointer means that Open refused the file.
std::unique_ptr<CorvinFile> OpenThroughFactory(const fs::path& path) {
    std::unique_ptr<CorvinFile> file(CreateImageFile(path.c_str(), 0));
    if (!file->Open(path.c_str(), "rb")) return nullptr;
    return file;
}

// AnswerSession is a plain function with no state of its own, so the test hands it a reply in
// g_answer and finds the session it was offered in g_asked. A g_answer of 0 stands for the user
// cancelling, so the test sets it before each open that is to ask.
uint32_t g_asked = 0;
uint32_t g_answer = 0;
// The answer word works both ways: it arrives holding the session the reader proposes and leaves
// holding the one chosen. Returning 0 accepts the choice and 1 cancels the question.
uint32_t AnswerSession(CorvinFile*, uint32_t request, void* data, void* answer) {
    EXPECT_EQ(request, kQuerySession);
    EXPECT_NE(data, nullptr);
    // The proposal has to be saved first, because the reply is written over the same word.
    g_asked = *static_cast<uint32_t*>(answer);
    if (g_answer == 0) return 1;  // cancel
    *static_cast<uint32_t*>(answer) = g_answer;
    return 0;
}

}  // namespace

// The same ISO is framed once as Mode 1 and once as Mode 2 raw sectors, and both must read back as
// identical bytes. The outside tools look at the fixture before our reader does, so a badly built
// fixture fails there and is not mistaken for a reader error.
TEST(CueFile, Mode1AndMode2SheetsReadAsTheIsoAndExtractItsTree) {
    REQUIRE_TOOL("bchunk");
    REQUIRE_TOOL("cd-info");
    ScratchDir dir;
    const fs::path iso = imagetest::MakeIso(dir.path());
    ASSERT_FALSE(iso.empty());
    const auto bytes = ReadFileBytes(iso);
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const std::string stem = "disc" + std::to_string(mode);
        WriteFileBytes(dir / (stem + ".bin"), cdimages::Frame(bytes, mode));
        WriteTextFile(dir / (stem + ".cue"),
                      Sheet(stem + ".bin", "  TRACK 01 MODE" + std::to_string(mode) + "/2352\r\n    INDEX 01 00:00:00\r\n"));
        // The fixture as bchunk and cd-info read it.
        const auto back = RunCommand("cd " + ShellQuote(dir.path().string()) + " && bchunk " + stem + ".bin " + stem +
                                     ".cue back" + std::to_string(mode) + " 2>&1");
        ASSERT_EQ(back.status, 0) << back.output;
        // bchunk appends a two-digit track number to the base name, so for mode 1 the base "back1"
        // gives "back101.iso".
        EXPECT_EQ(ReadFileBytes(dir / ("back" + std::to_string(mode) + "01.iso")), bytes);
        const auto info = RunCommand("cd " + ShellQuote(dir.path().string()) + " && cd-info --no-header --cue-file " +
                                     stem + ".cue 2>&1");
        // cd-info lists sector 0 at 00:02:00 because disc time counts the 150 sectors before it,
        // which are two seconds at 75 sectors each. Times inside the sheet count from the start of
        // the data file instead, hence its INDEX 01 of 00:00:00.
        EXPECT_NE(info.output.find("  1: 00:02:00  000000 " + std::string(mode == 1 ? "data" : "XA")), std::string::npos)
            << info.output;
        EXPECT_NE(info.output.find("ISO 9660: " + std::to_string(bytes.size() / 2048) + " blocks"), std::string::npos);

        auto file = OpenThroughFactory(dir / (stem + ".cue"));
        ASSERT_NE(file, nullptr);
        ASSERT_NE(dynamic_cast<CorvinCUEFile*>(file.get()), nullptr);
        EXPECT_TRUE(file->readOnly);
        EXPECT_EQ(imagetest::ReadAll(*file, 5000), bytes);
        EXPECT_EQ(imagetest::SeekTo(*file, 0, 2), 0);
        // Positions count the 2048 data bytes of each sector, not the 2352 stored ones, so the end
        // of the image is the size of the ISO and not of the BIN file.
        EXPECT_EQ(file->Tell(), bytes.size());
        char probe[4];
        EXPECT_EQ(file->Read(probe, 4), 0u);
        // With the position at the end, a read gives nothing; writing and creating are refused
        // because this kind of image is read-only.
        EXPECT_EQ(file->Write(probe, 4), 0u);
        EXPECT_FALSE(file->Create((dir / "x.cue").c_str()));
        tracktest::ExtractImage(dir / (stem + ".cue"), dir / ("out" + std::to_string(mode)));
        tracktest::ExpectSameFiles(dir / "real.iso.tree", dir / ("out" + std::to_string(mode)));
    }
}

// The data file holds the data track and then 300 audio sectors, the first 150 of which are the
// pregap of track 2. INDEX 00 therefore lies at dataSectors and INDEX 01 at dataSectors + 150, and
// the checks below depend on that split.
TEST(CueFile, DataAndAudioSheetKeepsTrackOffsets) {
    REQUIRE_TOOL("bchunk");
    REQUIRE_TOOL("cdrdao");
    ScratchDir dir;
    const fs::path iso = imagetest::MakeIso(dir.path());
    ASSERT_FALSE(iso.empty());
    const auto bytes = ReadFileBytes(iso);
    auto raw = cdimages::Frame(bytes, 1);
    const uint32_t dataSectors = static_cast<uint32_t>(bytes.size() / 2048);
    std::vector<uint8_t> audio(300 * 2352);
    // The pattern makes a misplaced read visible: 2352 * 13 leaves 112 modulo 256, so the first
    // byte of each sector differs from that of its neighbours.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 13 + 5);
    raw.insert(raw.end(), audio.begin(), audio.end());
    WriteFileBytes(dir / "mixed.bin", raw);
    uint32_t m, s, f;
    // The sheet wants minutes, seconds and frames, with 75 frames to a second, so sector 150 would
    // be 00:02:00. No lead-in is added, since these times are offsets into the data file.
    cdimages::Msf(dataSectors + 150, m, s, f);
    char index01[32];
    std::snprintf(index01, sizeof index01, "%02u:%02u:%02u", m, s, f);
    cdimages::Msf(dataSectors, m, s, f);
    char index00[32];
    std::snprintf(index00, sizeof index00, "%02u:%02u:%02u", m, s, f);
    WriteTextFile(dir / "mixed.cue", Sheet("mixed.bin", "TRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
                                                        "FLAGS DCP PRE\nINDEX 00 " + std::string(index00) +
                                                        "\nINDEX 01 " + index01 + "\n"));
    const auto back = RunCommand("cd " + ShellQuote(dir.path().string()) + " && bchunk -w mixed.bin mixed.cue t 2>&1");
    ASSERT_EQ(back.status, 0) << back.output;
    // This equality holds only if bchunk ends track 1 at INDEX 00 of track 2; ending it at INDEX
    // 01 would add 150 sectors of audio to the ISO.
    EXPECT_EQ(ReadFileBytes(dir / "t01.iso"), bytes);
    const auto toc = RunCommand("cd " + ShellQuote(dir.path().string()) + " && cdrdao show-toc mixed.cue 2>&1");
    EXPECT_NE(toc.output.find("TRACK  2  Mode AUDIO"), std::string::npos) << toc.output;

    CorvinCUEFile file;
    ASSERT_TRUE(file.Open((dir / "mixed.cue").c_str(), "rb"));
    ASSERT_EQ(file.tracks.Count(), 2);
    EXPECT_EQ(file.tracks[0].hasVolume, 1u);
    EXPECT_EQ(std::string(file.tracks[0].volumeDate).size(), 22u);
    EXPECT_EQ(file.tracks[1].start, dataSectors + 150);
    EXPECT_EQ(file.tracks[1].flags, 0x30u);
    EXPECT_EQ(file.tracks[1].mode, uint32_t{kCueAudio});
    // The starting value is neither of the expected offsets, so a call that leaves it untouched is
    // noticed.
    uint32_t offset = 99;
    // A track begins at its INDEX 01, so the last pregap sector still belongs to track 1 and takes
    // that track's offset. The offset of 16 is the 12 sync bytes and 4 header bytes in front of
    // the data of a raw Mode 1 sector; audio has no header and starts at 0.
    EXPECT_EQ(file.FindTrack(dataSectors + 149, offset), 0);
    EXPECT_EQ(offset, 16u);
    EXPECT_EQ(file.FindTrack(dataSectors + 150, offset), 1);
    EXPECT_EQ(offset, 0u);
    // The file has dataSectors + 300 sectors counted from 0, so this number is the first one
    // beyond it.
    EXPECT_EQ(file.FindTrack(dataSectors + 300, offset), -1);  // past the data file
    // The logical image runs over the audio track's raw bytes, 2048 a sector.
    EXPECT_EQ(imagetest::SeekTo(file, int64_t{dataSectors + 150} * 2048), 0);
    std::vector<uint8_t> got(2048);
    ASSERT_EQ(file.Read(got.data(), 2048), 2048u);
    // The audio buffer starts at the pregap, so INDEX 01 lies 150 * 2352 = 352800 bytes into it.
    // Only the first 2048 of each 2352 audio bytes appear in the logical image; the other 304 are
    // passed over.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), audio.begin() + 150 * 2352));
    // One read over both tracks, as a long sequential reader asks, gives what
    // reading one sector at a time gives: runs of whole sectors end where
    // their track does.
    const uint32_t all = (dataSectors + 300) * 2048;
    // The buffer is 4096 bytes longer than the image, so the read must stop by itself at the end
    // and report exactly the bytes it delivered.
    std::vector<uint8_t> whole(all + 4096);
    EXPECT_EQ(imagetest::SeekTo(file, 0), 0);
    ASSERT_EQ(file.Read(whole.data(), static_cast<uint32_t>(whole.size())), all);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), whole.begin()));
    EXPECT_EQ(imagetest::SeekTo(file, 0), 0);
    for (uint32_t i = 0; i < dataSectors + 300; ++i) {
        ASSERT_EQ(file.Read(got.data(), 2048), 2048u);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + i * 2048)) << "sector " << i;
    }
}

// Two sessions lie back to back in one BIN file. The second is made by genisoimage on top of the
// first, so its directory also lists the files of the first session, and which tree comes out
// shows which session was read.
TEST(CueFile, TwoSessionsAskWhichOneAndServeItsDescriptors) {
    REQUIRE_TOOL("genisoimage");
    REQUIRE_TOOL("cdrdao");
    ScratchDir dir;
    const fs::path first = imagetest::MakeIso(dir.path(), "first.iso");
    ASSERT_FALSE(first.empty());
    const auto one = ReadFileBytes(first);
    const uint32_t start = static_cast<uint32_t>(one.size() / 2048);
    fs::create_directories(dir / "second");
    WriteTextFile(dir / "second/added.txt", "second session\n");
    // The -C pair gives the start of the previous session, 0, and the start of the new one. The
    // new descriptors hold addresses counted from the start of the whole disc, so this number must
    // equal the sector at which the second part is appended below.
    const auto made = RunCommand("genisoimage -quiet -R -J -M " + ShellQuote(first.string()) + " -C 0," +
                                 std::to_string(start) + " -o " + ShellQuote((dir / "s2.iso").string()) + " " +
                                 ShellQuote((dir / "second").string()) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    auto raw = cdimages::Frame(one, 1);
    const auto two = cdimages::Frame(ReadFileBytes(dir / "s2.iso"), 1, start);
    raw.insert(raw.end(), two.begin(), two.end());
    WriteFileBytes(dir / "multi.bin", raw);
    uint32_t m, s, f;
    cdimages::Msf(start, m, s, f);
    char time[32];
    std::snprintf(time, sizeof time, "%02u:%02u:%02u", m, s, f);
    // REM lines are otherwise ignored, but REM SESSION assigns the tracks after it to a session,
    // and without these lines there would be no choice to offer.
    WriteTextFile(dir / "multi.cue", Sheet("multi.bin", "REM SESSION 01\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                                                        "REM SESSION 02\nTRACK 02 MODE1/2352\nINDEX 01 " +
                                                        std::string(time) + "\n"));
    const auto toc = RunCommand("cd " + ShellQuote(dir.path().string()) + " && cdrdao show-toc multi.cue 2>&1");
    EXPECT_NE(toc.output.find("TRACK  2  Mode MODE1_RAW"), std::string::npos) << toc.output;

    // Without a callback the last session is read: it holds both trees.
    tracktest::ExtractImage(dir / "multi.cue", dir / "last");
    EXPECT_TRUE(fs::exists(dir / "last/added.txt"));
    EXPECT_TRUE(fs::exists(dir / "last/docs/readme.txt"));
    {
        // Long reads give way to the kept descriptors of session 2: one read
        // of everything equals reads in pieces smaller than a sector.
        CorvinCUEFile last;
        ASSERT_TRUE(last.Open((dir / "multi.cue").c_str(), "rb"));
        std::vector<uint8_t> inOne(last.sectorCount * 2048), inPieces;
        // Cutting the buffer to the count returned makes the comparison below cover the length as
        // well as the bytes.
        inOne.resize(last.Read(inOne.data(), static_cast<uint32_t>(inOne.size())));
        EXPECT_EQ(last.Seek(0, 0, 0), 0);
        uint8_t piece[1000];
        // Pieces of 1000 bytes do not divide 2048, so many of them cross a sector border. The loop
        // ends at the first read that returns 0.
        for (uint32_t got; (got = last.Read(piece, sizeof piece)) > 0;) inPieces.insert(inPieces.end(), piece, piece + got);
        EXPECT_EQ(inOne, inPieces);
    }
    // The user picks session 1: only the first tree.
    g_answer = 1;
    tracktest::ExtractImage(dir / "multi.cue", dir / "firstonly", AnswerSession);
    // The reader proposes the last session, the same one it takes when there is no callback.
    EXPECT_EQ(g_asked, 2u);
    EXPECT_FALSE(fs::exists(dir / "firstonly/added.txt"));
    tracktest::ExpectSameFiles(dir / "first.iso.tree", dir / "firstonly");
    // A cancelled question fails the open and says so.
    g_answer = 0;
    CorvinCUEFile file;
    // The callback has to be in place before Open, because the question is asked while the sheet
    // is being opened.
    file.queryCallback = AnswerSession;
    EXPECT_FALSE(file.Open((dir / "multi.cue").c_str(), "rb"));
    EXPECT_TRUE(file.cancelled);
    EXPECT_FALSE(file.IsOpen());
}

TEST(CueFile, SheetRulesAndHostileSheets) {
    ScratchDir dir;
    // The file holds 300 whole sectors, numbered 0 to 299, and 100 bytes over. The limits in the
    // cases below are measured against this size.
    WriteFileBytes(dir / "d.bin", std::vector<uint8_t>(300 * 2352 + 100, 0));
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that tried it
    // would hang this test. The case passes only if the FIFO is turned down without waiting.
    ASSERT_EQ(mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
    const std::string t1 = "TRACK 01 MODE1/2352\nINDEX 01 00:00:00\n";
    struct Case {
        const char* name;
        std::string sheet;
        bool opens;
    };
    // Times must have seconds below 60 and frames below 75. A start of 00:04:00 is 4 * 75 = sector
    // 300, the first one past the file, so it fails, while 99999999 minutes would be about 4.5 *
    // 10^11 sectors, far more than 32 bits hold.
    const Case cases[] = {
        {"plain", Sheet("d.bin", t1), true},
        {"audio needs no size", Sheet("d.bin", "TRACK 01 AUDIO\nINDEX 01 00:00:00\n"), true},
        {"CR line ends", "FILE 'd.bin' BINARY\rTRACK 01 MODE2/2352\rINDEX 01 00:00:00\r", true},
        {"REM and other lines ignored", "REM COMMENT x\nTITLE \"t\"\n" + Sheet("d.bin", t1), true},
        {"name with folder parts is looked up beside the sheet", Sheet("C:\\\\elsewhere\\\\d.bin", t1), true},
        {"a name leaving the folder stays in it", Sheet("../../d.bin", t1), true},
        {"absolute name", Sheet("/etc/passwd", t1), false},
        {"2048-byte Mode 1", Sheet("d.bin", "TRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"), false},
        {"2336-byte Mode 2", Sheet("d.bin", "TRACK 01 MODE2/2336\nINDEX 01 00:00:00\n"), false},
        {"no size", Sheet("d.bin", "TRACK 01 MODE1\nINDEX 01 00:00:00\n"), false},
        {"unknown type", Sheet("d.bin", "TRACK 01 CDG\nINDEX 01 00:00:00\n"), false},
        {"track 3 after 1", Sheet("d.bin", t1 + "TRACK 03 AUDIO\nINDEX 01 00:00:10\n"), false},
        {"session 3 after 1", "REM SESSION 01\n" + Sheet("d.bin", t1) + "REM SESSION 03\n", false},
        {"60 seconds", Sheet("d.bin", "TRACK 01 MODE1/2352\nINDEX 01 00:60:00\n"), false},
        {"75 frames", Sheet("d.bin", "TRACK 01 MODE1/2352\nINDEX 01 00:00:75\n"), false},
        {"huge minutes", Sheet("d.bin", "TRACK 01 MODE1/2352\nINDEX 01 99999999:00:00\n"), false},
        {"index before track", Sheet("d.bin", "INDEX 01 00:00:00\n" + t1), false},
        {"pregap before track", Sheet("d.bin", "PREGAP 00:02:00\n" + t1), false},
        {"unquoted name", "FILE d.bin BINARY\n" + t1, true},
        {"INDEX 00 after INDEX 01", Sheet("d.bin", "TRACK 01 MODE1/2352\nINDEX 00 00:00:10\nINDEX 01 00:00:05\n"), false},
        {"unclosed quote", "FILE \"d.bin BINARY\n" + t1, false},
        {"two data files", Sheet("d.bin", t1) + "FILE \"e.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:20\n", false},
        {"the same file twice", Sheet("d.bin", t1) + "FILE \"d.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:20\n", true},
        {"track 100", [] {
             // A CD has at most 99 tracks, so the hundredth must fail the sheet. Every track
             // starts at sector 0, which keeps all of them inside the data file.
             std::string s = "FILE \"d.bin\" BINARY\n";
             for (int n = 1; n <= 100; ++n) s += "TRACK " + std::to_string(n) + " AUDIO\nINDEX 01 00:00:00\n";
             return s;
         }(), false},
        {"track past the data file", Sheet("d.bin", t1 + "TRACK 02 AUDIO\nINDEX 01 00:04:00\n"), false},
        {"no track", "FILE \"d.bin\" BINARY\n", false},
        {"no file", t1, false},
        {"missing data file", Sheet("none.bin", t1), false},
        {"FIFO data file", Sheet("fifo.bin", t1), false},
        {"empty name", Sheet("", t1), false},
        {"dot-dot name", Sheet("..", t1), false},
        {"line too long", Sheet("d.bin", t1) + "REM " + std::string(5000, 'x') + "\n", false},
        {"5 MB sheet", Sheet("d.bin", t1) + std::string(5u << 20, ' '), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTextFile(dir / "s.cue", c.sheet);
        // Each case gets a new reader, so nothing left by one sheet, such as its tracks or an
        // error, can affect the next.
        CorvinCUEFile file;
        EXPECT_EQ(file.Open((dir / "s.cue").c_str(), "rb"), c.opens);
        if (c.opens) {
            EXPECT_EQ(file.sectorCount, 300u);  // the trailing partial sector is not part of it
        }
    }
    // INDEX 01 at 00:02:74 starts at 224.
    WriteTextFile(dir / "s.cue", Sheet("d.bin", "TRACK 01 MODE1/2352\nINDEX 00 00:00:00\nINDEX 01 00:02:74\n"));
    CorvinCUEFile file;
    ASSERT_TRUE(file.Open((dir / "s.cue").c_str(), "rb"));
    // The start comes from INDEX 01 alone, as 2 * 75 + 74 = 224. The seconds and frames are also
    // kept as the sheet gave them, and INDEX 00 has a field of its own.
    EXPECT_EQ(file.tracks[0].start, 224u);
    EXPECT_EQ(file.tracks[0].startS, 2);
    EXPECT_EQ(file.tracks[0].startF, 74);
    EXPECT_EQ(file.tracks[0].index0, 0u);
}

// Sheets as other writers leave them: each opens the one data file it means,
// and a name that cannot be served says why.
TEST(CueFile, SheetsOfOtherWritersFindTheirDataFile) {
    ScratchDir scratch;
    const fs::path dir = scratch / "sheet", outside = scratch / "elsewhere";
    fs::create_directories(dir / "img/deep");
    fs::create_directories(outside);
    const std::vector<uint8_t> bytes(20 * 2352, 0);
    WriteFileBytes(dir / "mix.bin", bytes);
    WriteFileBytes(dir / "img/d.bin", bytes);
    WriteFileBytes(dir / "img/deep/Track.BIN", bytes);
    WriteFileBytes(outside / "far.bin", bytes);
    // By its name linked/far.bin lies below the sheet's folder, but the link leads out of it. Only
    // a check of the resolved path can tell the two apart.
    fs::create_directory_symlink(outside, dir / "linked");
    const std::string up = "../elsewhere/far.bin";
    const std::string t1 = "TRACK 01 MODE1/2352\nINDEX 01 00:00:00\n";
    struct Case {
        const char* name;
        std::string sheet;
        std::string opens;  // the data file below the folder; empty: fails
        uint32_t error = 0;
    };
    // No far.bin lies beside the sheet, so the three names leading to it can only mean the outside
    // file and must report that. The Windows path does have a mix.bin beside the sheet and opens
    // it. "my mix.bin" must be looked up with its blank, since cutting it there would wrongly find
    // mix.bin.
    const Case cases[] = {
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + Sheet("mix.bin", t1), "mix.bin"},
        {"bare name", "FILE mix.bin BINARY\n" + t1, "mix.bin"},
        {"bare name with blanks", "FILE my mix.bin BINARY\n" + t1, "", kErrCueDataMissing},
        {"subfolder with /", Sheet("img/d.bin", t1), "img/d.bin"},
        {"subfolder with \\", Sheet("img\\d.bin", t1), "img/d.bin"},
        {"Windows path beside the sheet", Sheet("C:\\Images\\mix.bin", t1), "mix.bin"},
        {"case differs in every part", Sheet("IMG\\DEEP\\track.bin", t1), "img/deep/Track.BIN"},
        {"case differs beside", "FILE MIX.BIN BINARY\n" + t1, "mix.bin"},
        {"missing", Sheet("img/none.bin", t1), "", kErrCueDataMissing},
        {"up and out", Sheet(up, t1), "", kErrCueDataOutside},
        {"absolute", Sheet((outside / "far.bin").string(), t1), "", kErrCueDataOutside},
        {"through a linked folder", Sheet("linked/far.bin", t1), "", kErrCueDataOutside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTextFile(dir / "s.cue", c.sheet);
        CorvinCUEFile file;
        EXPECT_EQ(file.Open((dir / "s.cue").c_str(), "rb"), !c.opens.empty());
        // Cases that open leave the error at 0, the default in the table, so success is checked to
        // report nothing as well.
        EXPECT_EQ(file.openError, c.error);
        if (!c.opens.empty()) {
            // This compares the files themselves and not their spelling, because dataPath may be
            // written differently from the path in the table.
            EXPECT_TRUE(fs::equivalent(file.dataPath, dir / c.opens)) << file.dataPath;
        }
    }
}

// Every track keeps its INDEX 00, and a track without one starts its pregap
// at its INDEX 01.
TEST(CueFile, TracksKeepTheirIndexZero) {
    ScratchDir dir;
    WriteFileBytes(dir / "d.bin", std::vector<uint8_t>(1000 * 2352, 0));
    WriteTextFile(dir / "s.cue", Sheet("d.bin",
                                       "TRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                                       "TRACK 02 AUDIO\nINDEX 00 00:04:00\nINDEX 01 00:06:00\n"
                                       "TRACK 03 AUDIO\nPREGAP 00:01:00\nINDEX 01 00:08:00\n"));
    // The parser is called directly, since this test concerns only the numbers it takes from the
    // sheet and needs no open image.
    CueSheetTracks sheet;
    std::string text;
    ASSERT_TRUE(ReadDescriptorFile((dir / "s.cue").string(), text));
    ASSERT_TRUE(ParseCueSheetTracks(text, (dir / "s.cue").string(), sheet));
    ASSERT_EQ(sheet.tracks.size(), 3u);
    // At 75 sectors a second, track 2 has INDEX 00 at 4 * 75 = 300 and INDEX 01 at 6 * 75 = 450.
    // Track 3 names only INDEX 01, at 8 * 75 = 600, so both of its values are 600.
    const uint32_t index0[] = {0, 300, 600}, start[] = {0, 450, 600};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sheet.tracks[i].index0, index0[i]) << i;
        EXPECT_EQ(sheet.tracks[i].start, start[i]) << i;
    }
    // PREGAP stands for silence that is not in the data file. Its one second is kept apart as 75
    // sectors and moves neither the start nor the INDEX 00 of track 3.
    EXPECT_EQ(sheet.tracks[2].pregap, 75u);
}
