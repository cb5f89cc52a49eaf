// A Video CD burned track at once onto an emulated CD-R: the disc the
// recorder keeps holds the saved image's tracks sector for sector; drive
// failures end the burn with the command that failed.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "media/vcd_burn_source.h"
#include "media/vcd_control.h"
#include "optical/burn_job.h"
#include "tests/media/mpeg_fixtures.h"
#include "tests/optical/optical_fixture.h"
#include "tests/support/fixtures.h"

namespace {

using namespace mediatest;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::vector<uint32_t> SheetStarts(const fs::path& cue) {
    const auto bytes = testsupport::ReadFileBytes(cue);
    const std::string text(bytes.begin(), bytes.end());
    const std::regex index(R"(INDEX 01 (\d\d):(\d\d):(\d\d))");
    std::vector<uint32_t> starts;
    for (std::sregex_iterator it(text.begin(), text.end(), index), end; it != end; ++it)
        starts.push_back(uint32_t(std::stoi((*it)[1]) * 4500 + std::stoi((*it)[2]) * 75 + std::stoi((*it)[3])));
    return starts;
}

struct Burned {
    int result;
    BurnFailedCommand failed;
};

class VcdBurn : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* target : {"pal-vcd", "ntsc-vcd"}) {
            const fs::path clip = MakeTargetClip(dir_.path(), target);
            ASSERT_FALSE(clip.empty());
            auto* source = new TCorvinMPEGSource;
            ASSERT_EQ(source->OpenFile(clip.c_str()), 0);
            ASSERT_GE(doc_.AddSource(source), 0);
        }
    }

    Burned Burn(const std::string& drive) {
        opticaltest::EmulatedLayer layer(drive);
        EXPECT_GT(layer.Drives().Count(), 0);
        if (layer.Drives().Count() == 0) return {-1, {}};
        VcdBurnSource disc(doc_);
        BurnEvents events;
        std::atomic<bool> cancel{false};
        BurnSettings settings;
        settings.drive = layer.Handle(0);
        settings.mode2Tracks = &disc;
        settings.workFolder = dir_.path().string();
        BurnJob job(settings, events, cancel);
        job.Execute();
        return {job.Result(), job.FailedCommand()};
    }

    testsupport::ScratchDir dir_;
    TCorvinVCDControl doc_{kVcd20};
};

TEST_F(VcdBurn, DiscHoldsTheSavedImageTrackByTrack) {
    ASSERT_EQ(doc_.WriteImage((dir_ / "saved.cue").c_str(), nullptr, nullptr), 0);
    const std::string drive = ",media=cd-r,store=" + (dir_ / "disc.store").string();
    const Burned burned = Burn(drive);
    ASSERT_EQ(burned.result, 0) << burned.failed.name;
    const auto dump = testsupport::RunCommand(std::string(QUARNELL_BIN_DIR) + "/emudisc " + testsupport::ShellQuote(drive) +
                                              " dump cue " + testsupport::ShellQuote((dir_ / "burned.cue").string()));
    ASSERT_EQ(dump.status, 0) << dump.output;

    // The dump leaves out the blocks between tracks the recorder wrote no
    // data into, so each track is found at the dump's own INDEX 01.
    const auto saved = SheetStarts(dir_ / "saved.cue"), burnedStarts = SheetStarts(dir_ / "burned.cue");
    ASSERT_EQ(burnedStarts.size(), saved.size());
    const Bytes image = testsupport::ReadFileBytes(dir_ / "saved.bin");
    const Bytes disc = testsupport::ReadFileBytes(dir_ / "burned.bin");
    for (size_t t = 0; t < saved.size(); ++t) {
        SCOPED_TRACE(t);
        // Track 1 after block 16, whose volume times each layout stamps anew
        // (the blocks before it are the empty system area).
        const uint32_t skip = t == 0 ? 17 : 0;
        const uint32_t length = (t == 0 ? doc_.isoTrackSectors : doc_.Track(int(t) - 1)->packCount + 75) - skip;
        const size_t from = size_t{saved[t] + skip} * 2352, at = size_t{burnedStarts[t] + skip} * 2352;
        const size_t bytes = size_t{length} * 2352;
        ASSERT_LE(from + bytes, image.size());
        ASSERT_LE(at + bytes, disc.size());
        EXPECT_TRUE(std::equal(image.begin() + from, image.begin() + from + bytes, disc.begin() + at));
    }
}

TEST_F(VcdBurn, DriveFailuresEndTheBurnNamingTheCommand) {
    struct Case {
        const char* options;
        int result;
        const char* command;
    } cases[] = {
        // READ TRACK INFORMATION refused: no next writable address.
        {",fail=52", 1, "READ TRACK INFORMATION"},
        {",writeerror=500", 1, "WRITE(10)"},
        {",capacity=1000", 24, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const Burned burned = Burn(",media=cd-r" + std::string(c.options));
        EXPECT_EQ(burned.result, c.result);
        EXPECT_EQ(burned.failed.name, c.command);
        EXPECT_EQ(doc_.isoTrackFile, nullptr) << "temporary files closed";
    }
}

}  // namespace
