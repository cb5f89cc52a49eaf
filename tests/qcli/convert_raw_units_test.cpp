// qcli -conv of raw CD images whose sectors are not bare 2352-byte sectors
// from the disc's first block: a Video CD of 2336-byte Mode 2 sectors
// (vcdimager --sector-2336) with and without its sheet, a mixed-mode BIN of
// 2448-byte units (raw sector and sub-channel) and a Mode 2 BIN behind its
// stored first pregap. Every output holds each source sector in its 2352-byte
// form (Form 2 data, subheaders, audio) where the source has it, vcd-info
// reads the Video CD back, bchunk the audio; a plain ISO of Form 2 sectors is
// refused and leaves nothing.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/qcli/convert_fixtures.h"
#include "tests/qcli/qcli_run.h"
#include "tests/support/cd_images.h"

namespace fs = std::filesystem;
using convertfixtures::AudioBytes;
using convertfixtures::CueMsf;
using convertfixtures::kRawSector;
using convertfixtures::MakeIso;
using convertfixtures::Q;
using convertfixtures::ReadText;
using qclitest::Contains;
using qclitest::RunQcli;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;
using testsupport::WriteTextFile;

namespace {

constexpr size_t kPregap = 150;
constexpr size_t kSubchannel = 96;
constexpr uint8_t kForm2Submode = 0x20;

uint8_t Bcd(size_t n) { return static_cast<uint8_t>((n / 10) << 4 | n % 10); }

// A Mode 2 Form 2 sector at absolute frame `frame`, its data `fill`.
std::vector<uint8_t> Form2Sector(size_t frame, uint8_t submode, uint8_t fill) {
    std::vector<uint8_t> s(kRawSector, fill);
    const uint8_t head[16] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                              Bcd(frame / 4500), Bcd(frame / 75 % 60), Bcd(frame % 75), 2};
    std::copy(head, head + 16, s.begin());
    const uint8_t sub[8] = {1, 1, submode, 0, 1, 1, submode, 0};
    std::copy(sub, sub + 8, s.begin() + 16);
    return s;
}

// The file's units with `extra` bytes behind each 2352-byte sector, or the
// first `cut` bytes of each dropped.
std::vector<uint8_t> Restride(const std::vector<uint8_t>& raw, size_t cut, size_t extra) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at + kRawSector <= raw.size(); at += kRawSector) {
        out.insert(out.end(), raw.begin() + long(at + cut), raw.begin() + long(at + kRawSector));
        for (size_t i = 0; i < extra; ++i) out.push_back(static_cast<uint8_t>(0x40 + (at / kRawSector + i) % 64));
    }
    return out;
}

size_t CountForm2(const std::vector<uint8_t>& raw) {
    size_t n = 0;
    for (size_t at = 0; at + kRawSector <= raw.size(); at += kRawSector)
        n += raw[at + 15] == 2 && (raw[at + 18] & kForm2Submode);
    return n;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t length) {
    if (from > bytes.size()) return {};
    return std::vector<uint8_t>(bytes.begin() + long(from), bytes.begin() + long(std::min(bytes.size(), from + length)));
}

}  // namespace

TEST(QcliConvertRawUnits, EverySectorFormConvertsInItsOwnMode) {
    for (const char* tool : {"ffmpeg", "vcdimager", "vcd-info", "genisoimage", "bchunk", "cd-info"}) REQUIRE_TOOL(tool);
    ScratchDir dir;
    // One tiny Video CD, in 2336-byte units and, as the reference, in 2352.
    // Each vcdimager run stamps the second it runs in (its -T date moves by
    // an hour from run to run), so the pair is made again until both runs
    // fell in one second: the 2336-byte units are then the reference's
    // sectors without their sync and header.
    const auto clip = RunCommand("cd " + Q(dir.path()) +
                                 " && ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=1:size=352x240:rate=29.97 "
                                 "-f lavfi -i sine=duration=1 -target ntsc-vcd v.mpg 2>&1");
    ASSERT_EQ(clip.status, 0) << clip.output;
    std::vector<uint8_t> videoCd;
    bool alike = false;
    for (int attempt = 0; attempt < 5 && !alike; ++attempt) {
        const auto made = RunCommand("cd " + Q(dir.path()) +
                                     " && vcdimager --sector-2336 -t vcd2 -c vcd.cue -b vcd.bin v.mpg "
                                     "&& vcdimager -t vcd2 -c ref.cue -b ref.bin v.mpg 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
        videoCd = ReadFileBytes(dir / "ref.bin");
        alike = Restride(videoCd, 16, 0) == ReadFileBytes(dir / "vcd.bin");
    }
    ASSERT_TRUE(alike) << "vcdimager made a different disc in 2336-byte units five times";
    ASSERT_EQ(RunCommand("cd " + Q(dir.path()) + " && mkdir lone && cp vcd.bin lone/alone.bin").status, 0);
    ASSERT_GT(CountForm2(videoCd), 0u);

    // Mixed mode in 2448-byte units: Mode 1 data, a gap, audio.
    const auto iso = MakeIso(dir.path(), "genisoimage");
    auto mixed = cdimages::Frame(iso, 1);
    const size_t dataSectors = mixed.size() / kRawSector;
    mixed.resize(mixed.size() + kPregap * kRawSector, 0);
    const auto audio = AudioBytes(120);
    mixed.insert(mixed.end(), audio.begin(), audio.end());
    WriteFileBytes(dir / "sub.bin", Restride(mixed, 0, kSubchannel));

    // A Mode 2 BIN that holds its first pregap (empty Form 2 sectors), its
    // volume, then Form 2 sectors of a movie.
    std::vector<uint8_t> held;
    for (size_t f = 0; f < kPregap; ++f) {
        const auto s = Form2Sector(f, kForm2Submode, 0);
        held.insert(held.end(), s.begin(), s.end());
    }
    const auto volume = cdimages::Frame(iso, 2);
    held.insert(held.end(), volume.begin(), volume.end());
    for (size_t n = 0; n < 40; ++n) {
        const auto s = Form2Sector(held.size() / kRawSector, 0x64, static_cast<uint8_t>(0x11 * n + 1));
        held.insert(held.end(), s.begin(), s.end());
    }
    WriteFileBytes(dir / "held.bin", held);

    struct Row {
        const char* source;
        std::vector<uint8_t> expected;  // the source in 2352-byte sectors from the disc's block 0 on
        std::vector<uint8_t> pregap;    // the first pregap the source holds
        std::vector<std::string> sheet;
        bool videoCd;
    };
    const Row rows[] = {
        {"vcd.cue", videoCd, {}, {"TRACK 01 MODE2/2352", "TRACK 02 MODE2/2352", "FLAGS DCP", "INDEX 00 00:04:00", "INDEX 01 00:06:00"}, true},
        {"lone/alone.bin", videoCd, {}, {"TRACK 01 MODE2/2352"}, false},
        {"sub.bin", mixed, {}, {"TRACK 01 MODE1/2352", "TRACK 02 AUDIO", "INDEX 01 " + CueMsf(uint32_t(dataSectors))}, false},
        {"held.bin", Slice(held, kPregap * kRawSector, held.size()), Slice(held, 0, kPregap * kRawSector),
         {"TRACK 01 MODE2/2352", "INDEX 00 00:00:00", "INDEX 01 00:02:00"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        const fs::path from = dir / row.source;
        auto r = RunQcli(from.parent_path(), "o.cue -conv cue " + from.filename().string());
        ASSERT_EQ(r.status, 0) << r.output;
        const fs::path out = from.parent_path();
        std::vector<uint8_t> bin = row.pregap;
        bin.insert(bin.end(), row.expected.begin(), row.expected.end());
        EXPECT_TRUE(ReadFileBytes(out / "o.bin") == bin);
        const std::string sheet = ReadText(out / "o.cue");
        for (const std::string& line : row.sheet) EXPECT_TRUE(Contains(sheet, line)) << line << "\n" << sheet;
        if (row.videoCd) {
            const auto info = RunCommand("cd " + Q(out) + " && timeout 60 vcd-info --no-banner --cue-file o.cue 2>&1");
            EXPECT_TRUE(Contains(info.output, "VCD 2.0 detected")) << info.output;
            EXPECT_FALSE(Contains(info.output, "not a proper")) << info.output;
        }
        if (row.expected == mixed) {
            fs::create_directories(out / "bc");
            EXPECT_EQ(convertfixtures::BchunkIso(out / "o.bin", out / "o.cue", out / "bc/t"), iso);
            EXPECT_TRUE(ReadFileBytes(out / "bc/t02.cdr") == Slice(mixed, dataSectors * kRawSector, mixed.size()));
        }

        // The NRG holds the disc's frames from frame 0: the first pregap
        // (the source's, where it holds one), then every sector.
        r = RunQcli(out, "o.nrg -conv nrg " + from.filename().string());
        ASSERT_EQ(r.status, 0) << r.output;
        const auto nrg = ReadFileBytes(out / "o.nrg");
        EXPECT_TRUE(Slice(nrg, kPregap * kRawSector, row.expected.size()) == row.expected);
        if (!row.pregap.empty()) {
            EXPECT_TRUE(Slice(nrg, 0, row.pregap.size()) == row.pregap);
        }
        const auto info = RunCommand("timeout 60 cd-info --no-device-info --nrg-file " + Q(out / "o.nrg") + " 2>&1");
        EXPECT_TRUE(Contains(info.output, row.expected == mixed ? "1: 00:02:00  000000 data" : "XA")) << info.output;
        if (row.expected == mixed) {
            EXPECT_TRUE(Contains(info.output, "2: ")) << info.output;
        }

        // A plain ISO holds the data track's 2048-byte sectors: of the
        // mixed-mode BIN its volume; of Form 2 sectors nothing.
        const std::set<std::string> before = qclitest::NamesBesideQcli(out);
        r = RunQcli(out, "o.iso -conv iso " + from.filename().string());
        if (row.expected == mixed) {
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(ReadFileBytes(out / "o.iso") == iso);
        } else {
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_TRUE(Contains(r.output, "Mode 2 Form 2 sectors")) << r.output;
            EXPECT_EQ(qclitest::NamesBesideQcli(out), before);
        }
        for (const char* name : {"o.cue", "o.bin", "o.nrg", "o.iso"}) fs::remove(out / name);
    }
}

// Sectors that do not tell their tracks: sound before the data track of a
// BIN without its sheet, and a sheet that mixes 2336-byte units with others
// in its one file. Each is refused and leaves nothing.
TEST(QcliConvertRawUnits, UnitsThatDoNotTellTheirTracksAreRefused) {
    REQUIRE_TOOL("genisoimage");
    ScratchDir dir;
    const auto iso = MakeIso(dir.path(), "genisoimage");
    auto audioFirst = AudioBytes(kPregap);
    const auto data = cdimages::Frame(iso, 1);
    audioFirst.insert(audioFirst.end(), data.begin(), data.end());
    WriteFileBytes(dir / "sound.bin", audioFirst);
    WriteFileBytes(dir / "m.bin", Restride(cdimages::Frame(iso, 2), 16, 0));
    WriteTextFile(dir / "m.cue", "FILE \"m.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n"
                                 "  TRACK 02 AUDIO\n    INDEX 01 00:00:40\n");
    const std::pair<const char*, const char*> rows[] = {{"sound.bin", "do not tell its tracks apart"},
                                                        {"m.cue", "isn't CD image file"}};
    for (const auto& [source, message] : rows)
        for (const char* format : {"iso", "cue", "nrg"}) {
            const std::string args = std::string("out.") + format + " -conv " + format + " " + source;
            SCOPED_TRACE(args);
            const std::set<std::string> before = qclitest::NamesBesideQcli(dir.path());
            const auto r = RunQcli(dir.path(), args);
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_TRUE(Contains(r.output, message)) << r.output;
            EXPECT_EQ(qclitest::NamesBesideQcli(dir.path()), before);
        }
}
