// The player thread over a device whose clock the test drives: fill answers
// 0, 1, 2 and 4, pause then stop, a start while playing, the position; and
// the play list's feeding of tracks.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "media/audio_control.h"
#include "media/audio_play_list.h"
#include "media/wave_out.h"
#include "tests/media/audio_fixtures.h"
#include "tests/media/clock_device.h"
#include "tests/support/fixtures.h"
#include "tests/support/hung_test.h"

namespace {

using mediatest::ClockDevice;
using namespace std::chrono_literals;

// Answers fill requests from a script of (answer, bytes); records events.
struct Script {
    std::mutex m;
    std::deque<std::pair<int, uint32_t>> answers;
    std::vector<int> events;
    int defaultAnswer = kWaveMore;

    // Can run on the player's thread while the test reads the records, hence the lock.
    // Notifications are recorded and answered 0 with no bytes; fill requests leave no record, so
    // Events() shows the notifications alone.
    static int Fill(void* user, int event, std::vector<uint8_t>& buffer, uint32_t& count) {
        auto* s = static_cast<Script*>(user);
        std::lock_guard g(s->m);
        count = 0;
        if (event != kWaveFill) {
            s->events.push_back(event);
            return 0;
        }
        // Once the script is used up, each fill gets the default answer with 35280 bytes, 0.2 s at
        // 176400 bytes a second, so an empty script plays until stopped.
        auto [answer, bytes] = s->answers.empty() ? std::pair{s->defaultAnswer, 35280u} : s->answers.front();
        if (!s->answers.empty()) s->answers.pop_front();
        buffer.assign(bytes, 0x11);
        count = bytes;
        return answer;
    }
    std::vector<int> Events() {
        std::lock_guard g(m);
        return events;
    }
};

// The player's thread changes state in its own time, so the tests poll for a condition instead of
// checking it straight after a call.
template <typename Pred>
bool WaitFor(Pred pred) {
    return testsupport::WaitUntil(pred);
}

TEST(WaveOut, TrackEndListEndAndPosition) {
    // Device and script are declared before the player, which keeps using the script's address:
    // locals are destroyed in reverse order, so both outlive it.
    ClockDevice device;
    Script script;
    // One short buffer ends a track; the next track plays 2.5 s; the list ends.
    script.answers = {{kWaveTrackEnd, 1000}, {kWaveMore, 176400}, {kWaveMore, 176400}, {kWaveMore, 88200},
                      {kWaveListDone, 0}};
    CWaveOutProc player(WaveFormat{}, &Script::Fill, &script, 2, device);
    uint32_t ms = 1;
    EXPECT_FALSE(player.GetPosition(ms));
    ASSERT_TRUE(player.Start());
    // The track-end answer holds back the next fill, so these 1000 bytes stay the only buffer
    // queued until the device has played them.
    ASSERT_TRUE(WaitFor([&] { return device.Queued() == 1; }));
    EXPECT_EQ(device.Written(), std::vector<uint32_t>{1000});
    EXPECT_EQ(player.GetState(), 1);
    EXPECT_FALSE(player.Start());  // while playing: refused, nothing changes
    device.Advance(1000);
    // Drained: the device was reset, the position starts again at 0.
    ASSERT_TRUE(WaitFor([&] { return device.resets_ >= 1 && device.Queued() == 10; }));
    ASSERT_TRUE(player.GetPosition(ms));
    EXPECT_EQ(ms, 0u);
    // The device clock counts bytes: 264600 / 176400 a second is 1.5 s. The first track's 1000
    // bytes would add 5 ms if the reset had not restarted the count.
    device.Advance(264600);
    ASSERT_TRUE(player.GetPosition(ms));
    EXPECT_EQ(ms, 1500u);
    // Advances again on each poll, because the thread may queue more buffers after an earlier
    // advance.
    ASSERT_TRUE(WaitFor([&] {
        device.Advance(UINT64_MAX);
        return player.GetState() == 0;
    }));
    player.Stop();
    const auto written = device.Written();
    uint64_t sum = 0;
    for (uint32_t w : written) sum += w;
    // Checks the total, not how fills were split into buffers: 176400 + 176400 + 88200 = 441000.
    EXPECT_EQ(sum, 1000u + 441000u);
    EXPECT_EQ(script.Events(), (std::vector<int>{kWaveStarting, kWaveEnded}));
    EXPECT_TRUE(device.closed_);
}

TEST(WaveOut, PauseStopAndRestart) {
    ClockDevice device;
    Script script;
    CWaveOutProc player(WaveFormat{}, &Script::Fill, &script, 2, device);
    EXPECT_FALSE(player.TogglePause());  // not playing
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(WaitFor([&] { return device.Queued() == 10; }));
    ASSERT_TRUE(player.TogglePause());
    EXPECT_EQ(player.GetState(), 2);
    EXPECT_FALSE(player.Start());
    ASSERT_TRUE(player.Stop());
    EXPECT_EQ(player.GetState(), 0);
    // TogglePause succeeded once, so the second pause notification comes from stopping while
    // paused.
    EXPECT_EQ(script.Events(), (std::vector<int>{kWaveStarting, kWavePauseChanged, kWavePauseChanged, kWaveEnded}));
    // A stop answer ends playback; a later start joins that thread first.
    script.answers = {{kWaveStopNow, 0}};
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(WaitFor([&] { return player.GetState() == 0; }));
    // The scripted stop is used up by now, so this run gets default fills and lasts until Stop().
    ASSERT_TRUE(player.Start());
    player.Stop();

    ClockDevice broken;
    broken.openable_ = false;
    Script other;
    CWaveOutProc silent(WaveFormat{}, &Script::Fill, &other, 2, broken);
    // Start succeeds although the device cannot open; the run then ends by itself, with kWaveEnded
    // but no kWaveStarting.
    ASSERT_TRUE(silent.Start());
    ASSERT_TRUE(WaitFor([&] { return silent.GetState() == 0; }));
    silent.Stop();
    EXPECT_EQ(other.Events(), std::vector<int>{kWaveEnded});
}

TEST(WaveOut, PlayListFeedsTracksOneAfterAnother) {
    testsupport::ScratchDir dir;
    setenv("QUARNELL_CONFIG_DIR", (dir.path() / "config").c_str(), 1);
    const auto wav = mediatest::CdWave(dir.path(), "p45.wav", 45.0 / 75);
    ASSERT_FALSE(wav.empty());
    TCorvinAudioControl doc;
    ASSERT_EQ(doc.AddFile(wav), kAudioOk);
    ASSERT_EQ(doc.AddFile((dir / "missing.wav").string()), kAudioFailed);
    ASSERT_EQ(doc.AddFile(wav), kAudioOk);
    AudioPlayList list;
    // The failed add left no track behind, so tracks[1] is the second good file.
    list.entries = {doc.tracks[0], doc.tracks[1]};
    std::vector<uint8_t> buffer;
    uint32_t count = 0;
    // 45 sectors: 20, 20, then the last 5 with answer 4.
    const std::pair<int, uint32_t> want[] = {{kWaveMore, 20}, {kWaveMore, 20}, {kWaveTrackEnd, 5},
                                             {kWaveMore, 20}, {kWaveMore, 20}, {kWaveTrackEnd, 5},
                                             {kWaveListDone, 0}};
    for (const auto& [answer, sectors] : want) {
        EXPECT_EQ(AudioPlaybackCallback(&list, kWaveFill, buffer, count), answer);
        EXPECT_EQ(count, sectors * kAudioSectorBytes);
    }
    int notified = 0;
    list.notify = [&](int event) { notified += event; };
    AudioPlaybackCallback(&list, kWavePauseChanged, buffer, count);
    AudioPlaybackCallback(&list, kWaveEnded, buffer, count);
    // Both codes are added up, so the sum shows that the two events reached notify, not their
    // order.
    EXPECT_EQ(notified, 5);
}

}  // namespace
