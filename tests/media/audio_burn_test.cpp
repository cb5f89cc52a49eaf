// Audio discs burned session at once onto emulated CD-Rs: the disc holds the
// saved BIN's frames track by track; the cue sheet's layout; drive failures,
// too many tracks and cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "media/audio_control.h"
#include "optical/audio_disc_source.h"
#include "optical/burn_job.h"
#include "optical/cdc_commands.h"
#include "tests/media/audio_fixtures.h"
#include "tests/optical/optical_fixture.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Tracks of given spans whose frames carry their own sector number.
class PatternDisc : public AudioDiscSource {
public:
    explicit PatternDisc(std::vector<uint32_t> spans) : spans_(std::move(spans)) {}
    uint32_t AudioTrackCount() const override { return static_cast<uint32_t>(spans_.size()); }
    uint32_t AudioTrackSpan(uint32_t i) const override { return spans_[i]; }
    uint32_t AudioTotalSectors() const override {
        uint32_t total = 0;
        for (uint32_t s : spans_) total += s;
        return total;
    }
    bool ReadAudioSectors(uint32_t start, uint8_t* buffer, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i) std::memset(buffer + size_t{i} * 2352, static_cast<int>((start + i) % 251), 2352);
        return true;
    }

private:
    std::vector<uint32_t> spans_;
};

// Cancels once the burn has reached the given progress.
class CancelAt : public BurnEvents {
public:
    CancelAt(std::atomic<bool>& cancel, uint64_t at) : cancel_(cancel), at_(at) {}
    void Progress(uint64_t done, uint64_t) override {
        if (done >= at_) cancel_ = true;
    }

private:
    std::atomic<bool>& cancel_;
    uint64_t at_;
};

struct Burned {
    int result;
    BurnFailedCommand failed;
    std::string routine;
};

Burned Burn(const std::string& drive, AudioDiscSource& disc, uint64_t cancelAt = UINT64_MAX) {
    opticaltest::EmulatedLayer layer(drive);
    EXPECT_GT(layer.Drives().Count(), 0);
    if (layer.Drives().Count() == 0) return {-1, {}, {}};
    std::atomic<bool> cancel{false};
    CancelAt events(cancel, cancelAt);
    BurnSettings settings;
    settings.drive = layer.Handle(0);
    settings.audioDisc = &disc;
    BurnJob job(settings, events, cancel);
    job.Execute();
    return {job.Result(), job.FailedCommand(), job.Routine()};
}

std::vector<uint32_t> SheetStarts(const fs::path& cue) {
    const auto bytes = testsupport::ReadFileBytes(cue);
    const std::string text(bytes.begin(), bytes.end());
    const std::regex index(R"(INDEX 01 (\d\d):(\d\d):(\d\d))");
    std::vector<uint32_t> starts;
    for (std::sregex_iterator it(text.begin(), text.end(), index), end; it != end; ++it)
        starts.push_back(uint32_t(std::stoi((*it)[1]) * 4500 + std::stoi((*it)[2]) * 75 + std::stoi((*it)[3])));
    return starts;
}

class AudioBurn : public ::testing::Test {
protected:
    void SetUp() override { setenv("QUARNELL_CONFIG_DIR", (dir_.path() / "config").c_str(), 1); }
    std::string Store() const { return ",media=cd-r,store=" + (dir_ / "disc.store").string(); }
    // The recorder's disc as a BIN with its sheet.
    bool Dump(const std::string& drive) {
        const auto dump = testsupport::RunCommand(std::string(QUARNELL_BIN_DIR) + "/emudisc " +
                                                  testsupport::ShellQuote(drive) + " dump cue " +
                                                  testsupport::ShellQuote((dir_ / "burned.cue").string()));
        EXPECT_EQ(dump.status, 0) << dump.output;
        return dump.status == 0;
    }
    testsupport::ScratchDir dir_;
};

TEST(AudioCueSheet, GapOnlyBeforeTheFirstTrack) {
    PatternDisc disc({1000, 2000, 500});
    const Bytes sheet = AudioCueSheet(disc);
    const Bytes want = {
        0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0,     // lead-in
        0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0,     // track 1 index 0 at 00:00:00
        0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0,     // index 1 at 00:02:00
        0x01, 0x02, 0x01, 0x00, 0, 0, 15, 25,   // track 2 at 1000 + 150
        0x01, 0x03, 0x01, 0x00, 0, 0, 42, 0,    // track 3 at 3000 + 150
        0x01, 0xAA, 0x01, 0x01, 0, 0, 48, 50,   // lead-out at 3500 + 150
    };
    EXPECT_EQ(sheet, want);
}

TEST_F(AudioBurn, DiscHoldsTheSavedBinTrackByTrack) {
    const auto a = mediatest::CdWave(dir_.path(), "a.wav", 1000.0 / 75);
    const auto b = mediatest::CdWave(dir_.path(), "b.wav", 2);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    TCorvinAudioControl doc;
    ASSERT_EQ(doc.AddFile(a), kAudioOk);
    ASSERT_EQ(doc.AddFile(b), kAudioOk);
    ASSERT_EQ(doc.SaveImage((dir_ / "saved.cue").string(), nullptr, nullptr), kAudioOk);
    const std::string log = (dir_ / "drive.log").string();
    const Burned burned = Burn(Store() + ",log=" + log, doc);
    ASSERT_EQ(burned.result, kBurnOk) << burned.failed.name;
    EXPECT_EQ(burned.routine, "cd-audio");
    // The sheet went out whole: 5 entries of 8 bytes.
    const auto lines = testsupport::ReadFileBytes(log);
    EXPECT_NE(std::string(lines.begin(), lines.end()).find(" 40 ok\n"), std::string::npos);
    ASSERT_TRUE(Dump(Store()));
    const auto starts = SheetStarts(dir_ / "burned.cue");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1] - starts[0], doc.tracks[0]->span);
    const Bytes saved = testsupport::ReadFileBytes(dir_ / "saved.bin");
    const Bytes disc = testsupport::ReadFileBytes(dir_ / "burned.bin");
    const size_t at = size_t{starts[0]} * 2352;
    ASSERT_LE(at + saved.size(), disc.size());
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), disc.begin() + at));
}

TEST_F(AudioBurn, ManyTracksFailuresAndCancel) {
    // 70 tracks all reach the disc; 100 are more than a sheet can number.
    PatternDisc seventy(std::vector<uint32_t>(70, 300));
    ASSERT_EQ(Burn(Store(), seventy).result, kBurnOk);
    ASSERT_TRUE(Dump(Store()));
    EXPECT_EQ(SheetStarts(dir_ / "burned.cue").size(), 70u);
    PatternDisc hundred(std::vector<uint32_t>(100, 300));
    EXPECT_EQ(Burn(",media=cd-r", hundred).result, kBurnNoImage);

    PatternDisc disc({1000, 2000, 500});
    struct Case {
        const char* options;
        int result;
        const char* command;
        int64_t lba;
    } cases[] = {
        {",writeerror=1200", kBurnFailed, "WRITE(10)", 1200},
        {",fail=5d", kBurnFailed, "SEND CUE SHEET", -1},
        {",capacity=3499", kBurnNoSpace, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const Burned burned = Burn(",media=cd-r" + std::string(c.options), disc);
        EXPECT_EQ(burned.result, c.result);
        EXPECT_EQ(burned.failed.name, c.command);
        if (c.lba >= 0) {
            EXPECT_LE(burned.failed.lba, c.lba);
            EXPECT_NE(burned.failed.sense.key, 0);
        }
    }
    // Just enough room: the lead-out starts where the disc's last may.
    EXPECT_EQ(Burn(",media=cd-r,capacity=3500", disc).result, kBurnOk);

    // A cancelled burn leaves the session open: the disc is not closed.
    const std::string store = ",media=cd-r,store=" + (dir_ / "cancel.store").string();
    EXPECT_EQ(Burn(store, disc, 1000).result, kBurnFailed);
    opticaltest::EmulatedLayer layer(store);
    ASSERT_GT(layer.Drives().Count(), 0);
    _CDC_DISC_INFO info{};
    ASSERT_TRUE(CdcReadDiscInfo(layer.Handle(0), info));
    EXPECT_NE(info.discStatus, 2);
}

}  // namespace
