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
    explicit PatternDisc(std::vector<uint32_t> spans, std::vector<uint32_t> leads = {})
        : spans_(std::move(spans)), leads_(std::move(leads)) {}
    uint32_t AudioTrackCount() const override { return static_cast<uint32_t>(spans_.size()); }
    uint32_t AudioTrackSpan(uint32_t i) const override { return spans_[i]; }
    uint32_t AudioTrackLead(uint32_t i) const override { return i < leads_.size() ? leads_[i] : 0; }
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
    std::vector<uint32_t> leads_;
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

// The gap before track 1 is its lead filled up to 2 seconds; a later track
// gets an index 0 only where it holds a lead of its own.
TEST(AudioCueSheet, TrackOnesLeadIsItsGap) {
    struct Case {
        const char* name;
        std::vector<uint32_t> leads;
        Bytes want;  // after the lead-in and track 1's index 0 at 00:00:00
    };
    const Case cases[] = {
        {"no lead: 2 seconds of silence", {},
         {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0,      // index 1 at 00:02:00
          0x01, 0x02, 0x01, 0x00, 0, 0, 15, 25,    // track 2 at 1000 + 150
          0x01, 0x03, 0x01, 0x00, 0, 0, 42, 0,     // track 3 at 3000 + 150
          0x01, 0xAA, 0x01, 0x01, 0, 0, 48, 50}},  // lead-out at 3500 + 150
        {"a 2-second lead is the whole gap", {150},
         {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0,      // index 1 at 00:02:00
          0x01, 0x02, 0x01, 0x00, 0, 0, 13, 25,    // track 2 at 1000
          0x01, 0x03, 0x01, 0x00, 0, 0, 40, 0,     // track 3 at 3000
          0x01, 0xAA, 0x01, 0x01, 0, 0, 46, 50}},  // lead-out at 3500
        {"a short lead after silence, a longer one, a later track's", {75, 0, 30},
         {0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0,      // index 1 at 75 + 75
          0x01, 0x02, 0x01, 0x00, 0, 0, 14, 25,    // track 2 at 75 + 1000
          0x01, 0x03, 0x00, 0x00, 0, 0, 41, 0,     // track 3's index 0 at 75 + 3000
          0x01, 0x03, 0x01, 0x00, 0, 0, 41, 30,    // its index 1 30 frames on
          0x01, 0xAA, 0x01, 0x01, 0, 0, 47, 50}},  // lead-out at 75 + 3500
        {"a lead past 2 seconds", {225},
         {0x01, 0x01, 0x01, 0x00, 0, 0, 3, 0,      // index 1 at 00:03:00
          0x01, 0x02, 0x01, 0x00, 0, 0, 13, 25,    // track 2 at 1000
          0x01, 0x03, 0x01, 0x00, 0, 0, 40, 0,     // track 3 at 3000
          0x01, 0xAA, 0x01, 0x01, 0, 0, 46, 50}},  // lead-out at 3500
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PatternDisc disc({1000, 2000, 500}, c.leads);
        Bytes want = {
            0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0,  // lead-in
            0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0,  // track 1 index 0 at 00:00:00
        };
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(AudioCueSheet(disc), want);
    }
}

// An opened image whose track 1 has a silent 2-second gap (INDEX 00, INDEX
// 01 at 00:02:00): the gap is burnt as the disc's own, so cd-info finds
// track 1 at 00:02:00 and track 2 right after its song, and each track holds
// what bchunk splits from the image.
TEST_F(AudioBurn, TrackOnesGapIsBurntAsTheDiscsGap) {
    for (const char* tool : {"sox", "bchunk", "cd-info"}) REQUIRE_TOOL(tool);
    const std::string in = "cd " + testsupport::ShellQuote(dir_.path().string()) + " && ";
    const std::string raw = "sox -n -r 44100 -c 2 -b 16 -e signed-integer -t raw ";
    ASSERT_EQ(testsupport::RunCommand(in + raw + "gap.raw trim 0 2 && " + raw + "one.raw synth 3 sine 700 && " + raw +
                                      "two.raw synth 1 sine 900 && cat gap.raw one.raw two.raw > disc.bin")
                  .status,
              0);
    testsupport::WriteTextFile(dir_ / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n"
                                                  "    INDEX 01 00:02:00\n  TRACK 02 AUDIO\n    INDEX 01 00:05:00\n");
    TCorvinAudioControl doc;
    ASSERT_EQ(doc.OpenImage((dir_ / "disc.cue").string()), kAudioOk);
    ASSERT_EQ(Burn(Store(), doc).result, kBurnOk);
    ASSERT_TRUE(Dump(Store()));
    const std::string info = testsupport::RunCommand("cd-info --no-device-info --no-cddb --cue-file " +
                                                     testsupport::ShellQuote((dir_ / "burned.cue").string()) + " 2>&1")
                                 .output;
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(\n\s*1: 00:02:00\s+000000 audio)"))) << info;
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(\n\s*2: 00:05:00\s+000225 audio)"))) << info;
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(\n\s*170: 00:06:00\s+000300 leadout)"))) << info;
    ASSERT_EQ(testsupport::RunCommand(in + "bchunk disc.bin disc.cue src >/dev/null && "
                                           "bchunk burned.bin burned.cue disc >/dev/null")
                  .status,
              0);
    for (const char* track : {"01", "02"})
        EXPECT_EQ(testsupport::RunCommand(in + "cmp src" + track + ".cdr disc" + track + ".cdr").status, 0)
            << "track " << track;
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
