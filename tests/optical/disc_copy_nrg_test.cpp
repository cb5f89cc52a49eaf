// The NRG copy of a disc, its layout read as the raw-disc reader reads it:
// real readers (cd-info, iat, nrg2iso) list its tracks and give its data
// back, and our NRG reader opens it on its last session.
#include <gtest/gtest.h>

#include "common/byte_order.h"
#include "tests/optical/copy_fixture.h"
#include "tests/optical/optical_fixture.h"

using namespace opticaltest;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;

namespace {

// size is the sector size of the given file: 2048 for a volume image, 2352 for raw audio. A
// partial last sector is not counted.
uint32_t Blocks(const std::filesystem::path& path, uint32_t size) {
    return static_cast<uint32_t>(std::filesystem::file_size(path) / size);
}

// An offset at or past the end gives an empty result, and this must be settled before the
// iterators are formed. A length that runs over the end is cut, so slicing 10 bytes from offset 5
// with length 100 gives the last 5.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t length) {
    if (offset >= bytes.size()) return {};
    return {bytes.begin() + static_cast<long>(offset),
            bytes.begin() + static_cast<long>(std::min(bytes.size(), offset + length))};
}

}  // namespace

TEST(DiscCopyNrg, MixedModeCdIsListedAndSplitByRealReaders) {
    for (const char* tool : {"xorriso", "sox", "cd-info", "iat"}) REQUIRE_TOOL(tool);
    ScratchDir scratch;
    const MixedCd cd = MakeMixedCd(scratch);
    const uint32_t data = Blocks(cd.data, 2048), tone1 = Blocks(cd.audio1, 2352);
    EmulatedLayer layer(cd.cue.string());
    RecordingReporter reporter;
    const auto nrg = scratch / "mixed.nrg";
    ASSERT_EQ(RunJob(layer.Handle(0), kCopyNrg, kCopyModeImage, nrg.string(), reporter).result, kCopyOk);

    const auto image = ReadFileBytes(nrg);
    // Track 1 starts 150 blocks into the file and its sectors are stored raw. With 300 data blocks
    // the first tone would begin at (150 + 300) * 2352 = 1058400.
    EXPECT_EQ(Slice(image, (150 + data) * 2352, tone1 * 2352), ReadFileBytes(cd.audio1));
    const auto listed = RunCommand("cd-info --no-header --no-device-info --nrg-file " + ShellQuote(nrg) + " 2>&1");
    EXPECT_NE(listed.output.find("CD-ROM Track List (1 - 3)"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("  1: 00:02:00  000000"), std::string::npos) << listed.output;
    const auto converted = RunCommand("iat " + ShellQuote(nrg) + " " + ShellQuote(scratch / "iat.iso") + " 2>&1");
    EXPECT_EQ(converted.status, 0) << converted.output;
    const auto iso = ReadFileBytes(cd.data);
    // Only the length of the data volume is compared, both here and through our reader; what
    // follows it in either result is not looked at.
    EXPECT_EQ(Slice(ReadFileBytes(scratch / "iat.iso"), 0, iso.size()), iso);
    EXPECT_EQ(Slice(ReadThroughFactory(nrg), 0, iso.size()), iso);
}

TEST(DiscCopyNrg, TwoSessionCdAndADriveWithoutCdRead) {
    for (const char* tool : {"xorriso", "genisoimage", "nrg2iso", "iat"}) REQUIRE_TOOL(tool);
    ScratchDir scratch;
    const TwoSessionCd cd = MakeTwoSessionCd(scratch);
    // The nocdread option belongs to the second drive alone, so the two-session CD is still read
    // with CD Read.
    EmulatedLayer layer(cd.cue.string() + ";" + cd.first.string() + ",nocdread");
    RecordingReporter reporter;

    const auto two = scratch / "two.nrg";
    ASSERT_EQ(RunJob(layer.Handle(0), kCopyNrg, kCopyModeImage, two.string(), reporter).result, kCopyOk);
    // cd-info stops at a second session's chunks; iat reads both sessions.
    const auto split = RunCommand("iat " + ShellQuote(two) + " " + ShellQuote(scratch / "two.iso") + " 2>&1");
    EXPECT_EQ(split.status, 0) << split.output;
    const auto both = ReadFileBytes(scratch / "two.iso");
    EXPECT_EQ(Slice(both, 0, std::filesystem::file_size(cd.first)), ReadFileBytes(cd.first));
    // In the converted image the second session lies at its disc address times 2048, so the gap
    // between the sessions has to be there as well.
    EXPECT_EQ(Slice(both, size_t{cd.secondStart} * 2048, std::filesystem::file_size(cd.second)),
              ReadFileBytes(cd.second));
    // Our reader opens the last session: its descriptors at 16, its files where they were.
    const auto opened = ReadThroughFactory(two);
    const auto second = ReadFileBytes(cd.second);
    // Block 16 must come from the second session, although that block of the disc belongs to the
    // first.
    EXPECT_EQ(Slice(opened, 16 * 2048, 2048), Slice(second, 16 * 2048, 2048));
    // 32768 is 16 * 2048, the blocks ahead of the session's descriptors, which are left out on
    // both sides. The right-hand length is larger than what remains and is cut at the end, so both
    // slices have second.size() - 32768 bytes.
    EXPECT_EQ(Slice(opened, size_t{cd.secondStart} * 2048 + 32768, second.size() - 32768),
              Slice(second, 32768, second.size()));

    // Without CD Read: 2048-byte sectors, which nrg2iso gives back.
    const auto one = scratch / "one.nrg";
    // The same job and format as above; only the drive differs.
    ASSERT_EQ(RunJob(layer.Handle(1), kCopyNrg, kCopyModeImage, one.string(), reporter).result, kCopyOk);
    const auto back = scratch / "one-back.iso";
    const auto converted = RunCommand("nrg2iso " + ShellQuote(one) + " " + ShellQuote(back) + " 2>&1");
    EXPECT_EQ(converted.status, 0) << converted.output;
    const auto first = ReadFileBytes(cd.first);
    // The start of the converted file must be the volume; a longer file would still pass.
    EXPECT_EQ(Slice(ReadFileBytes(back), 0, first.size()), first);
}
