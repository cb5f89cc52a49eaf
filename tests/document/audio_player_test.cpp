// Playback of the audio document over a device whose clock the test drives:
// tracks in order with their pauses left out, the position restarting, a
// vanished file skipped, pause and resume, stopping for a deleted track, the
// button table, and a device that cannot open.
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

#include "document/audio_document.h"
#include "document/audio_player.h"
#include "tests/media/audio_fixtures.h"
#include "tests/media/clock_device.h"
#include "tests/support/fixtures.h"
#include "tests/support/hung_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mediatest::ClockDevice;

constexpr uint32_t kSector = 2352;

template <typename Pred>
bool WaitFor(Pred pred) {
    return testsupport::WaitUntil(pred);
}

uint64_t Sum(const std::vector<uint32_t>& lengths) { return std::accumulate(lengths.begin(), lengths.end(), uint64_t{0}); }

class AudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QUARNELL_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
        a_ = mediatest::CdWave(dir_.path(), "p45.wav", 45.0 / 75);
        b_ = mediatest::CdWave(dir_.path(), "p30.wav", 30.0 / 75);
        ASSERT_TRUE(doc_.AddFile(a_.string()));
        ASSERT_TRUE(doc_.AddFile(b_.string()));
    }
    // Plays the clock until the player has ended.
    void PlayOut(AudioPlayer& player, ClockDevice& device) {
        EXPECT_TRUE(WaitFor([&] {
            device.Advance(4 * kSector);
            return !player.Running();
        }));
    }
    testsupport::ScratchDir dir_;
    fs::path a_, b_;
    AudioCdDocument doc_;
};

TEST_F(AudioPlayerTest, TracksPlayInOrderWithoutTheirPauses) {
    ClockDevice device;
    std::atomic<int> changes{0};
    AudioPlayer player(doc_, device, [&] { ++changes; });
    EXPECT_EQ(player.PositionText(), "");
    player.Play({1, 0});
    ASSERT_TRUE(WaitFor([&] { return device.Queued() > 0; }));
    EXPECT_TRUE(WaitFor([&] { return player.PositionText() == "Playing track 2 at 00:00"; })) << player.PositionText();
    // The second track starts on a device reset, so its position starts again.
    EXPECT_TRUE(WaitFor([&] {
        device.Advance(kSector);
        return player.PositionText() == "Playing track 1 at 00:00";
    })) << player.PositionText();
    PlayOut(player, device);
    EXPECT_EQ(Sum(device.Written()), uint64_t{45 + 30} * kSector);
    EXPECT_GE(device.resets_.load(), 1);
    EXPECT_TRUE(WaitFor([&] { return changes.load() >= 1; })) << "the end is told";
    EXPECT_EQ(player.PositionText(), "");
    EXPECT_TRUE(player.ListEmpty());
}

TEST_F(AudioPlayerTest, AVanishedFileIsSkipped) {
    const fs::path gone = dir_ / "gone.wav";
    fs::copy_file(a_, gone);
    ASSERT_TRUE(doc_.AddFile(gone.string()));
    fs::remove(gone);
    ClockDevice device;
    AudioPlayer player(doc_, device, {});
    player.Play({2, 1});
    PlayOut(player, device);
    EXPECT_EQ(Sum(device.Written()), uint64_t{30} * kSector);
}

TEST_F(AudioPlayerTest, PauseResumeStopAndTheButtons) {
    // Longer than the player's ring, so the track is still listed while it plays.
    const fs::path c = mediatest::CdWave(dir_.path(), "p300.wav", 4.0);
    ASSERT_TRUE(doc_.AddFile(c.string()));
    ClockDevice device;
    AudioPlayer player(doc_, device, {});
    const auto expect = [&](const char* state, bool selected, AudioPlayer::Buttons want) {
        const AudioPlayer::Buttons got = player.ButtonStates(selected);
        EXPECT_EQ(got.stop, want.stop) << state;
        EXPECT_EQ(got.pause, want.pause) << state;
        EXPECT_EQ(got.play, want.play) << state;
    };
    expect("idle, nothing selected", false, {false, false, false});
    expect("idle, a row selected", true, {false, false, true});

    player.Play({2, 1});
    ASSERT_TRUE(WaitFor([&] { return device.Queued() > 0; }));
    expect("playing", true, {true, true, false});
    player.TogglePause();
    ASSERT_TRUE(player.Paused());
    expect("paused", true, {true, false, true});
    // Play on a paused player resumes it rather than starting again, which
    // would reset and close the device. (The player may still be filling its
    // ring: the count of buffers written tells nothing.)
    const int resets = device.resets_.load();
    player.Play({1});
    EXPECT_FALSE(player.Paused());
    EXPECT_EQ(device.resets_.load(), resets);
    EXPECT_FALSE(device.closed_.load());
    player.TogglePause();
    player.TogglePause();
    EXPECT_FALSE(player.Paused()) << "pause twice resumes";

    // Deleting a track that is not queued leaves playback alone; deleting
    // the one that plays stops it.
    device.Advance(kSector);
    player.StopIfTrackQueued(0);
    player.StopIfTrackQueued(7);
    EXPECT_TRUE(player.Running());
    player.StopIfTrackQueued(2);
    EXPECT_FALSE(player.Running());
    EXPECT_TRUE(player.ListEmpty());
    expect("stopped", false, {false, false, false});
}

TEST_F(AudioPlayerTest, ADeviceThatCannotOpenEndsAtOnce) {
    ClockDevice device;
    device.openable_ = false;
    AudioPlayer player(doc_, device, {});
    player.Play({0});
    EXPECT_TRUE(WaitFor([&] { return !player.Running(); }));
    EXPECT_TRUE(device.Written().empty());
    player.Stop();
    EXPECT_TRUE(player.ListEmpty());
}

}  // namespace
