// The NRG writer fed from an emulated drive as a plain sector source: the
// images are listed by cd-info and turned back into their data by iat and
// nrg2iso; the chunks are checked byte by byte where readers are lenient.
#include <gtest/gtest.h>

#include "common/byte_order.h"
#include "containers/nrg_writer.h"
#include "optical/copy_support.h"
#include "tests/optical/copy_fixture.h"
#include "tests/optical/optical_fixture.h"

using namespace opticaltest;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

// Sectors read from a drive, bad ones where no data is expected as zeros.
class DriveSource : public NrgSectorSource {
public:
    // The raw flag must agree with the sector size given to Write: the tests pair true with
    // 2352-byte sectors and false with 2048.
    DriveSource(_CDC_HANDLE1* drive, bool raw, const copyjob::DiscMap& map) : reader_(drive, raw, map) {}
    bool ReadSectors(int64_t block, uint32_t count, uint8_t* out) override {
        // The reader's failure output is dropped here, so the writer learns the outcome from the
        // returned bool alone.
        int64_t failed = 0;
        return reader_.Read(block, count, out, failed);
    }

private:
    copyjob::BlockReader reader_;
};

// Builds the disc map from three queries to the drive: the TOC, the capacity and the full TOC. The
// checks are EXPECT rather than ASSERT because ASSERT needs a void function, so a failed query is
// reported and the map is still built from the starting values.
copyjob::DiscMap MapOf(_CDC_HANDLE1* drive) {
    uint8_t first = 1, last = 0;
    _Array<_CDC_TOC_DESC> toc;
    EXPECT_TRUE(CdcReadToc(drive, first, last, toc));
    uint32_t lastBlock = 0, length = 0;
    EXPECT_TRUE(CdcReadCapacity(drive, lastBlock, length));
    copyjob::FullToc full;
    const _bufferPtr<char> answer = CdcReadFullToc(drive, 1);
    copyjob::DecodeFullToc(reinterpret_cast<const uint8_t*>(answer.Data()), static_cast<uint32_t>(answer.Capacity()),
                           full);
    // The capacity query gives the address of the last block, so one is added to get the end: a
    // last block of 999 means 1000 blocks.
    return copyjob::DiscMap(toc, full, lastBlock + 1);
}

int Write(const std::filesystem::path& path, const std::vector<NrgTrack>& layout, uint32_t sectorSize,
          NrgSectorSource& source) {
    CorvinRAWFile* out = RawFileOpen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    // The result is kept until the file is closed, so that callers and the external tools read the
    // finished image from disk.
    const int result = WriteNrgImage(out, layout, sectorSize, 27, source);
    RawFileClose(out);
    return result;
}

// Counts whole sectors; a trailing partial sector would be dropped by the division.
uint32_t Blocks(const std::filesystem::path& path, uint32_t size) {
    return static_cast<uint32_t>(std::filesystem::file_size(path) / size);
}

// Formats an absolute frame address at 75 frames a second and 4500 a minute: 150 gives 00:02:00.
// The largest 32-bit value needs 12 characters and the terminator, which fits the 16-byte buffer.
std::string Msf(uint32_t frames) {
    char text[16];
    snprintf(text, sizeof(text), "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
    return text;
}

// Does no bounds check: offset + length must not exceed the size of bytes, so compare sizes first
// when the length of the input is not certain.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t length) {
    return {bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + length)};
}

}  // namespace

TEST(NrgWriter, MixedModeCdListsAndSplitsWithRealTools) {
    for (const char* tool : {"xorriso", "sox", "cd-info", "iat"}) REQUIRE_TOOL(tool);
    ScratchDir scratch;
    const MixedCd cd = MakeMixedCd(scratch);
    // The source files give the track lengths: data is stored as 2048 bytes a sector, audio as
    // 2352. The same files later serve as the reference for what the image holds.
    const uint32_t data = Blocks(cd.data, 2048), tone1 = Blocks(cd.audio1, 2352), tone2 = Blocks(cd.audio2, 2352);
    // Starts are absolute frames, so block 0 of the disc is frame 150. Each track begins where the
    // one before ends, and the lead-out sits at the end of the last one. The final value is the
    // pregap: 150 frames before track 1, none before the audio tracks.
    const std::vector<NrgTrack> layout = {
        {1, 0x14, 1, 150, kNrgKindMode1, data, 150},
        {1, 0x10, 2, 150 + data, kNrgKindAudio, tone1, 0},
        {1, 0x10, 3, 150 + data + tone1, kNrgKindAudio, tone2, 0},
        {1, 0x10, kNrgLeadOutPoint, 150 + data + tone1 + tone2, 0, 0, 0},
    };
    EmulatedLayer layer(cd.cue.string());
    // The map is a named variable declared before the source, so it outlives the source and the
    // reader inside it.
    const copyjob::DiscMap map = MapOf(layer.Handle(0));
    DriveSource source(layer.Handle(0), true, map);
    const auto nrg = scratch / "mixed.nrg";
    ASSERT_EQ(Write(nrg, layout, 2352, source), kNrgWriteOk);

    const std::vector<uint8_t> image = ReadFileBytes(nrg);
    // The image begins at frame 0, with the leading 150 frames included, so an absolute frame
    // times 2352 is also its offset in the file.
    const uint64_t frames = 150 + data + tone1 + tone2;
    // The last eight bytes of the image are the big-endian offset of the first chunk, which
    // follows directly after the sectors.
    const uint64_t chunkOffset = ReadBe64(image.data() + image.size() - 8);
    EXPECT_EQ(chunkOffset, frames * 2352);
    EXPECT_EQ(Slice(image, 0, 150 * 2352), std::vector<uint8_t>(150 * 2352, 0));
    EXPECT_EQ(Slice(image, (150 + data) * 2352, tone1 * 2352), ReadFileBytes(cd.audio1));
    // CUEX: lead-in, index 0 and 1 of each track, lead-out.
    const uint8_t* cuex = image.data() + chunkOffset;
    ASSERT_EQ(std::memcmp(cuex, "CUEX", 4), 0);
    // Eight entries of eight bytes each, without the tag and length that precede them.
    ASSERT_EQ(ReadBe32(cuex + 4), 64u);
    // The layout's control byte appears with its halves swapped: 0x14 becomes 0x41 and 0x10
    // becomes 0x01. Blocks are absolute frames minus 150, so track 1 has index 0 at -150 and index
    // 1 at 0, while a track without a pregap has both at the same block. The lead-out is listed as
    // track 0xAA.
    const struct {
        uint8_t adrControl, track, index;
        int32_t block;
    } expected[] = {{0x41, 0, 0, -150}, {0x41, 1, 0, -150}, {0x41, 1, 1, 0},
                    {0x01, 2, 0, int32_t(data)}, {0x01, 2, 1, int32_t(data)},
                    {0x01, 3, 0, int32_t(data + tone1)}, {0x01, 3, 1, int32_t(data + tone1)},
                    {0x01, 0xAA, 1, int32_t(data + tone1 + tone2)}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const uint8_t* e = cuex + 8 + 8 * i;
        EXPECT_EQ(e[0], expected[i].adrControl);
        EXPECT_EQ(e[1], expected[i].track);
        EXPECT_EQ(e[2], expected[i].index);
        // Stored as 32 unsigned bits, so the cast back to signed is needed for -150, which is held
        // as 0xFFFFFF6A.
        EXPECT_EQ(static_cast<int32_t>(ReadBe32(e + 4)), expected[i].block);
    }
    const uint8_t* daox = cuex + 8 + 64;
    ASSERT_EQ(std::memcmp(daox, "DAOX", 4), 0);
    // Past the 8-byte chunk header and 22 fixed bytes come track records of 42 bytes, with the
    // mode at byte 14. That puts track 1's mode at byte 44 and track 2's at byte 86.
    EXPECT_EQ(daox[8 + 22 + 14], 0x00) << "Mode 1 data";
    EXPECT_EQ(daox[8 + 22 + 42 + 14], 0x07) << "audio";
    const uint8_t* sinf = daox + 8 + 22 + 3 * 42;
    ASSERT_EQ(std::memcmp(sinf, "SINF", 4), 0);
    EXPECT_EQ(ReadBe32(sinf + 8), 3u) << "the session's tracks";

    const auto listed = RunCommand("cd-info --no-header --no-device-info --nrg-file " + ShellQuote(nrg) + " 2>&1");
    EXPECT_NE(listed.output.find("CD-ROM Track List (1 - 3)"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("  1: 00:02:00  000000 data"), std::string::npos) << listed.output;
    // The listing shows absolute times, so the 150 leading frames are part of the address.
    EXPECT_NE(listed.output.find("  3: " + Msf(150 + data + tone1)), std::string::npos) << listed.output;

    const auto converted = RunCommand("iat " + ShellQuote(nrg) + " " + ShellQuote(scratch / "iat.iso") + " 2>&1");
    EXPECT_EQ(converted.status, 0) << converted.output;
    const auto data1 = ReadFileBytes(cd.data);
    // Only the length of the data track is compared; anything the tool writes after it is ignored.
    EXPECT_EQ(Slice(ReadFileBytes(scratch / "iat.iso"), 0, data1.size()), data1);
    // Our own NRG reader opens it on the data track.
    const auto opened = ReadThroughFactory(nrg);
    ASSERT_GE(opened.size(), data1.size());
    EXPECT_EQ(Slice(opened, 0, data1.size()), data1);
}

TEST(NrgWriter, UserDataImageAndTwoSessions) {
    for (const char* tool : {"xorriso", "genisoimage", "nrg2iso", "iat"}) REQUIRE_TOOL(tool);
    ScratchDir scratch;
    const TwoSessionCd cd = MakeTwoSessionCd(scratch);
    const uint32_t one = Blocks(cd.first, 2048), two = Blocks(cd.second, 2048);
    // Two images joined by a semicolon give two drives: handle 0 holds the plain ISO and handle 1
    // the two-session disc.
    EmulatedLayer layer(cd.first.string() + ";" + cd.cue.string());

    // One Mode 1 track of 2048-byte sectors: nrg2iso gives the ISO back.
    {
        const copyjob::DiscMap map = MapOf(layer.Handle(0));
        DriveSource source(layer.Handle(0), false, map);
        const std::vector<NrgTrack> layout = {{1, 0x14, 1, 150, kNrgKindMode1, one, 150},
                                              {1, 0x14, kNrgLeadOutPoint, 150 + one, 0, 0, 0}};
        const auto nrg = scratch / "one.nrg";
        ASSERT_EQ(Write(nrg, layout, 2048, source), kNrgWriteOk);
        const auto converted =
            RunCommand("nrg2iso " + ShellQuote(nrg) + " " + ShellQuote(scratch / "one-back.iso") + " 2>&1");
        EXPECT_EQ(converted.status, 0) << converted.output;
        // nrg2iso drops the 150 leading frames and keeps the rest, chunks too.
        const auto first = ReadFileBytes(cd.first);
        EXPECT_EQ(Slice(ReadFileBytes(scratch / "one-back.iso"), 0, first.size()), first);
        const auto opened = ReadThroughFactory(nrg);
        ASSERT_GE(opened.size(), first.size());
        EXPECT_EQ(Slice(opened, 0, first.size()), first);
    }
    // Two sessions of raw sectors: the gap between them is zeros, and each
    // session has its own CUEX/DAOX pair and SINF chunk.
    {
        const copyjob::DiscMap map = MapOf(layer.Handle(1));
        DriveSource source(layer.Handle(1), true, map);
        const std::vector<NrgTrack> layout = {
            {1, 0x14, 1, 150, kNrgKindMode1, one, 150},
            {1, 0x14, kNrgLeadOutPoint, 150 + one, 0, 0, 0},
            {2, 0x14, 2, 150 + cd.secondStart, kNrgKindMode1, two, 150},
            {2, 0x14, kNrgLeadOutPoint, 150 + cd.secondStart + two, 0, 0, 0},
        };
        const auto nrg = scratch / "two.nrg";
        ASSERT_EQ(Write(nrg, layout, 2352, source), kNrgWriteOk);
        const std::vector<uint8_t> image = ReadFileBytes(nrg);
        const uint64_t chunkOffset = ReadBe64(image.data() + image.size() - 8);
        EXPECT_EQ(chunkOffset, (150 + uint64_t{cd.secondStart} + two) * 2352);
        // The gap runs from the first session's lead-out at frame 150 + one up to the second
        // track's pregap. That pregap starts at 150 + secondStart - 150, which is secondStart, so
        // its frames are left out of this check.
        const size_t gap = (150 + one) * 2352, gapEnd = (uint64_t{cd.secondStart}) * 2352;
        EXPECT_EQ(Slice(image, gap, gapEnd - gap), std::vector<uint8_t>(gapEnd - gap, 0));
        // Built from a byte range, so zero bytes inside the chunks do not end the string and the
        // searches cover all of it.
        const std::string chunks(image.begin() + static_cast<long>(chunkOffset), image.end());
        size_t cuex = 0, sinf = 0;
        for (size_t at = chunks.find("CUEX"); at != std::string::npos; at = chunks.find("CUEX", at + 1)) ++cuex;
        for (size_t at = chunks.find("SINF"); at != std::string::npos; at = chunks.find("SINF", at + 1)) ++sinf;
        EXPECT_EQ(cuex, 2u);
        EXPECT_EQ(sinf, 2u);
        // cd-info stops at a second CUEX chunk; iat reads both sessions.
        const auto converted = RunCommand("iat " + ShellQuote(nrg) + " " + ShellQuote(scratch / "two.iso") + " 2>&1");
        EXPECT_EQ(converted.status, 0) << converted.output;
        const auto back = ReadFileBytes(scratch / "two.iso");
        const auto first = ReadFileBytes(cd.first), second = ReadFileBytes(cd.second);
        // The converted file keeps the disc's block positions at 2048 bytes each, so the second
        // session starts at secondStart * 2048. The size is asserted first because the slices
        // below rely on it.
        ASSERT_EQ(back.size(), size_t{cd.secondStart} * 2048 + second.size());
        EXPECT_EQ(Slice(back, 0, first.size()), first);
        EXPECT_EQ(Slice(back, size_t{cd.secondStart} * 2048, second.size()), second);
    }
}

// Layouts the writer must refuse rather than write something misleading.
TEST(NrgWriter, RefusesLayoutsItCannotWrite) {
    // Reads succeed every time, so a refusal cannot be put down to the source. It fills 2352 bytes
    // a sector whatever the case's sector size, so a case that gets as far as reading needs room
    // for that.
    struct Zeros : NrgSectorSource {
        bool ReadSectors(int64_t, uint32_t count, uint8_t* out) override {
            std::memset(out, 0, size_t{count} * 2352);
            return true;
        }
    } zeros;
    ScratchDir scratch;
    // Placed at frame 1000, well past the end of every track below, so the lead-out is not itself
    // a reason for refusal.
    const NrgTrack leadOut{1, 0x14, kNrgLeadOutPoint, 1000, 0, 0, 0};
    struct Case {
        const char* what;
        std::vector<NrgTrack> layout;
        uint32_t sectorSize;
        int result;
    };
    // Each layout breaks one rule. In the last, track 1 covers frames 150 to 249 while track 2
    // starts at 200, which has its own result code, unlike the other three.
    const Case cases[] = {
        {"no lead-out", {{1, 0x14, 1, 150, 1, 10, 150}}, 2352, kNrgWriteBadLayout},
        {"no track", {leadOut}, 2352, kNrgWriteBadLayout},
        {"odd sector size", {{1, 0x14, 1, 150, 1, 10, 150}, leadOut}, 2336, kNrgWriteBadLayout},
        {"overlapping tracks", {{1, 0x14, 1, 150, 1, 100, 150}, {1, 0x14, 2, 200, 1, 10, 0}, leadOut}, 2352,
         kNrgWriteTrackOrder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one path; opening with "wb" empties the file each time, so nothing
        // carries over.
        EXPECT_EQ(Write(scratch / "x.nrg", c.layout, c.sectorSize, zeros), c.result);
    }
}
