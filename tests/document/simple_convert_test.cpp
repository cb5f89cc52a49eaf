// The Tools menu's small converters: the Mode 1 frames and the sheet an ISO
// becomes, the ISO a raw BIN gives back (xorriso's isohybrid image through
// our BIN and bchunk's, vcdimager's Mode 2 disc), and failures and cancels
// that leave nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "document/convert_support.h"
#include "document/simple_convert.h"
#include "tests/media/mpeg_fixtures.h"
#include "tests/support/edc_check.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using testsupport::WriteFileBytes;

namespace {

// A raw CD sector is 12 sync bytes, a 4-byte header, 2048 user bytes, then checksum and parity,
// 2352 in all. In Mode 1 the user data therefore starts at 16 and the checksum at 2064, the
// offsets used throughout the tests.
constexpr size_t kUser = 2048;
constexpr size_t kRaw = 2352;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// An ISO-shaped file of `sectors` sectors: pattern bytes, the primary
// descriptor's type and identifier at sector 16.
std::vector<uint8_t> TinyIso(size_t sectors) {
    std::vector<uint8_t> iso(sectors * kUser);
    // The i * 31 part repeats every 256 bytes, so alone it would make all sectors equal. Adding
    // the sector number i / 2048 shifts each sector's bytes, so neighbouring sectors that are
    // swapped or repeated show up in a comparison.
    for (size_t i = 0; i < iso.size(); ++i) iso[i] = static_cast<uint8_t>(i * 31 + i / 2048);
    // With 16 sectors or fewer there is no sector 16 to hold the descriptor, and writing it would
    // run past the vector. Such a file is pattern bytes only.
    if (sectors > 16) {
        const uint8_t pvd[] = {1, 'C', 'D', '0', '0', '1', 1};
        std::copy(std::begin(pvd), std::end(pvd), iso.begin() + 16 * kUser);
    }
    return iso;
}

// xorriso's isohybrid image: MBR and partition table in the system area.
fs::path HybridIso(const fs::path& dir) {
    fs::create_directories(dir / "tree/isolinux");
    fs::copy_file("/usr/lib/ISOLINUX/isolinux.bin", dir / "tree/isolinux/isolinux.bin");
    testsupport::WriteTextFile(dir / "tree/readme.txt", testsupport::PatternBytes(70000, 5));
    const auto made = RunCommand("xorriso -as mkisofs -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin "
                                 "-b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 "
                                 "-boot-info-table -R -J -V HYBRID -quiet -o " +
                                 Q(dir / "hybrid.iso") + " " + Q(dir / "tree") + " 2>&1");
    // An ASSERT returns without a value and cannot be used in a function that returns a path. A
    // failed xorriso is therefore only recorded here, and the path is returned all the same.
    EXPECT_EQ(made.status, 0) << made.output;
    return dir / "hybrid.iso";
}

// Runs the job to its end on the calling thread with an empty progress callback and hands back its
// code, so a test can look at the files as soon as this returns.
EngineErrorCode Convert(SimpleConversion kind, const fs::path& source, const fs::path& target) {
    auto job = MakeSimpleConvertJob(kind, source.string(), target.string(), nullptr, {});
    return job->Run();
}

TEST(SimpleConvert, IsoBecomesMode1FramesFrom0200AndAThreeLineSheet) {
    ScratchDir dir;
    fs::create_directories(dir / "out.d");
    const auto iso = TinyIso(80);
    WriteFileBytes(dir / "src.iso", iso);
    const fs::path bin = dir / "out.d" / "disc.bin";
    ASSERT_EQ(Convert(SimpleConversion::IsoToBin, dir / "src.iso", bin), kErrSuccess);
    const auto raw = ReadFileBytes(bin);
    ASSERT_EQ(raw.size(), 80 * kRaw);
    // Header times are BCD and start at 00:02:00, which is 150 frames at 75 a second. Sector 74 is
    // frame 224, or 2 * 75 + 74, so its last byte is 0x74; sector 75 is frame 225 and turns over
    // to 00:03:00.
    struct {
        size_t sector;
        uint8_t m, s, f;
    } const headers[] = {{0, 0, 2, 0}, {1, 0, 2, 1}, {2, 0, 2, 2}, {74, 0, 2, 0x74}, {75, 0, 3, 0}, {79, 0, 3, 4}};
    for (const auto& h : headers) {
        SCOPED_TRACE(h.sector);
        const uint8_t* sector = raw.data() + h.sector * kRaw;
        EXPECT_EQ(sector[12], h.m);
        EXPECT_EQ(sector[13], h.s);
        EXPECT_EQ(sector[14], h.f);
        EXPECT_EQ(sector[15], 1);
        EXPECT_TRUE(std::equal(sector + 16, sector + 16 + kUser, iso.begin() + h.sector * kUser));
        // The checksum covers the first 2064 bytes, which are sync, header and user data, and is
        // stored low byte first right after them.
        EXPECT_EQ(edccheck::BitSerialEdc(sector, 2064),
                  uint32_t(sector[2064]) | sector[2065] << 8 | sector[2066] << 16 | uint32_t(sector[2067]) << 24);
        // Mode 1 parity leaves out the 12 sync bytes, so the check starts at the header.
        EXPECT_TRUE(edccheck::ParityHolds(sector + 12));
    }
    // The sheet lies beside the BIN (a dot in the folder name moves nothing)
    // and names it by its full path.
    const auto sheet = ReadFileBytes(dir / "out.d" / "disc.cue");
    EXPECT_EQ(std::string(sheet.begin(), sheet.end()),
              "FILE \"" + bin.string() + "\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
}

// -conv cue frames an ISO past 99 minutes: the header's minute is two BCD
// digits and wraps to 00 (one sector each side of the turn, framed alone, so
// no gigabyte of BIN is needed); EDC and parity still hold.
TEST(SimpleConvert, Mode1HeaderMinuteWrapsPast99) {
    const auto user = TinyIso(1);
    // A minute is 4500 frames, and the 150 frames of the two-second start are taken off to get the
    // block. Block 449849 is 99:59:74, the last time two digits can hold; block 449850 would be
    // minute 100 and is written as 00:00:00.
    struct {
        uint64_t block;
        uint8_t m, s, f;
    } const headers[] = {{0, 0x00, 0x02, 0x00}, {99 * 4500 + 59 * 75 + 74 - 150, 0x99, 0x59, 0x74},
                         {100 * 4500 - 150, 0x00, 0x00, 0x00}, {100 * 4500 + 12 * 75 + 3 - 150, 0x00, 0x12, 0x03}};
    for (const auto& h : headers) {
        SCOPED_TRACE(h.block);
        uint8_t sector[kRaw];
        convert::FrameMode1Sector(user.data(), h.block, sector);
        EXPECT_EQ(sector[12], h.m);
        EXPECT_EQ(sector[13], h.s);
        EXPECT_EQ(sector[14], h.f);
        EXPECT_EQ(edccheck::BitSerialEdc(sector, 2064),
                  uint32_t(sector[2064]) | sector[2065] << 8 | sector[2066] << 16 | uint32_t(sector[2067]) << 24);
        EXPECT_TRUE(edccheck::ParityHolds(sector + 12));
    }
}

TEST(SimpleConvert, RefusalsLeaveNoOutput) {
    ScratchDir dir;
    // Sixteen sectors are 32768 bytes, so the file ends exactly where the descriptor would begin.
    WriteFileBytes(dir / "32k.iso", TinyIso(16));
    WriteFileBytes(dir / "odd.iso", std::vector<uint8_t>(17 * kUser + 1, 0));
    auto noPvd = TinyIso(20);
    // Only the type byte changes, from 1 to 2, and CD001 stays in place: the identifier alone must
    // not be enough.
    noPvd[16 * kUser] = 2;
    WriteFileBytes(dir / "nopvd.iso", noPvd);
    // A raw file whose identifier follows no 01 byte, and one without any.
    std::vector<uint8_t> badType(20 * kRaw, 0);
    // In a raw Mode 1 sector the descriptor's type byte lies at 16 and its identifier at 17. The
    // text is where it belongs, and the 0xFF before it is the sole reason to refuse.
    std::copy_n("CD001", 5, badType.begin() + 16 * kRaw + 17);
    badType[16 * kRaw + 16] = 0xFF;
    WriteFileBytes(dir / "badtype.bin", badType);
    // 0x43 is the letter C, so every position looks like the start of CD001 but none goes on with
    // a D.
    WriteFileBytes(dir / "plain.bin", std::vector<uint8_t>(20 * kRaw, 0x43));
    struct Case {
        SimpleConversion kind;
        const char* source;
        EngineErrorCode code;
    } const cases[] = {
        {SimpleConversion::IsoToBin, "32k.iso", kErrNotIsoImage},
        {SimpleConversion::IsoToBin, "odd.iso", kErrNotIsoImage},
        {SimpleConversion::IsoToBin, "nopvd.iso", kErrNotIsoImage},
        {SimpleConversion::IsoToBin, "missing.iso", kErrNotImageFile},
        {SimpleConversion::BinToIso, "badtype.bin", 26},
        {SimpleConversion::BinToIso, "plain.bin", 26},
        {SimpleConversion::BinToIso, "missing.bin", kErrNotImageFile},
        {SimpleConversion::AnyToIso, "missing.iso", kErrNotImageFile},
        {SimpleConversion::AnyToBin, "missing.iso", kErrNotImageFile},
    };
    // All cases share one folder and one target name. An output or sheet left by one case would
    // also fail the checks of those after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(Convert(c.kind, dir / c.source, dir / "out.x"), c.code);
        EXPECT_FALSE(fs::exists(dir / "out.x"));
        EXPECT_FALSE(fs::exists(dir / "out.cue"));
    }
}

TEST(SimpleConvert, HybridIsoThroughBinComesBackWholeAndMatchesBchunk) {
    REQUIRE_TOOL("xorriso");
    REQUIRE_TOOL("bchunk");
    ScratchDir dir;
    const fs::path iso = HybridIso(dir.path());
    const auto original = ReadFileBytes(iso);
    // Two empty files would compare equal, so the comparisons below mean something only once the
    // source is known to hold data.
    ASSERT_GT(original.size(), 0u);
    ASSERT_EQ(Convert(SimpleConversion::IsoToBin, iso, dir / "h.bin"), kErrSuccess);
    // Any format to BIN frames an ISO the same way.
    ASSERT_EQ(Convert(SimpleConversion::AnyToBin, iso, dir / "any.bin"), kErrSuccess);
    EXPECT_EQ(ReadFileBytes(dir / "any.bin"), ReadFileBytes(dir / "h.bin"));

    ASSERT_EQ(Convert(SimpleConversion::BinToIso, dir / "h.bin", dir / "back.iso"), kErrSuccess);
    EXPECT_EQ(ReadFileBytes(dir / "back.iso"), original);
    // bchunk is given the BIN, the sheet and a base name, to which it adds the track number and
    // extension, hence bchunk01.iso.
    const auto r = RunCommand("cd " + Q(dir.path()) + " && bchunk h.bin h.cue bchunk 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFileBytes(dir / "bchunk01.iso"), original);

    // The source here is the sheet, not the BIN, so the job has to reach the sector data through
    // it.
    ASSERT_EQ(Convert(SimpleConversion::AnyToIso, dir / "h.cue", dir / "any.iso"), kErrSuccess);
    EXPECT_EQ(ReadFileBytes(dir / "any.iso"), original);
}

TEST(SimpleConvert, VideoCdMode2BinBecomesAnIsoThatIsoinfoReads) {
    REQUIRE_TOOL("vcdimager");
    REQUIRE_TOOL("isoinfo");
    ScratchDir dir;
    const fs::path clip = mediatest::MakeTargetClip(dir.path(), "vcd");
    ASSERT_FALSE(clip.empty());
    const auto made = RunCommand("cd " + Q(dir.path()) + " && vcdimager -t vcd2 -l VIDEODISC -c v.cue -b v.bin " +
                                 Q(clip) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    // Mode 2 sectors carry an 8-byte subheader before the user data, which then starts at 24
    // instead of 16. With the wrong offset isoinfo would find neither the volume name nor the
    // MPEGAV folder.
    ASSERT_EQ(Convert(SimpleConversion::BinToIso, dir / "v.bin", dir / "v.iso"), kErrSuccess);
    const auto info = RunCommand("isoinfo -d -i " + Q(dir / "v.iso"));
    EXPECT_NE(info.output.find("Volume id: VIDEODISC"), std::string::npos) << info.output;
    const auto list = RunCommand("isoinfo -l -i " + Q(dir / "v.iso"));
    EXPECT_NE(list.output.find("MPEGAV"), std::string::npos) << list.output;
}

TEST(SimpleConvert, ImmutableSourceConvertsToIso) {
    ScratchDir dir;
    const auto iso = TinyIso(40);
    WriteFileBytes(dir / "ro.iso", iso);
    // Read-only bits stop a user from opening it for writing; root only an
    // immutable file.
    const bool root = ::geteuid() == 0;
    const std::string lock = root ? "chattr +i " : "chmod 0444 ";
    if (RunCommand(lock + Q(dir / "ro.iso") + " 2>&1").status != 0) GTEST_SKIP() << "no immutable files here";
    const EngineErrorCode code = Convert(SimpleConversion::AnyToIso, dir / "ro.iso", dir / "copy.iso");
    // The lock comes off before the assertion, which leaves the test on failure; an immutable file
    // would otherwise stay behind and could not be deleted.
    RunCommand((root ? "chattr -i " : "chmod 0644 ") + Q(dir / "ro.iso"));
    ASSERT_EQ(code, kErrSuccess);
    EXPECT_EQ(ReadFileBytes(dir / "copy.iso"), iso);
}

TEST(SimpleConvert, CancelAndFailedSheetLeaveExistingTargetsAsTheyWere) {
    ScratchDir dir;
    // The source has 3000 sectors, about 6 MB, because the cancel below needs a progress report
    // with bytes done before the job has finished.
    WriteFileBytes(dir / "src.iso", TinyIso(3000));
    // A raw copy of it for the BIN source.
    ASSERT_EQ(Convert(SimpleConversion::IsoToBin, dir / "src.iso", dir / "src.bin"), kErrSuccess);
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    for (SimpleConversion kind : {SimpleConversion::IsoToBin, SimpleConversion::BinToIso, SimpleConversion::AnyToIso,
                                  SimpleConversion::AnyToBin}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const fs::path source = dir / (kind == SimpleConversion::BinToIso ? "src.bin" : "src.iso");
        WriteFileBytes(dir / "t.out", old);
        // The pointer is declared first because the callback captures it by reference. It is set
        // by the time Run reports progress, so the callback can cancel the very job that calls it.
        std::unique_ptr<ConvertJob> job;
        job = MakeSimpleConvertJob(kind, source.string(), (dir / "t.out").string(), nullptr,
                                   [&](const JobProgress& p) {
                                       // Waiting for done above zero stops the job in the middle
                                       // of its work, not before it has begun.
                                       if (p.done > 0) job->Cancel();
                                   });
        EXPECT_EQ(job->Run(), kErrCancelled);
        EXPECT_EQ(ReadFileBytes(dir / "t.out"), old);
        EXPECT_FALSE(fs::exists(dir / "t.cue"));
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
        EXPECT_EQ(entries, 4u);  // src.iso, src.bin, src.cue, t.out: no temporary left
    }
    // A sheet that cannot be written fails the BIN too.
    fs::create_directories(dir / "x.cue/keep");
    EXPECT_EQ(Convert(SimpleConversion::AnyToBin, dir / "src.iso", dir / "x.bin"), kErrCreateFile);
    EXPECT_FALSE(fs::exists(dir / "x.bin"));
}

}  // namespace
