// qcli extracting CD track images (CUE/BIN, .ccd/.img, .mds/.mdf, .nrg)
// written around one xorriso image: each gives back the source tree exactly.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/qcli/qcli_run.h"
#include "tests/support/cd_images.h"

namespace fs = std::filesystem;
using qclitest::RunQcli;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;
using testsupport::ShellQuote;
using testsupport::WriteFileBytes;
using testsupport::WriteTextFile;

namespace {

void ExpectSameFiles(const fs::path& a, const fs::path& b) {
    size_t files = 0, other = 0;
    for (const auto& entry : fs::recursive_directory_iterator(a)) {
        const fs::path rel = fs::relative(entry.path(), a);
        ASSERT_TRUE(fs::exists(b / rel)) << rel;
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(ReadFileBytes(entry.path()), ReadFileBytes(b / rel)) << rel;
    }
    for (const auto& entry : fs::recursive_directory_iterator(b)) other += entry.is_regular_file();
    EXPECT_EQ(files, other);
}

}  // namespace

TEST(QcliTrackImages, ExtractsEveryDescriptorKindWhole) {
    REQUIRE_TOOL("xorriso");
    ScratchDir dir;
    fs::create_directories(dir / "tree/sub");
    WriteTextFile(dir / "tree/readme.txt", "hello\n");
    std::vector<uint8_t> big(200000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + i / 253);
    WriteFileBytes(dir / "tree/sub/big.dat", big);
    const auto made = testsupport::RunCommand("xorriso -as mkisofs -R -J -quiet -o " +
                                              ShellQuote((dir / "src.iso").string()) + " " +
                                              ShellQuote((dir / "tree").string()) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    const auto iso = ReadFileBytes(dir / "src.iso");
    const uint32_t sectors = static_cast<uint32_t>(iso.size() / 2048);
    const auto raw = cdimages::Frame(iso, 1);
    const std::vector<cdimages::Track> tracks = {{1, true, 1, 0, sectors, 0}};

    WriteFileBytes(dir / "d.bin", raw);
    WriteTextFile(dir / "d.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    WriteFileBytes(dir / "d.img", raw);
    WriteTextFile(dir / "d.ccd", cdimages::CcdText(tracks));
    WriteFileBytes(dir / "d.mdf", raw);
    WriteFileBytes(dir / "d.mds", cdimages::MdsBytes(tracks, {2352}, {0}, "*.mdf"));
    std::vector<uint8_t> nrg(150 * 2048, 0);
    nrg.insert(nrg.end(), iso.begin(), iso.end());
    const auto chunks = cdimages::NrgChunks({{1, true, 1, 0, sectors, 150}}, {2048}, {150 * 2048}, {0x00}, nrg.size());
    nrg.insert(nrg.end(), chunks.begin(), chunks.end());
    WriteFileBytes(dir / "d.nrg", nrg);
    // Version 1 of the same disc: CUES with absolute M:S:F cue points, DAOI
    // with 32-bit offsets, a SINF chunk, "NERO" and a 32-bit chunk offset.
    // cd-info lists its data track where the disc has it.
    std::vector<uint8_t> nrg1(nrg.begin(), nrg.begin() + long(150 * 2048 + iso.size()));
    auto chunks1 = cdimages::NrgChunks({{1, true, 1, 0, sectors, 150}}, {2048}, {150 * 2048}, {0x00}, nrg1.size(), true);
    const std::vector<uint8_t> sinf = {'S', 'I', 'N', 'F', 0, 0, 0, 4, 0, 0, 0, 1};
    chunks1.insert(chunks1.end() - 16, sinf.begin(), sinf.end());  // before END! and the footer
    nrg1.insert(nrg1.end(), chunks1.begin(), chunks1.end());
    WriteFileBytes(dir / "d1.nrg", nrg1);
    // The same with its lead-out cue point in BCD digits, as some writers
    // code it: the DAOI offsets place the track and the lead-out, and the
    // open says the cue points were passed over.
    auto bcd = nrg1;
    const size_t cues = std::search(bcd.begin() + long(150 * 2048 + iso.size()), bcd.end(), "CUES", "CUES" + 4) - bcd.begin();
    ASSERT_LT(cues, bcd.size());
    bool patched = false;
    for (size_t at = cues + 8; at + 8 <= cues + 8 + ((size_t(bcd[cues + 6]) << 8) | bcd[cues + 7]); at += 8)
        if (bcd[at + 1] == 0xAA) {
            for (size_t i = at + 5; i < at + 8; ++i) bcd[i] = cdimages::Bcd(bcd[i]);
            patched = !std::equal(bcd.begin() + long(at), bcd.begin() + long(at + 8), nrg1.begin() + long(at));
        }
    ASSERT_TRUE(patched) << "the lead-out's M:S:F reads the same in BCD";
    WriteFileBytes(dir / "d1bcd.nrg", bcd);
    if (testsupport::RequireTool("cd-info")) {
        const std::string info =
            testsupport::RunCommand("cd-info --no-header --no-device-info --nrg-file " + ShellQuote((dir / "d1.nrg").string()) + " 2>&1").output;
        EXPECT_NE(info.find("  1: 00:02:00  000000 data"), std::string::npos) << info;
    }

    for (const char* image : {"d.cue", "d.ccd", "d.mds", "d.nrg", "d1.nrg", "d1bcd.nrg"}) {
        SCOPED_TRACE(image);
        const std::string out = std::string("out-") + image;
        const auto r = RunQcli(dir.path(), std::string(image) + " -x " + out);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("cue points place its tracks") != std::string::npos, std::string(image) == "d1bcd.nrg")
            << r.output;
        ExpectSameFiles(dir / "tree", dir / out);
    }
}
