// qcli over a DVD-Video image that genisoimage laid out from a dvdauthor
// VIDEO_TS: an edit is never saved in place (its IFO files name the sectors
// of its VOBs), and the image that stays is the one lsdvd and isoinfo read.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/media/dvd_fixtures.h"
#include "tests/qcli/qcli_run.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using qclitest::Contains;
using qclitest::RunQcli;
using testsupport::ReadFileBytes;

TEST(QcliDvdVideo, AnEditIsRefusedInPlaceAndTheDiscStaysPlayable) {
    for (const char* tool : {"genisoimage", "isoinfo", "lsdvd"}) REQUIRE_TOOL(tool);
    testsupport::ScratchDir dir;
    const fs::path image = mediatest::AuthoredDvdImage(dir.path(), dir / "g.iso");
    ASSERT_FALSE(image.empty());
    const auto bytes = ReadFileBytes(image);
    const auto titles = mediatest::LsdvdTitles(image);
    ASSERT_EQ(titles.size(), 1u);
    testsupport::WriteTextFile(dir / "extra.bin", std::string(300000, 'x'));

    const auto run = RunQcli(dir.path(), "g.iso -a extra.bin");
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "A DVD-Video image is not saved in place")) << run.output;
    // Not a byte moved: the VOBs stay where the IFOs say, under their names.
    EXPECT_TRUE(ReadFileBytes(image) == bytes);
    EXPECT_TRUE(mediatest::IsoinfoVideoTs(image).count("VTS_01_1.VOB;1"));
    mediatest::ExpectFilesWhereIfosSay(image, 1);
    EXPECT_EQ(mediatest::LsdvdTitles(image), titles);
    EXPECT_FALSE(fs::exists(dir / "g.iso.quarnell-journal"));

    // Reading it goes on as before.
    const auto extracted = RunQcli(dir.path(), "g.iso -f VIDEO_TS -x out VTS_01_0.IFO");
    EXPECT_EQ(extracted.status, 0) << extracted.output;
    const auto ifo = ReadFileBytes(dir / "out" / "VTS_01_0.IFO");
    EXPECT_EQ(std::string(ifo.begin(), ifo.begin() + std::min<size_t>(ifo.size(), 12)), "DVDVIDEO-VTS");
}

}  // namespace
