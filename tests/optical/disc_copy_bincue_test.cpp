// The BIN/CUE copy: the sheet as written, and the BIN turned back into its
// tracks by bchunk and listed by cd-info.
#include <gtest/gtest.h>

#include "tests/optical/copy_fixture.h"
#include "tests/optical/optical_fixture.h"

using namespace opticaltest;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

// The file is taken as raw bytes, so a comparison with the expected sheet covers every CR LF as
// written.
std::string Text(const std::filesystem::path& path) {
    const auto bytes = ReadFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

// Cuts to length but does not pad: input shorter than length comes back whole, so a comparison
// with longer expected data fails on size instead of passing on added zeros.
std::vector<uint8_t> Prefix(std::vector<uint8_t> bytes, size_t length) {
    bytes.resize(std::min(bytes.size(), length));
    return bytes;
}

// A CD time has 75 blocks to the second and 60 seconds to the minute, hence 4500 blocks to the
// minute. Block 4650 gives 4650 / 4500 = 1, 4650 / 75 % 60 = 2 and 4650 % 75 = 0, so "01:02:00".
// The 150 blocks ahead of a disc's first track are not added here; a caller that needs disc time
// adds them.
std::string Msf(uint32_t block) {
    char text[16];
    snprintf(text, sizeof(text), "%02u:%02u:%02u", block / 4500, block / 75 % 60, block % 75);
    return text;
}

}  // namespace

TEST(DiscCopyBinCue, MixedModeCdSplitsBackIntoItsTracks) {
    for (const char* tool : {"xorriso", "sox", "bchunk", "cd-info"}) REQUIRE_TOOL(tool);
    ScratchDir scratch;
    const MixedCd cd = MakeMixedCd(scratch);
    EmulatedLayer layer(cd.cue.string());
    RecordingReporter reporter;
    const auto bin = scratch / "copy.bin";
    ASSERT_EQ(RunJob(layer.Handle(0), kCopyBinCue, kCopyModeImage, bin, reporter).result, kCopyOk);

    // Track lengths in blocks. The data file holds 2048 user bytes for a block and the audio files
    // 2352 raw bytes, so the divisors differ although all three count the same unit.
    const uint32_t data = static_cast<uint32_t>(std::filesystem::file_size(cd.data) / 2048);
    const uint32_t tone1 = static_cast<uint32_t>(std::filesystem::file_size(cd.audio1) / 2352);
    const uint32_t tone2 = static_cast<uint32_t>(std::filesystem::file_size(cd.audio2) / 2352);
    // INDEX times are positions in the BIN, counted from 0. With 300 data blocks, track 2 would
    // stand at 00:04:00.
    EXPECT_EQ(Text(scratch / "copy.cue"),
              "FILE \"copy.bin\" BINARY\r\nREM SESSION 01\r\n"
              "   TRACK 01 MODE1/2352\r\n      INDEX 01 00:00:00\r\n"
              "   TRACK 02 AUDIO\r\n      INDEX 01 " + Msf(data) + "\r\n"
              "   TRACK 03 AUDIO\r\n      INDEX 01 " + Msf(data + tone1) + "\r\n");
    // Data blocks take 2352 bytes in the BIN too, not 2048. The sum is widened before the
    // multiplication, so the byte count is worked out in 64 bits.
    EXPECT_EQ(std::filesystem::file_size(bin), uint64_t{data + tone1 + tone2} * 2352);

    // The change of folder makes the bare names resolve in the scratch folder and puts the track
    // files there as well.
    const auto split = RunCommand("cd " + ShellQuote(scratch.path()) + " && bchunk copy.bin copy.cue track 2>&1");
    ASSERT_EQ(split.status, 0) << split.output;
    // For the MODE1/2352 track bchunk writes only the 2048 user bytes of each sector, while audio
    // sectors go out whole, so each result can be compared with its source file directly.
    EXPECT_EQ(ReadFileBytes(scratch / "track01.iso"), ReadFileBytes(cd.data));
    EXPECT_EQ(ReadFileBytes(scratch / "track02.cdr"), ReadFileBytes(cd.audio1));
    EXPECT_EQ(ReadFileBytes(scratch / "track03.cdr"), ReadFileBytes(cd.audio2));

    // The sheet opens through our own CUE reader on the data track.
    const auto data1 = ReadFileBytes(cd.data);
    // Only as many bytes as the data track has are compared; anything the reader gives after them
    // is left out.
    EXPECT_EQ(Prefix(ReadThroughFactory(scratch / "copy.cue"), data1.size()), data1);

    const auto listed = RunCommand("cd-info --no-header --no-device-info --cue-file " +
                                   ShellQuote(scratch / "copy.cue") + " 2>&1");
    // The listing itself is the evidence here, as the exit status is not looked at. Block 0 is
    // listed at 00:02:00 because cd-info prints disc time, which runs 150 blocks ahead.
    EXPECT_NE(listed.output.find("CD-ROM Track List (1 - 3)"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("  1: 00:02:00  000000 data"), std::string::npos) << listed.output;
    // The same track start as in the sheet, plus the 150 blocks of disc time.
    EXPECT_NE(listed.output.find("  3: " + Msf(data + tone1 + 150)), std::string::npos) << listed.output;
}

TEST(DiscCopyBinCue, TwoSessionsAndASingleTrack) {
    for (const char* tool : {"xorriso", "genisoimage", "bchunk"}) REQUIRE_TOOL(tool);
    ScratchDir scratch;
    const TwoSessionCd cd = MakeTwoSessionCd(scratch);
    // A semicolon separates the emulated drives: Handle(0) is the two-session CD, Handle(1) a disc
    // with only the first session's image.
    EmulatedLayer layer(cd.cue.string() + ";" + cd.first.string());
    RecordingReporter reporter;
    ASSERT_EQ(RunJob(layer.Handle(0), kCopyBinCue, kCopyModeImage, scratch / "two.img", reporter).result, kCopyOk);
    // Track 2's INDEX equals its block address on the disc, so the BIN must also hold the blocks
    // between the sessions; leaving them out would shift the second session.
    EXPECT_EQ(Text(scratch / "two.cue"),
              "FILE \"two.img\" BINARY\r\nREM SESSION 01\r\n   TRACK 01 MODE1/2352\r\n      INDEX 01 00:00:00\r\n"
              "REM SESSION 02\r\n   TRACK 02 MODE1/2352\r\n      INDEX 01 " + Msf(cd.secondStart) + "\r\n");
    const auto split = RunCommand("cd " + ShellQuote(scratch.path()) + " && bchunk two.img two.cue t 2>&1");
    ASSERT_EQ(split.status, 0) << split.output;
    const auto first = ReadFileBytes(cd.first);
    // Track 1 runs up to the INDEX of track 2, so its file carries the gap after the volume and
    // only the start is compared. Track 2 ends with the BIN and is compared whole.
    EXPECT_EQ(Prefix(ReadFileBytes(scratch / "t01.iso"), first.size()), first);
    EXPECT_EQ(ReadFileBytes(scratch / "t02.iso"), ReadFileBytes(cd.second));

    // One track: no session line; the raw sectors carry the user data with
    // a sync pattern and an EDC that an independent checker accepts.
    ASSERT_EQ(RunJob(layer.Handle(1), kCopyBinCue, kCopyModeImage, scratch / "one.bin", reporter).result, kCopyOk);
    EXPECT_EQ(Text(scratch / "one.cue"),
              "FILE \"one.bin\" BINARY\r\n   TRACK 01 MODE1/2352\r\n      INDEX 01 00:00:00\r\n");
    const auto raw = ReadFileBytes(scratch / "one.bin");
    ASSERT_EQ(raw.size(), first.size() / 2048 * 2352);
    // The first block, the block of the first volume descriptor, and the last one, where a wrong
    // track end would show.
    for (size_t block : {size_t{0}, size_t{16}, first.size() / 2048 - 1}) {
        const uint8_t* sector = raw.data() + block * 2352;
        // A raw Mode 1 sector has 12 sync bytes and a 4-byte header, so user data starts at byte
        // 16 and ends before 2064.
        EXPECT_EQ(std::memcmp(sector + 16, first.data() + block * 2048, 2048), 0) << block;
        EXPECT_EQ(sector[0], 0x00);
        EXPECT_EQ(sector[1], 0xFF);
        // Bytes 12 to 14 of the header are the sector's address; byte 15 is its mode.
        EXPECT_EQ(sector[15], 1) << "Mode 1 header";
        // The EDC covers sync, header and user data, 16 + 2048 = 2064 bytes, and is stored right
        // after them, low byte first. The top byte is widened before its shift, since shifting a
        // value of 0x80 or more by 24 would not fit a signed int.
        const uint32_t edc = EdcBitwise(sector, 2064);
        EXPECT_EQ(uint32_t{sector[2064]} | sector[2065] << 8 | sector[2066] << 16 | uint32_t{sector[2067]} << 24, edc);
    }
}

TEST(DiscCopyBinCue, FaultsLeaveNeitherFile) {
    for (const char* tool : {"xorriso", "genisoimage"}) REQUIRE_TOOL(tool);
    ScratchDir scratch;
    const TwoSessionCd cd = MakeTwoSessionCd(scratch);
    // Also the address of the first block after the first session, from which the gap case counts.
    const uint32_t firstBlocks = static_cast<uint32_t>(std::filesystem::file_size(cd.first) / 2048);
    // This is the sheet name that belongs to "earlier.bin", so the failing copy in the first case
    // has an older sheet beside it that must survive.
    testsupport::WriteTextFile(scratch / "earlier.cue", "kept");
    struct Case {
        const char* what;
        std::string options;
        std::string output;
        int result;
    };
    // Bad blocks inside a track stop the copy, but bad blocks between the sessions do not. An
    // output named ".cue" is refused, because the BIN and its sheet would need the same path.
    const Case cases[] = {
        {"bad sector in track 2", ",unreadable=" + std::to_string(cd.secondStart + 3), "earlier.bin", kCopyReadFailed},
        {"bad sectors in the session gap", ",unreadable=" + std::to_string(firstBlocks + 10) + "-" +
                                               std::to_string(firstBlocks + 20), "gap.bin", kCopyOk},
        {"a BIN named like its sheet", "", "earlier.cue", kCopyCreateFailed},
        {"no folder", "", "missing/x.bin", kCopyCreateFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmulatedLayer layer(cd.cue.string() + c.options);
        RecordingReporter reporter;
        const JobOutcome outcome = RunJob(layer.Handle(0), kCopyBinCue, kCopyModeImage, scratch / c.output, reporter);
        EXPECT_EQ(outcome.result, c.result);
        if (c.result == kCopyReadFailed) {
            // The failed block is a disc address, not a position within track 2, so it is the same
            // number the drive was told to fail on.
            EXPECT_EQ(outcome.failedBlock, cd.secondStart + 3);
        }
        // Checked after each case, so the case that could have damaged the old sheet is the one
        // named in the trace.
        EXPECT_EQ(Text(scratch / "earlier.cue"), "kept");
        EXPECT_FALSE(std::filesystem::exists(scratch / "earlier.bin"));
        if (c.result == kCopyOk) {
            EXPECT_TRUE(std::filesystem::exists(scratch / "gap.bin"));
            EXPECT_TRUE(std::filesystem::exists(scratch / "gap.cue"));
        }
    }
    // Searching backwards from position 0 can match only at the very start, so this counts names
    // that begin with a dot, over what all the cases left behind.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        if (entry.path().filename().string().rfind(".", 0) == 0) ++files;
    EXPECT_EQ(files, 0u) << "a temporary file was left";
}
