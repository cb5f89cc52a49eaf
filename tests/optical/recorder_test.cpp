// An emulated recorder burned through the builders the way the burn routines
// send them, per medium: disc and track information after each step, what the
// reading commands then see, and the disc it keeps, dumped and read back by
// isoinfo, bchunk and cd-info.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "optical/cdc_burn_commands.h"
#include "optical/cdc_track_queries.h"
#include "optical/emulated/emulated_disc.h"
#include "optical/emulated/recorder_store.h"
#include "tests/optical/optical_fixture.h"

using namespace opticaltest;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

// User data in one data block; a raw CD frame, below, also carries sync, header and error
// correction, or is all audio samples.
constexpr uint32_t kBlock = 2048;
constexpr uint32_t kFrame = 2352;

// The link size is set after the builder has run, so it replaces whatever the builder left in that
// byte. Returns false when the drive refuses the page, which one test relies on.
bool SendPage(_CDC_HANDLE1* d, uint8_t writeType, uint8_t trackMode, uint8_t dataBlockType, uint8_t linkSize = 0) {
    uint8_t page[kCdcWriteParametersLength];
    CdcBuildWriteParameters(page, writeType, trackMode, dataBlockType, false);
    page[cdcwp::kLinkSize] = linkSize;
    return CdcModeSelect10(d, 1, 0, page, sizeof(page));
}

// Writes the bytes as blocks of blockSize from lba on, at most per blocks a
// command, the last command padded with zeros to whole blocks (padTo blocks
// in all when given).
bool WriteAll(_CDC_HANDLE1* d, int32_t lba, const std::vector<uint8_t>& bytes, uint32_t blockSize, uint32_t per,
              uint32_t padTo = 0) {
    // Rounds up to whole blocks: 5000 bytes in blocks of 2048 need (5000 + 2047) / 2048 = 3.
    // Taking the larger value means padTo can lengthen a write but never cut the data short.
    const uint32_t blocks = std::max<uint32_t>(static_cast<uint32_t>((bytes.size() + blockSize - 1) / blockSize), padTo);
    std::vector<uint8_t> chunk;
    for (uint32_t done = 0; done < blocks;) {
        const uint32_t n = std::min(per, blocks - done);
        // Refilled with zeros for each command, so a short last command carries padding and not
        // bytes left from the one before.
        chunk.assign(size_t{n} * blockSize, 0);
        const size_t from = size_t{done} * blockSize;
        // Once the data has run out and only padding is left, from lies past the end. Without this
        // check the subtraction would wrap around and the copy would read outside the vector.
        if (from < bytes.size()) std::memcpy(chunk.data(), bytes.data() + from, std::min(chunk.size(), bytes.size() - from));
        // The address is signed because a session at once starts at -150. The first refused
        // command ends the loop, and the blocks of earlier commands stay written.
        if (!CdcWrite10(d, lba + static_cast<int32_t>(done), n, chunk.data(), static_cast<uint32_t>(chunk.size())))
            return false;
        done += n;
    }
    return true;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// read the caller carries on with a structure that started out zeroed.
_CDC_DISC_INFO DiscInfo(_CDC_HANDLE1* d) {
    _CDC_DISC_INFO info{};
    EXPECT_TRUE(CdcReadDiscInfo(d, info));
    return info;
}

// Disc status is 0 for blank, 1 for appendable and 2 for complete; session state is 0 for empty, 1
// for open and 3 for complete. An appendable disc counts the empty session that follows the last
// closed one, so one burned session that can be continued reads as 1, 0, 2, 2.
void ExpectDisc(_CDC_HANDLE1* d, uint8_t status, uint8_t sessionState, uint8_t sessions, uint8_t lastTrack) {
    const _CDC_DISC_INFO info = DiscInfo(d);
    EXPECT_EQ(info.discStatus, status);
    EXPECT_EQ(info.lastSessionState, sessionState);
    EXPECT_EQ(info.sessions, sessions);
    EXPECT_EQ(info.lastTrackLastSession, lastTrack);
}

// Goes through the raw answer and the decoder, so both are checked for any track number, the
// invisible track's included when it is asked for by its real number.
_CDC_TRACK_INFO Track(_CDC_HANDLE1* d, uint32_t number) {
    std::vector<uint8_t> raw(1024);
    _CDC_TRACK_INFO info{};
    EXPECT_TRUE(ScsiReadTrackInformationRaw(d, number, kCdcTrackAddressNumber, raw.data(), 1024)) << number;
    EXPECT_TRUE(CdcDecodeTrackInfo(raw.data(), 1024, info));
    return info;
}

// Reads at most 32 blocks, or 64 KiB, a command: 70 blocks go as 32, 32 and 6. A failed read
// records a failure and returns an empty vector, so a comparison with real data fails as well
// instead of matching half the blocks.
std::vector<uint8_t> ReadBlocks(_CDC_HANDLE1* d, uint32_t first, uint32_t count) {
    std::vector<uint8_t> out(size_t{count} * kBlock);
    for (uint32_t b = 0; b < count; b += 32) {
        const uint32_t n = std::min(32u, count - b);
        if (!CdcRead10(d, first + b, n, out.data() + size_t{b} * kBlock, n * kBlock)) {
            ADD_FAILURE() << "READ(10) failed at " << first + b;
            return {};
        }
    }
    return out;
}

// For comparing a dump with an image it may run past. Asking for more than there is gives all the
// bytes, so a dump that is too short still compares unequal.
std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t length) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size())));
}

// Rounds down, so it fits images made of whole blocks; a partial block at the end would not be
// counted.
uint32_t Blocks(const std::vector<uint8_t>& bytes) { return static_cast<uint32_t>(bytes.size() / kBlock); }

// The B0 pointer of the raw TOC's last session: where a next session starts.
int32_t NextSessionFromToc(_CDC_HANDLE1* d) {
    // Returns -1 when the TOC cannot be read or holds no B0 entry. With more than one session the
    // last B0 entry wins, as each match replaces the one before.
    std::vector<uint8_t> toc(1024);
    if (!ScsiReadToc(d, 2, 0, toc.data(), 1024)) return -1;
    // The length field does not count its own two bytes, hence the + 2; the cap keeps the loop
    // inside the buffer.
    const uint32_t length = std::min<uint32_t>(ReadBe16(toc.data()) + 2, 1024);
    int32_t found = -1;
    // Entries are 11 bytes long after a 4-byte header, and the condition admits only whole ones.
    // The pointer's minute, second and frame become an address by taking off the 150 frames before
    // block 0: 2, 32, 0 gives (2 * 60 + 32) * 75 - 150 = 11250.
    for (uint32_t at = 4; at + 11 <= length; at += 11)
        if (toc[at + 3] == 0xB0) found = (toc[at + 4] * 60 + toc[at + 5]) * 75 + toc[at + 6] - 150;
    return found;
}

}  // namespace

// One CD-R goes from blank through two sessions to closed, then is opened again from its store.
// Each stage starts at the address the drive reported at the end of the one before, so the order
// of the steps matters.
TEST(RecorderCd, TrackAtOnceDataThenASecondSessionKeptAcrossRuns) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    ScratchDir scratch;
    const std::vector<uint8_t> iso = ReadFileBytes(MakeIso(scratch, "one.iso"));
    const std::vector<uint8_t> second = ReadFileBytes(MakeIso(scratch, "two.iso"));
    const uint32_t n = Blocks(iso);
    // Both drives of the test are made from this one string; naming the same store is what hands
    // the disc from the first to the second.
    const std::string drive = ",media=cd-r,store=" + (scratch / "disc.store").string();
    // Declared outside the block so that the answers outlive the first drive, which has to be gone
    // before another can open the store.
    std::vector<uint8_t> infoBefore, tocBefore;
    {
        EmulatedLayer layer(drive);
        _CDC_HANDLE1* d = layer.Handle(0);
        // Blank: an 80-minute disc, the profile and SAO in CD Mastering.
        ExpectDisc(d, 0, 0, 1, 1);
        const _CDC_DISC_INFO blank = DiscInfo(d);
        // The time 79:59:74 is (79 * 60 + 59) * 75 + 74 = 359999 frames. It is counted from the
        // start of the pregap, so as a block address it is 359849.
        EXPECT_EQ((blank.lastPossibleLeadOut[1] * 60 + blank.lastPossibleLeadOut[2]) * 75 + blank.lastPossibleLeadOut[3],
                  359999);
        _Array<_CDC_DEVICE_PROFILE> profiles(8);
        uint16_t current = 0;
        ASSERT_TRUE(CdcGetProfiles(d, profiles, &current));
        EXPECT_EQ(current, 9);
        uint8_t mastering[kCdcMaxFeatureDescriptorLength] = {};
        ASSERT_TRUE(CdcGetCurrentFeature(d, 0x2E, mastering, sizeof(mastering)));
        // Byte 4 is the first one after the four-byte feature header.
        EXPECT_NE(mastering[4] & 0x20, 0);
        EXPECT_FALSE(CdcGetCurrentFeature(d, 0x2B, mastering, sizeof(mastering)));  // DVD+R is not current

        // The page decides how the writes that follow are recorded and whether another session may
        // come after, so it goes out before the first write.
        ASSERT_TRUE(SendPage(d, cdcwp::kTrackAtOnce, cdcwp::kNextSessionAllowed, cdcwp::kMode1));
        _CDC_TRACK_INFO next{};
        ASSERT_TRUE(CdcReadInvisibleTrackInfo(d, next));
        EXPECT_EQ(next.nextWritableValid, 1);
        EXPECT_EQ(next.nextWritable, 0u);
        ASSERT_TRUE(WriteAll(d, 0, iso, kBlock, 32));
        // Before the cache is synchronized the session is still open, and no second session is
        // counted yet.
        ExpectDisc(d, 1, 1, 1, 1);
        ASSERT_TRUE(CdcSynchronizeCache(d));  // ends the track: two run-out blocks
        const _CDC_TRACK_INFO one = Track(d, 1);
        // The track size takes in the two run-out blocks while the last recorded address does not:
        // for an image of 200 blocks they are 202 and 199.
        EXPECT_EQ(one.trackSize, n + 2);
        EXPECT_EQ(one.lastRecorded, n - 1);
        ASSERT_TRUE(CdcReadInvisibleTrackInfo(d, next));
        EXPECT_EQ(next.trackNumber, 2);
        EXPECT_EQ(next.trackStart, n + 2);
        // The invisible track starts right behind the run-out, but its first writable block comes
        // after a pregap of 150 blocks.
        EXPECT_EQ(next.nextWritable, n + 2 + 150);
        ASSERT_TRUE(CdcCloseTrackSession(d, false, false, true, 0));
        ExpectDisc(d, 1, 0, 2, 2);

        // Read back like a pressed disc; the run-out cannot be read.
        EXPECT_EQ(ReadBlocks(d, 0, n), iso);
        // The capacity counts the run-out too, so its last block is n + 1 although reading block n
        // fails just below.
        uint32_t last = 0, size = 0;
        ASSERT_TRUE(CdcReadCapacity(d, last, size));
        EXPECT_EQ(last, n + 1);
        std::vector<uint8_t> raw(kFrame);
        ASSERT_TRUE(CdcReadCdRaw(d, 16, 1, raw.data(), kFrame));
        // The checksum covers the 12 sync bytes, the 4 header bytes and the 2048 bytes of user
        // data, 2064 in all, and is stored right behind them, low byte first.
        EXPECT_EQ(EdcBitwise(raw.data(), 2064), ReadLe32(raw.data() + 2064));
        EXPECT_TRUE(EccSyndromesZero(raw.data()));
        EXPECT_FALSE(CdcRead10(d, n, 1, raw.data(), kBlock));
        const int32_t nextSession = NextSessionFromToc(d);
        // The next session lies behind the two run-out blocks, the first session's lead-out of
        // 6750 frames and a lead-in of 4500. With an image of 200 blocks that is 200 + 2 + 6750 +
        // 4500 = 11452.
        EXPECT_EQ(nextSession, static_cast<int32_t>(n + 2 + 6750 + 4500));

        // A second track-at-once session that closes the disc.
        ASSERT_TRUE(SendPage(d, cdcwp::kTrackAtOnce, cdcwp::kNoNextSession, cdcwp::kMode1));
        ASSERT_TRUE(CdcReadInvisibleTrackInfo(d, next));
        EXPECT_EQ(next.trackStart, static_cast<uint32_t>(nextSession));
        // Written at the reported next writable address and not at the track start, which is still
        // pregap. Commands of 27 blocks split the image differently from the 32 of the first
        // session.
        ASSERT_TRUE(WriteAll(d, static_cast<int32_t>(next.nextWritable), second, kBlock, 27));
        ASSERT_TRUE(CdcSynchronizeCache(d));
        ASSERT_TRUE(CdcCloseTrackSession(d, false, false, true, 0));
        // With no next session allowed, closing leaves no empty third session behind: the count
        // stays at 2 and the last session reads as complete.
        ExpectDisc(d, 2, 3, 2, 2);
        uint8_t firstTrack = 1, lastTrack = 0;
        _Array<_CDC_TOC_DESC> toc(8);
        ASSERT_TRUE(CdcReadToc(d, firstTrack, lastTrack, toc));
        ASSERT_EQ(toc.Count(), 2);
        // The TOC gives the address where the data starts, not where the track's pregap does.
        EXPECT_EQ(toc[1].start, next.nextWritable);
        EXPECT_EQ(ReadBlocks(d, toc[1].start, Blocks(second)), second);
        EXPECT_FALSE(SendPage(d, cdcwp::kTrackAtOnce, cdcwp::kNextSessionAllowed, 7));  // no such block type
        EXPECT_FALSE(CdcWrite10(d, static_cast<int32_t>(next.nextWritable + Blocks(second) + 2), 1, raw.data(),
                                kBlock));  // the disc is closed

        std::vector<uint8_t> answer(255);
        // Both answers are taken as raw bytes while this drive still exists, so the comparison
        // after reopening covers each byte and not only the decoded fields.
        infoBefore = RunRaw(d, {0x51, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0}, 255).data;
        tocBefore = RunRaw(d, {0x43, 0, 2, 0, 0, 0, 0, 0x04, 0, 0}, 1024).data;
    }
    // The store keeps the disc: a new drive answers the same, and its dump
    // holds the image where it was written.
    EmulatedLayer layer(drive);
    _CDC_HANDLE1* d = layer.Handle(0);
    EXPECT_EQ(RunRaw(d, {0x51, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0}, 255).data, infoBefore);
    EXPECT_EQ(RunRaw(d, {0x43, 0, 2, 0, 0, 0, 0, 0x04, 0, 0}, 1024).data, tocBefore);
    const std::string dump = (scratch / "dump.iso").string();
    std::string error;
    ASSERT_TRUE(layer.Drive(0).DumpIso(dump, error)) << error;
    // The dump holds the second session as well, so only its beginning is compared with the first
    // image.
    EXPECT_EQ(Prefix(ReadFileBytes(dump), iso.size()), iso);
    const auto listing = RunCommand("isoinfo -R -l -i " + ShellQuote(dump) + " 2>&1");
    EXPECT_EQ(listing.status, 0);
    EXPECT_NE(listing.output.find("first.bin"), std::string::npos) << listing.output;
    const auto extracted = RunCommand("isoinfo -R -i " + ShellQuote(dump) + " -x /sub/second.bin");
    // The length is given because the pattern is binary and a zero byte would otherwise end the
    // string. The temporary vector lives until the whole statement is done, so its pointer holds
    // while the string copies from it.
    EXPECT_EQ(extracted.output, std::string(reinterpret_cast<const char*>(PatternBytes(70001, 2).data()), 70001));
    const std::string info = layer.Drive(0).DescribeRecordedDisc();
    EXPECT_EQ(info.substr(0, info.find(' ')), "complete");
}

// An audio track and a data track are burned in one go from a cue sheet, then taken apart again by
// other tools. The same cue sheet is first refused and then accepted, with only the write
// parameters page changed in between.
TEST(RecorderCd, SessionAtOnceAudioAndDataDumpedAsBinCue) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("bchunk");
    REQUIRE_TOOL("cd-info");
    ScratchDir scratch;
    const std::vector<uint8_t> iso = ReadFileBytes(MakeIso(scratch, "data.iso"));
    const uint32_t audioFrames = 600, dataBlocks = Blocks(iso);
    const std::vector<uint8_t> audio = PatternBytes(size_t{audioFrames} * kFrame, 7);
    EmulatedLayer layer(",media=cd-rw");
    _CDC_HANDLE1* d = layer.Handle(0);

    // Lead-in, track 1 audio (pregap in the lead-in), track 2 Mode 1 with its
    // own pregap, lead-out: binary MSF of the absolute frame counts.
    const uint32_t t2 = 150 + audioFrames, t2data = t2 + 150, leadOut = t2data + dataBlocks;
    // Positions are absolute frames, 150 more than the block address. With 600 audio frames track
    // 1 starts at 150, the pregap of track 2 at 750 and its data at 900; the lead-out follows
    // dataBlocks later. The control value 0x4 marks the data track and 0 the audio.
    uint8_t cue[6 * 8];
    CdcPutCueEntry(cue + 0, 0x0, 0, 0, cdccue::kAudioNoData, 0);
    CdcPutCueEntry(cue + 8, 0x0, 1, 0, cdccue::kAudio, 0);
    CdcPutCueEntry(cue + 16, 0x0, 1, 1, cdccue::kAudio, 150);
    CdcPutCueEntry(cue + 24, 0x4, 2, 0, cdccue::kMode1Raw, t2);
    CdcPutCueEntry(cue + 32, 0x4, 2, 1, cdccue::kMode1Raw, t2data);
    CdcPutCueEntry(cue + 40, 0x4, 0xAA, 1, cdccue::kMode1NoData, leadOut);
    EXPECT_FALSE(CdcSendCueSheet(d, cue, sizeof(cue)));  // the page still says track at once
    // The log line holds the command bytes, the transfer length and the sense. The 0x30 in the
    // command is the same 48 bytes, six entries of eight.
    EXPECT_EQ(layer.Drive(0).CommandLog().back(), "5d000000000000003000 48 sense 5 2c 00");
    ASSERT_TRUE(SendPage(d, cdcwp::kSessionAtOnce, cdcwp::kNoNextSession, 0));
    ASSERT_TRUE(CdcSendCueSheet(d, cue, sizeof(cue)));

    // The host sends every frame from -150: pregap silence, samples, then raw
    // Mode 1 frames (a zero pregap and the image).
    std::vector<uint8_t> frames(size_t{150} * kFrame, 0);
    // With 150 silent frames already in front, frame i of this vector belongs at address i - 150,
    // and the audio begins at address 0.
    frames.insert(frames.end(), audio.begin(), audio.end());
    std::vector<uint8_t> sector(kFrame), zero(kBlock, 0);
    for (uint32_t b = 0; b < 150 + dataBlocks; ++b) {
        // The address goes into each sector's header, so it has to match where the frame will
        // land: b = 0 is 750 - 150 = 600, the pregap of track 2, and b = 150 is 750, the first
        // block of the image.
        const uint32_t lba = t2 - 150 + b;
        emulated::BuildMode1Sector(lba, b < 150 ? zero.data() : iso.data() + size_t{b - 150} * kBlock, sector.data());
        frames.insert(frames.end(), sector.begin(), sector.end());
    }
    // This refusal does not use up the cue sheet; the write from -150 right after it goes through.
    EXPECT_FALSE(CdcWrite10(d, 0, 27, frames.data(), 27 * kFrame));  // the session starts at -150
    // 27 raw frames are 63504 bytes, the most that fit in a 64 KiB transfer.
    ASSERT_TRUE(WriteAll(d, -150, frames, kFrame, 27));
    // No close command was sent: writing the last frame the cue sheet announces completes both the
    // session and the disc.
    ExpectDisc(d, 2, 3, 1, 2);
    EXPECT_EQ(ReadBlocks(d, t2data - 150, dataBlocks), iso);
    std::vector<uint8_t> raw(kFrame);
    ASSERT_TRUE(CdcReadCdRaw(d, 10, 1, raw.data(), kFrame));
    // Audio starts at address 0, so address 10 holds the eleventh frame of the samples, unchanged.
    EXPECT_EQ(raw, std::vector<uint8_t>(audio.begin() + 10 * kFrame, audio.begin() + 11 * kFrame));

    const std::string cuePath = (scratch / "disc.cue").string();
    std::string error;
    ASSERT_TRUE(layer.Drive(0).DumpCue(cuePath, error)) << error;
    // Only the listing is judged here, not the exit status.
    const auto info = RunCommand("cd-info --no-device-info --no-cddb --cue-file " + ShellQuote(cuePath) + " 2>&1");
    EXPECT_NE(info.output.find("audio"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("data"), std::string::npos) << info.output;
    // Runs inside the scratch directory because the bin file is named without a path and the
    // tracks are written to the current directory. The pieces must match the inputs exactly, so
    // neither may contain any of the 150 pregap frames.
    const auto split = RunCommand("cd " + ShellQuote(scratch.path().string()) + " && bchunk disc.bin disc.cue out 2>&1");
    ASSERT_EQ(split.status, 0) << split.output;
    EXPECT_EQ(ReadFileBytes(scratch / "out02.iso"), iso);
    EXPECT_EQ(ReadFileBytes(scratch / "out01.cdr"), audio);

    // A rewritable disc blanks back to empty.
    ASSERT_TRUE(CdcBlank(d, false));
    ExpectDisc(d, 0, 0, 1, 1);
    EXPECT_EQ(DiscInfo(d).erasable, 1);
    EXPECT_FALSE(CdcRead10(d, 0, 1, raw.data(), kBlock));
}

// The first session is written incrementally, the second into a reserved track. Both are padded,
// and for each the track is closed before its session.
TEST(RecorderDvd, MinusRIncrementalThenAReservedTrackInASecondSession) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    ScratchDir scratch;
    const std::vector<uint8_t> iso = ReadFileBytes(MakeIso(scratch, "one.iso"));
    const std::vector<uint8_t> second = ReadFileBytes(MakeIso(scratch, "two.iso"));
    // Adds 160 and rounds down to a multiple of 16, so the padding is 145 to 160 blocks and writes
    // end on a 16-block boundary. For n = 200 the total is 360 / 16 * 16 = 352.
    const uint32_t n = Blocks(iso), total = (n + 160) / 16 * 16;
    EmulatedLayer layer(",media=dvd-r");
    _CDC_HANDLE1* d = layer.Handle(0);
    ExpectDisc(d, 0, 0, 1, 1);
    EXPECT_EQ(DiscInfo(d).lastPossibleLeadOut[1], 0);  // a DVD-R gives no lead-out time
    // The low four bits of 0x60 are zero, which is the incremental write type; a link size of 16
    // goes with it.
    ASSERT_TRUE(SendPage(d, 0x60, 0xC5, cdcwp::kMode1, 16));
    _CDC_PERFORMANCE performance{};
    ASSERT_TRUE(CdcGetPerformance(d, performance));
    // An address and not a count: the disc has one block more than this.
    EXPECT_EQ(performance.endLba, 2298495u);
    // The range spans the whole disc. The write speed is what the drive reports but at most 1760,
    // so a faster drive is held back and a slower one is not asked for more than it offers.
    ASSERT_TRUE(CdcSetStreaming(d, {0, 0, performance.endLba, performance.readSpeed, 1000,
                                    std::min<uint32_t>(performance.writeSpeed, 1760), 1000}));
    ASSERT_TRUE(WriteAll(d, 0, iso, kBlock, 32, total));
    ASSERT_TRUE(CdcSynchronizeCache(d));
    // Unlike track at once on a CD, synchronizing does not end the track here; the session stays
    // open until the two closes below.
    ExpectDisc(d, 1, 1, 1, 1);
    // The track goes first, by its number, then the session. The number passed with a session
    // close varies between the tests (0, 255 and 4) and the close is accepted with each.
    ASSERT_TRUE(CdcCloseTrackSession(d, false, true, false, 1));
    ASSERT_TRUE(CdcCloseTrackSession(d, false, false, true, 255));
    ExpectDisc(d, 1, 0, 2, 2);
    EXPECT_EQ(Track(d, 1).trackSize, total);
    EXPECT_EQ(ReadBlocks(d, 0, n), iso);

    // A second session the way an append reserves it: the invisible track's
    // address, a reservation, the writes, then closing track and session.
    const _CDC_DISC_INFO info = DiscInfo(d);
    // The last track of the last session is the invisible one, here track 2, so it can be asked
    // for by its real number.
    const _CDC_TRACK_INFO invisible = Track(d, info.lastTrackLastSession);
    EXPECT_EQ(invisible.nextWritableValid, 1);
    EXPECT_EQ(invisible.lastRecorded, 0u);
    const uint32_t s = invisible.nextWritable, t = (Blocks(second) + 160) / 16 * 16;
    // On this medium the second session begins right at the padded end of the first, with no gap
    // of the kind a CD leaves.
    EXPECT_EQ(s, total);
    ASSERT_TRUE(CdcReserveTrack(d, t));
    EXPECT_FALSE(CdcReserveTrack(d, t));  // one reservation at a time
    // Padded to t blocks, the size reserved, so the write fills the track exactly and the next
    // block is already outside it.
    ASSERT_TRUE(WriteAll(d, static_cast<int32_t>(s), second, kBlock, 32, t));
    std::vector<uint8_t> more(16 * kBlock);
    EXPECT_FALSE(CdcWrite10(d, static_cast<int32_t>(s + t), 16, more.data(), 16 * kBlock));  // past the reservation
    ASSERT_TRUE(CdcCloseTrackSession(d, false, true, false, info.lastTrackLastSession));
    // Track 2 was the only one open and has just been closed; the number after it names no open
    // track and is refused.
    EXPECT_FALSE(CdcCloseTrackSession(d, false, true, false, info.lastTrackLastSession + 1));
    ASSERT_TRUE(CdcCloseTrackSession(d, false, false, true, info.sessions + 2));
    ExpectDisc(d, 1, 0, 3, 3);
    EXPECT_EQ(Track(d, 2).trackStart, s);
    EXPECT_EQ(ReadBlocks(d, s, Blocks(second)), second);

    const std::string dump = (scratch / "dump.iso").string();
    std::string error;
    ASSERT_TRUE(layer.Drive(0).DumpIso(dump, error)) << error;
    const std::vector<uint8_t> dumped = ReadFileBytes(dump);
    // The dump runs from block 0 to the end of the second track, the padding of both tracks
    // included.
    EXPECT_EQ(dumped.size(), size_t{s + t} * kBlock);
    EXPECT_EQ(Prefix(dumped, iso.size()), iso);
    const auto volume = RunCommand("isoinfo -d -i " + ShellQuote(dump) + " 2>&1");
    // The size comes from the volume descriptor near the start of the dump, which belongs to the
    // first image, so it is n and not the length of the whole dump.
    EXPECT_NE(volume.output.find("Volume size is: " + std::to_string(n)), std::string::npos) << volume.output;
}

// Two ways of adding to a DVD+R or DVD+RW: the rewritable disc is formatted once and then
// overwritten at block 0, while the write-once disc takes the second image as a new session behind
// the first.
TEST(RecorderDvd, PlusRwFormatThenOverwriteAndPlusRAppendsToItsImage) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("isoinfo");
    ScratchDir scratch;
    const auto firstIso = MakeIso(scratch, "one.iso");
    const std::vector<uint8_t> iso = ReadFileBytes(firstIso);
    const std::vector<uint8_t> second = ReadFileBytes(MakeIso(scratch, "two.iso"));
    {
        EmulatedLayer layer(",media=dvd+rw,capacity=100000");
        _CDC_HANDLE1* d = layer.Handle(0);
        EXPECT_EQ(DiscInfo(d).bgFormatStatus, 0);
        _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR> capacities(8);
        ASSERT_TRUE(CdcReadFormatCapacities(d, capacities));
        ASSERT_EQ(capacities.Count(), 2);
        EXPECT_EQ(capacities[0].descriptorType, 1);  // unformatted
        EXPECT_EQ(capacities[1].formatType, 0x26);
        // The format request is the drive's own descriptor sent back with only the parameter
        // cleared, so the size asked for is one the drive has offered.
        _CDC_FORMAT_CAPACITY_DESCRIPTOR format = capacities[1];
        format.parameter = 0;
        ASSERT_TRUE(CdcFormatUnit(d, &format, 1));
        ASSERT_TRUE(CdcSynchronizeCache(d));
        // Feature 0x20 stands for random writing, which is what the overwrite from block 0 further
        // down depends on.
        EXPECT_TRUE(ScsiHasFeature(d, 0x20));
        ASSERT_TRUE(SendPage(d, 0x02, 0xC4, cdcwp::kMode1));
        ASSERT_TRUE(WriteAll(d, 0, iso, kBlock, 32));
        ASSERT_TRUE(CdcCloseTrackSession(d, false, false, true, 0));
        const _CDC_DISC_INFO info = DiscInfo(d);
        // Complete does not mean read-only on this medium: the overwrite that follows is accepted
        // in this state.
        EXPECT_EQ(info.discStatus, 2);
        EXPECT_EQ(info.erasable, 1);
        EXPECT_EQ(info.bgFormatStatus, 3);
        ASSERT_TRUE(CdcReadFormatCapacities(d, capacities));
        EXPECT_EQ(capacities[0].descriptorType, 2);
        EXPECT_EQ(capacities[0].blocks, 100000u);
        // Overwritten in place: the second image over the first.
        ASSERT_TRUE(WriteAll(d, 0, second, kBlock, 32));
        EXPECT_EQ(ReadBlocks(d, 0, Blocks(second)), second);
        std::vector<uint8_t> block(16 * kBlock);
        // Blocks 99990 to 100005 would cross the end at 100000, and the command is refused even
        // though its first ten blocks would fit.
        EXPECT_FALSE(CdcWrite10(d, 99990, 16, block.data(), 16 * kBlock));  // past the formatted area
        const std::string dump = (scratch / "plusrw.iso").string();
        std::string error;
        ASSERT_TRUE(layer.Drive(0).DumpIso(dump, error)) << error;
        // The dump may be longer than the second image, so only its beginning has to match.
        EXPECT_EQ(Prefix(ReadFileBytes(dump), second.size()), second);
        EXPECT_EQ(RunCommand("isoinfo -d -i " + ShellQuote(dump) + " >/dev/null 2>&1").status, 0);
    }
    // A DVD+R holding the first image as an appendable session takes a second.
    EmulatedLayer layer(firstIso.string() + ",media=dvd+r");
    _CDC_HANDLE1* d = layer.Handle(0);
    // The image given to the drive counts as a first, closed session, and the empty second one is
    // waiting.
    ExpectDisc(d, 1, 0, 2, 2);
    const _CDC_DISC_INFO info = DiscInfo(d);
    // Read as one big-endian number, where a CD keeps a minute, second and frame in the same
    // field.
    EXPECT_EQ(ReadBe32(info.lastPossibleLeadOut), 2295104u);  // DVD+R: its capacity in blocks
    _CDC_TRACK_INFO open{};
    ASSERT_TRUE(CdcReadInvisibleTrackInfo(d, open));
    const uint32_t s = open.nextWritable;
    // The end of the image is rounded up to a multiple of 16: 200 blocks give 215 / 16 * 16 = 208.
    // The track starts at the same address, as there is no pregap to skip.
    EXPECT_EQ(s, (Blocks(iso) + 15) / 16 * 16);
    EXPECT_EQ(open.trackStart, s);
    ASSERT_TRUE(SendPage(d, 0x02, 0xC4, cdcwp::kMode1, 16));
    ASSERT_TRUE(WriteAll(d, static_cast<int32_t>(s), second, kBlock, 32, (Blocks(second) + 160) / 16 * 16));
    // Here 255 closes the open track, where the DVD-R test gives the track's own number.
    ASSERT_TRUE(CdcCloseTrackSession(d, false, true, false, 255));
    ASSERT_TRUE(CdcCloseTrackSession(d, false, false, true, 255));
    ExpectDisc(d, 1, 0, 3, 3);
    uint8_t firstTrack = 1, lastTrack = 0;
    _Array<_CDC_TOC_DESC> toc(8);
    ASSERT_TRUE(CdcReadToc(d, firstTrack, lastTrack, toc));
    ASSERT_EQ(toc.Count(), 2);
    EXPECT_EQ(toc[1].start, s);
    EXPECT_EQ(ReadBlocks(d, 0, Blocks(iso)), iso);
    EXPECT_EQ(ReadBlocks(d, s, Blocks(second)), second);
}

// Each row makes its own drive, brings it to a state, sends one command and compares the key and
// both additional codes of the sense that comes back.
TEST(RecorderFaults, EachFaultAndMisplacedCommandGetsARecordersSense) {
    ScratchDir scratch;
    const auto iso = scratch / "zero.iso";
    testsupport::WriteFileBytes(iso, std::vector<uint8_t>(kBlock * 64));
    std::vector<uint8_t> data(kFrame * 32, 0x11);
    // One case. The setup may be null when a fresh drive is enough. Direction 1 goes with a
    // payload to send or with no data at all, 0 with an answer to fetch; key, asc and ascq are the
    // sense expected.
    struct Row {
        const char* what;
        std::string drive;
        std::function<void(_CDC_HANDLE1*)> setup;
        std::vector<uint8_t> cdb;
        uint32_t length;
        uint32_t direction;
        uint8_t key, asc, ascq;
    };
    // A failed ASSERT leaves only this lambda, not the test, so the row would still go on to send
    // its command.
    auto tao = [](_CDC_HANDLE1* d) { ASSERT_TRUE(SendPage(d, cdcwp::kTrackAtOnce, cdcwp::kNextSessionAllowed, cdcwp::kMode1)); };
    const std::vector<uint8_t> write32 = {0x2A, 0, 0, 0, 0, 0, 0, 0, 32, 0};
    // The numbers are chosen to sit on an edge. A write of 32 blocks from 0 covers 0 to 31, so a
    // fault at 31 strikes its last block and a capacity of 20 is passed within it. Sixteen blocks
    // sent as raw frames are 37632 bytes where 32768 are due. The address FF FF FF 6A is -150, the
    // first of a session at once.
    const Row rows[] = {
        {"power calibration fails on the first write", ",media=cd-r,opcfail", tao, write32, 32 * kBlock, 1, 3, 0x73, 3},
        {"an underrun loses streaming", ",media=cd-r,underrun=5", tao, write32, 32 * kBlock, 1, 3, 0x0C, 9},
        {"a write error at its block", ",media=cd-r,writeerror=31", tao, write32, 32 * kBlock, 1, 3, 0x0C, 0},
        {"a write reaching the swap meets another disc", ",media=cd-r,swapat=31", tao, write32, 32 * kBlock, 1, 6, 0x28, 0},
        {"write off the next writable address", ",media=cd-r", tao, {0x2A, 0, 0, 0, 0, 9, 0, 0, 32, 0}, 32 * kBlock, 1,
         5, 0x21, 2},
        {"write past the disc", ",media=cd-r,capacity=20", tao, write32, 32 * kBlock, 1, 5, 0x21, 0},
        {"write of the wrong block size", ",media=cd-r", tao, {0x2A, 0, 0, 0, 0, 0, 0, 0, 16, 0}, 16 * kFrame, 1, 5,
         0x64, 0},
        {"write on a closed disc", iso.string() + ",media=cd-r,final", tao,
         {0x2A, 0, 0, 0, 0x2B, 0x6A, 0, 0, 32, 0}, 32 * kBlock, 1, 5, 0x21, 2},
        {"session at once without a cue sheet", ",media=cd-r",
         [](_CDC_HANDLE1* d) { ASSERT_TRUE(SendPage(d, cdcwp::kSessionAtOnce, cdcwp::kNoNextSession, 0)); },
         {0x2A, 0, 0xFF, 0xFF, 0xFF, 0x6A, 0, 0, 1, 0}, kFrame, 1, 5, 0x2C, 0},
        {"a cue sheet frame of 75", ",media=cd-r",
         [](_CDC_HANDLE1* d) { ASSERT_TRUE(SendPage(d, cdcwp::kSessionAtOnce, cdcwp::kNoNextSession, 0)); },
         {0x5D, 0, 0, 0, 0, 0, 0, 0, 24, 0}, 24, 1, 5, 0x26, 0},
        {"raw writing in the page", ",media=cd-r", nullptr, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, 60, 1, 5, 0x26, 0},
        {"format on a CD-R", ",media=cd-r", nullptr, {0x04, 0x11, 0, 0, 0, 0}, 12, 1, 5, 0x26, 0},
        {"blank on a write-once disc", ",media=dvd+r", nullptr, {0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 1, 5,
         0x30, 0},
        {"no such track", ",media=cd-r", nullptr, {0x52, 1, 0, 0, 0, 7, 0, 0, 64, 0}, 64, 0, 5, 0x24, 0},
        {"closing a track that is not open", ",media=dvd-r", nullptr, {0x5B, 0, 1, 0, 0, 1, 0, 0, 0, 0}, 0, 1, 5, 0x24,
         0},
        {"closing an empty session", ",media=dvd-r", nullptr, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}, 0, 1, 5, 0x2C, 0},
        {"a recording command on a reading drive", iso.string(), nullptr, write32, 32 * kBlock, 1, 5, 0x20, 0},
        {"a recorder's blank disc has no TOC", ",media=cd-r", nullptr, {0x43, 0, 0, 0, 0, 0, 1, 0, 12, 0}, 12, 0, 5,
         0x24, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new drive for each row, so a fault or a page from one row cannot change the sense of
        // the next.
        EmulatedLayer layer(row.drive);
        ASSERT_EQ(layer.Drive(0).LoadError(), "");
        _CDC_HANDLE1* d = layer.Handle(0);
        if (row.setup) row.setup(d);
        std::vector<uint8_t> payload(row.length, 0x11);
        // The entry builder takes a frame count, and frames in a time run from 0 to 74, so 75 has
        // to be put in by hand. The second entry starts at byte 8 and its frame is the last of its
        // eight bytes, 15.
        if (row.cdb[0] == 0x5D) {  // lead-in, a track entry with frame 75, lead-out
            CdcPutCueEntry(payload.data(), 0, 0, 0, cdccue::kAudioNoData, 0);
            CdcPutCueEntry(payload.data() + 8, 0, 1, 1, cdccue::kAudio, 0);
            payload[15] = 75;
            CdcPutCueEntry(payload.data() + 16, 0, 0xAA, 1, cdccue::kAudioNoData, 1000);
        }
        // The payload is the row's 60 bytes and has to hold the whole page. Write type 3 is the
        // raw writing this row expects to be refused.
        if (row.cdb[0] == 0x55) CdcBuildWriteParameters(payload.data(), 0x03, 0x04, 8, false);
        // A four-byte header announcing 8 bytes, then one descriptor: 0x1000 = 4096 blocks and the
        // format type in the upper six bits, hence the shift. Together they are the 12 bytes the
        // row gives as its length.
        if (row.cdb[0] == 0x04) payload = {0, 0x80, 0, 8, 0, 0, 0x10, 0, 0x26 << 2, 0, 0, 0};
        RawResult r;
        // RunRaw is given a length but no bytes to send, so a command with a payload gets its
        // request built here.
        if (row.direction == kCdcDirectionOut && row.length != 0) {
            _CDC_REQUEST request{};
            uint8_t sense[18] = {};
            request.size = kCdcRequestSize;
            request.direction = kCdcDirectionOut;
            request.data = payload.data();
            request.dataLength = row.length;
            request.senseLength = 18;
            request.sense = sense;
            request.cdbLength = static_cast<uint32_t>(row.cdb.size());
            std::memcpy(request.cdb, row.cdb.data(), row.cdb.size());
            r.carried = CdcExecute(d, &request);
            // Copied into the same result type that RunRaw returns, so the checks below serve both
            // ways of sending.
            std::memcpy(r.sense, sense, 18);
        } else {
            r = RunRaw(d, row.cdb, row.length, row.direction);
        }
        // Carried means the command reached the drive and was answered. A refusal still counts as
        // carried, which separates the expected sense from a request that never got through.
        ASSERT_TRUE(r.carried);
        EXPECT_EQ(r.Key(), row.key);
        EXPECT_EQ(r.Asc(), row.asc);
        EXPECT_EQ(r.Ascq(), row.ascq);
    }
}

TEST(RecorderFaults, UnderrunDamagesTheTrackAndOpcFailsOnlyOnce) {
    std::vector<uint8_t> data(32 * kBlock, 0x22);
    {
        EmulatedLayer layer(",media=cd-r,underrun=40");
        _CDC_HANDLE1* d = layer.Handle(0);
        ASSERT_TRUE(SendPage(d, cdcwp::kTrackAtOnce, cdcwp::kNextSessionAllowed, cdcwp::kMode1));
        ASSERT_TRUE(CdcWrite10(d, 0, 32, data.data(), 32 * kBlock));
        // The first write ends at block 31, short of the underrun at 40; this one covers 32 to 63
        // and runs into it.
        EXPECT_FALSE(CdcWrite10(d, 32, 32, data.data(), 32 * kBlock));
        const _CDC_TRACK_INFO track = Track(d, 1);
        EXPECT_EQ(track.damage, 1);
        EXPECT_EQ(track.nextWritableValid, 0);
        EXPECT_EQ(track.lastRecorded, 39u);  // what was written before the underrun stays
        // Even the block right after the last one recorded is refused, as the damaged track no
        // longer has a next writable address.
        EXPECT_FALSE(CdcWrite10(d, 40, 1, data.data(), kBlock));
    }
    EmulatedLayer layer(",media=dvd+r,opcfail");
    _CDC_HANDLE1* d = layer.Handle(0);
    EXPECT_FALSE(CdcWrite10(d, 0, 16, data.data(), 16 * kBlock));
    ExpectDisc(d, 0, 0, 1, 1);  // nothing was written
    // The same command that failed now succeeds, so the calibration fault is spent after one write
    // and left the disc usable.
    EXPECT_TRUE(CdcWrite10(d, 0, 16, data.data(), 16 * kBlock));
}

// The swapped-in disc is blank; the store keeps what was written on the
// disc taken out.
TEST(RecorderFaults, ASwapLeavesABlankDiscAndTheStoreKeepsTheOldOne) {
    ScratchDir scratch;
    // Block 40 falls inside the second write of 32 to 63, so the first write is complete when the
    // disc changes.
    const std::string drive = ",media=dvd-r,swapat=40,store=" + (scratch / "disc.store").string();
    std::vector<uint8_t> data(32 * kBlock, 0x33);
    {
        EmulatedLayer layer(drive);
        _CDC_HANDLE1* d = layer.Handle(0);
        ASSERT_TRUE(SendPage(d, 0, cdcwp::kNextSessionAllowed, cdcwp::kMode1));
        ASSERT_TRUE(CdcWrite10(d, 0, 32, data.data(), 32 * kBlock));
        EXPECT_FALSE(CdcWrite10(d, 32, 32, data.data(), 32 * kBlock));
        ExpectDisc(d, 0, 0, 1, 1);
        // The address is back at 0 because the drive now answers for the blank disc and not for
        // the one that was written.
        EXPECT_EQ(Track(d, 1).nextWritable, 0u);
    }
    // Opened without the swap option once the first drive is gone, so what it reports is the disc
    // from the store.
    EmulatedLayer again(",media=dvd-r,store=" + (scratch / "disc.store").string());
    // The old disc ends at 32 and not at 40: nothing of the write that met the swap was kept,
    // unlike an underrun, which leaves the blocks before it.
    EXPECT_EQ(Track(again.Handle(0), 1).nextWritable, 32u);
}

// The cases build on one store file: the first drive creates it as a DVD-R, later ones find it
// held, free, of the wrong medium and finally damaged.
TEST(RecorderStore, DamagedLockedOrMismatchedStoresAreRefused) {
    ScratchDir scratch;
    const std::string store = (scratch / "disc.store").string();
    {
        // Two drives on one store at once: the second is held off, and says
        // so apart from a missing disc.
        EmulatedLayer layer(",media=dvd-r,store=" + store + ";,media=dvd-r,store=" + store);
        EXPECT_EQ(layer.Drive(0).LoadError(), "");
        EXPECT_FALSE(CdcDriveInUse(layer.Handle(0)));
        EXPECT_NE(layer.Drive(1).LoadError().find("in use"), std::string::npos) << layer.Drive(1).LoadError();
        EXPECT_TRUE(CdcDriveInUse(layer.Handle(1)));
        EXPECT_FALSE(layer.Drive(1).HasDisc());
        bool existed = false, inUse = false;
        std::string error;
        // Opening the store directly is refused as well while the first drive holds it, and the
        // flag, which starts false, has to be set by the call.
        EXPECT_EQ(emulated::RecorderStore::Open(store, existed, error, &inUse), nullptr);
        EXPECT_TRUE(inUse);
    }
    {
        // Free again once the holder has gone; a refusal for another cause is
        // no lock.
        bool existed = false, inUse = true;
        std::string error;
        // The flag starts true here, so a call that left it alone would be noticed. The store
        // returned is not kept, and the drives further down open the same file again.
        EXPECT_NE(emulated::RecorderStore::Open(store, existed, error, &inUse), nullptr) << error;
        EXPECT_FALSE(inUse);
        // The directory does not exist, so the open fails for a reason that has nothing to do with
        // a lock.
        EXPECT_EQ(emulated::RecorderStore::Open((scratch / "none" / "disc.store").string(), existed, error, &inUse), nullptr);
        EXPECT_FALSE(inUse);
    }
    {
        EmulatedLayer layer(",media=cd-r,store=" + store);
        // The message names the medium the store holds, not the cd-r that was asked for.
        EXPECT_NE(layer.Drive(0).LoadError().find("dvd-r"), std::string::npos);
        EXPECT_FALSE(CdcDriveInUse(layer.Handle(0)));
    }
    std::vector<uint8_t> bytes = ReadFileBytes(store);
    ASSERT_GE(bytes.size(), 64u);
    // Flipping one bit is certain to change the byte, whatever it held, while the checksum stays
    // as it was.
    bytes[24] ^= 0x01;  // the capacity, under the checksum
    testsupport::WriteFileBytes(store, bytes);
    EmulatedLayer layer(",media=dvd-r,store=" + store);
    EXPECT_NE(layer.Drive(0).LoadError().find("damaged"), std::string::npos) << layer.Drive(0).LoadError();
    EXPECT_FALSE(layer.Drive(0).HasDisc());
    EXPECT_EQ(ReadFileBytes(store), bytes);  // a refused store is left as it was
}

// Drives the command line tool as a separate process for each call, so the disc passes from run to
// run only through the store file.
TEST(RecorderTool, EmudiscRunsAScriptAndReportsTheDisc) {
    ScratchDir scratch;
    const std::string emudisc = std::string(QUARNELL_BIN_DIR) + "/emudisc";
    const std::string store = (scratch / "disc.store").string();
    uint8_t page[kCdcWriteParametersLength];
    CdcBuildWriteParameters(page, 0x02, 0xC4, 8, false);
    testsupport::WriteFileBytes(scratch / "page.bin", std::vector<uint8_t>(page, page + 60));
    // Twice as much data as one scripted write sends, so the halves at offsets 0 and 32768 can be
    // told apart in the dump.
    testsupport::WriteFileBytes(scratch / "data.bin", PatternBytes(32 * kBlock, 3));
    testsupport::WriteTextFile(scratch / "script.txt",
                               "55 10 00 00 00 00 00 00 3c 00 out 60 page.bin\n"
                               "2a 00 00 00 00 00 00 00 10 00 out 32768 data.bin@32768\n"
                               "2a 00 00 00 00 00 00 00 10 00 out 32768 data.bin\n"
                               "5b 00 01 00 00 01 00 00 00 00\n"
                               "51 00 00 00 00 00 00 00 04 00 in 4\n");
    const std::string drive = ShellQuote(",media=dvd+r,store=" + store);
    const auto run = RunCommand("cd " + ShellQuote(scratch.path().string()) + " && " + emudisc + " " + drive +
                                " run script.txt");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "ok\nok\nsense 5 21 02\nok\nok\n00 20 05 01\n");
    const auto info = RunCommand(emudisc + " " + drive + " info");
    EXPECT_EQ(info.output, "appendable dvd+r capacity 2295104\nsession 1 open tracks 1-1\n"
                           "track 1 mode1 start 0 index1 0 next 16 size 16 closed\n");
    ASSERT_EQ(RunCommand(emudisc + " " + drive + " dump iso " + ShellQuote((scratch / "d.iso").string())).status, 0);
    const std::vector<uint8_t> data = PatternBytes(32 * kBlock, 3);
    // Block 0 onwards holds the half of the file from offset 32768, which the first write sent;
    // the refused write of the other half left no trace.
    EXPECT_EQ(ReadFileBytes(scratch / "d.iso"), std::vector<uint8_t>(data.begin() + 16 * kBlock, data.end()));
    // A capacity that is not a number has to make the tool fail instead of falling back to a
    // default.
    EXPECT_NE(RunCommand(emudisc + " ,media=dvd+r,capacity=x info 2>/dev/null").status, 0);
}

TEST(RecorderTool, QcliListsEmulatedRecordersInRed) {
    REQUIRE_TOOL("script");
    ScratchDir scratch;
    // A terminal is what makes qcli colour its output.
    const std::string qcli = std::string(QUARNELL_BIN_DIR) + "/qcli";
    // The command is quoted twice because two shells read it: the outer one that starts script,
    // and the one script starts for its -c argument. The list ends in a semicolon, which gives a
    // second, empty entry and so a drive without recording options.
    const auto listed = RunCommand("cd " + ShellQuote(scratch.path().string()) +
                                   " && QUARNELL_CONFIG_DIR=cfg QUARNELL_EMULATED_DRIVES=',media=dvd-r;' script -qec " +
                                   ShellQuote(ShellQuote(qcli) + " x.iso -cd") + " /dev/null </dev/null");
    EXPECT_NE(listed.output.find("\033[91m[1] QUARNELLEMULATED DRIVE"), std::string::npos) << listed.output;
    // The colour is reset before the second drive, so only the recorder is shown in red.
    EXPECT_NE(listed.output.find("\033[0m[2] QUARNELLEMULATED DRIVE"), std::string::npos) << listed.output;
}

// The disc goes from sequential to restricted overwrite by a quick format and back by blanking;
// the profile is read after each change to show which mode the drive is in.
TEST(RecorderDvd, MinusRwQuickFormatOverwritesInPacketsAndBlanksBack) {
    EmulatedLayer layer(",media=dvd-rw,capacity=50000");
    _CDC_HANDLE1* d = layer.Handle(0);
    uint16_t current = 0;
    _Array<_CDC_DEVICE_PROFILE> profiles(8);
    ASSERT_TRUE(CdcGetProfiles(d, profiles, &current));
    EXPECT_EQ(current, 0x14);
    _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR> capacities(8);
    ASSERT_TRUE(CdcReadFormatCapacities(d, capacities));
    bool quick = false;
    // Starts at 1 because the first descriptor describes the current state of the disc and not a
    // format on offer.
    for (int i = 1; i < capacities.Count(); ++i) quick = quick || capacities[i].formatType == 0x15;
    EXPECT_TRUE(quick);
    const _CDC_FORMAT_CAPACITY_DESCRIPTOR grow{0, 0x13, 0, 16};
    // The same request is accepted further down, once the disc is formatted and written.
    EXPECT_FALSE(CdcFormatUnit(d, &grow, 1));  // nothing to grow on a sequential disc
    const _CDC_FORMAT_CAPACITY_DESCRIPTOR format{0, 0x15, 0, 16};
    ASSERT_TRUE(CdcFormatUnit(d, &format, 1));
    ASSERT_TRUE(CdcGetProfiles(d, profiles, &current));
    EXPECT_EQ(current, 0x13);
    EXPECT_TRUE(ScsiHasFeature(d, 0x26));
    EXPECT_FALSE(ScsiHasFeature(d, 0x21));

    const std::vector<uint8_t> data = PatternBytes(48 * kBlock, 9);
    // Starts at 32 with nothing written before it, which a sequential disc would refuse; 48 blocks
    // in packets of 16 cover 32 to 79.
    ASSERT_TRUE(WriteAll(d, 32, data, kBlock, 16));
    EXPECT_FALSE(CdcWrite10(d, 8, 16, data.data(), 16 * kBlock));  // not on a packet boundary
    ASSERT_TRUE(CdcCloseTrackSession(d, false, false, true, 0));
    ASSERT_TRUE(CdcFormatUnit(d, &grow, 1));
    const _CDC_TRACK_INFO track = Track(d, 1);
    // Growing leaves the written packets alone and the next address right behind them, 32 + 48 =
    // 80. The free blocks are the rest of the capacity, 50000 - 80 = 49920.
    EXPECT_EQ(track.nextWritable, 80u);
    EXPECT_EQ(track.freeBlocks, 50000u - 80);
    EXPECT_EQ(track.fixedPacketSize, 16u);
    EXPECT_EQ(ReadBlocks(d, 32, 48), data);
    // The blocks skipped before 32 can be read and come back as zeros.
    EXPECT_EQ(ReadBlocks(d, 0, 1), std::vector<uint8_t>(kBlock, 0));

    ASSERT_TRUE(CdcBlank(d, true));
    ExpectDisc(d, 0, 0, 1, 1);
    ASSERT_TRUE(CdcGetProfiles(d, profiles, &current));
    EXPECT_EQ(current, 0x14);
}

TEST(RecorderCd, TestWritesRecordNothingAndACueImageStartsTheDisc) {
    ScratchDir scratch;
    {
        EmulatedLayer layer(",media=cd-r");
        _CDC_HANDLE1* d = layer.Handle(0);
        ASSERT_TRUE(SendPage(d, cdcwp::kTrackAtOnce | cdcwp::kTestWrite, cdcwp::kNextSessionAllowed, cdcwp::kMode1));
        const std::vector<uint8_t> data(32 * kBlock, 0x33);
        ASSERT_TRUE(CdcWrite10(d, 0, 32, data.data(), 32 * kBlock));
        ASSERT_TRUE(CdcSynchronizeCache(d));
        // Write and synchronize both succeeded, yet the disc is still blank, so success alone does
        // not show that a test write recorded anything.
        ExpectDisc(d, 0, 0, 1, 1);
    }
    // Two sessions from a cue sheet: the recorder's disc holds both, appendable.
    const std::vector<uint8_t> frames = PatternBytes(size_t{300} * kFrame, 4);
    testsupport::WriteFileBytes(scratch / "a.bin", frames);
    testsupport::WriteTextFile(scratch / "a.cue",
                               "REM SESSION 01\nFILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                               "REM SESSION 02\n  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n");
    const auto specs = emulated::ParseDriveList((scratch / "a.cue").string() + ",media=cd-rw");
    ASSERT_EQ(specs.size(), 1u);
    // Built straight from the parsed description, with no layer around it, as only the drive's own
    // account of its disc is needed.
    emulated::EmulatedDrive drive(specs[0]);
    ASSERT_EQ(drive.LoadError(), "");
    const std::string info = drive.DescribeRecordedDisc();
    // This is the blank disc's last lead-out of 359999 frames as a block address, 359999 - 150.
    EXPECT_EQ(info.substr(0, info.find('\n')), "appendable cd-rw capacity 359849");
    EXPECT_NE(info.find("session 2 closed tracks 2-2"), std::string::npos) << info;
    const auto bad = emulated::ParseDriveList((scratch / "a.cue").string() + ",media=dvd+r");
    emulated::EmulatedDrive wrong(bad[0]);
    // A cue sheet image with audio tracks cannot start a DVD, and the drive reports that as a load
    // error.
    EXPECT_NE(wrong.LoadError().find("does not fit"), std::string::npos);
}
