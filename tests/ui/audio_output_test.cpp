// Playback end to end: the audio page plays a track through the desktop's
// sound output into the null sink of a sound server the test starts in a
// folder of its own; parec's recording of the sink holds the track's
// samples after the leading silence. Skipped with a message when the sound
// server cannot start here.
#include <QAction>
#include <QMediaDevices>
#include <QAudioDevice>
#include <QProcess>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/media/audio_fixtures.h"
#include "tests/support/fixtures.h"
#include "tests/support/hung_test.h"
#include "tests/support/qt/qt_harness.h"
#include "ui/main/audio_page.h"
#include "ui/main/main_window.h"

namespace {

namespace fs = std::filesystem;

// The first frame (4 bytes) that is not silence, or the end.
size_t FirstSound(const std::vector<uint8_t>& pcm) {
    for (size_t i = 0; i + 4 <= pcm.size(); i += 4)
        if (pcm[i] || pcm[i + 1] || pcm[i + 2] || pcm[i + 3]) return i;
    return pcm.size();
}

// A sound server with one null sink, stopped by its process id.
class SoundServer {
public:
    explicit SoundServer(const fs::path& folder) : socket_(folder / "native") {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(folder.string()));
        env.insert("HOME", QString::fromStdString(folder.string()));
        server_.setProcessEnvironment(env);
        server_.setStandardErrorFile(QString::fromStdString((folder / "server.log").string()));
        server_.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                     "-L", "module-null-sink sink_name=qtest",
                                     "-L", QString::fromStdString("module-native-protocol-unix auth-anonymous=1 socket=" +
                                                                  socket_.string())});
        if (!server_.waitForStarted(testsupport::kHungTestMs)) return;
        if (!QTest::qWaitFor([&] { return fs::exists(socket_) || server_.state() != QProcess::Running; },
                             testsupport::kHungTestMs))
            return;
    }
    ~SoundServer() {
        if (server_.processId() > 0) {
            server_.terminate();
            if (!server_.waitForFinished(5000)) server_.kill();
        }
    }
    bool Running() const { return server_.state() == QProcess::Running && fs::exists(socket_); }
    std::string Address() const { return "unix:" + socket_.string(); }

private:
    fs::path socket_;
    QProcess server_;
};

TEST(AudioOutput, APlayedTrackReachesTheSoundServer) {
    testsupport::ScratchDir dir;
    auto serverOwner = std::make_unique<SoundServer>(dir.path());
    SoundServer& server = *serverOwner;
    if (!server.Running()) GTEST_SKIP() << "pulseaudio does not start here; see " << (dir / "server.log").string();
    setenv("PULSE_SERVER", server.Address().c_str(), 1);
    if (QMediaDevices::defaultAudioOutput().isNull())
        GTEST_SKIP() << "Qt's sound devices were read before the server started (run this test on its own)";

    const fs::path wave = mediatest::CdWave(dir.path(), "sweep.wav", 1.0);
    const std::vector<uint8_t> samples = mediatest::WaveData(wave);
    QProcess recorder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", QString::fromStdString(server.Address()));
    recorder.setProcessEnvironment(env);
    recorder.setStandardOutputFile(QString::fromStdString((dir / "rec.raw").string()));
    recorder.start("parec", {"--device=qtest.monitor", "--format=s16le", "--rate=44100", "--channels=2", "--raw"});
    ASSERT_TRUE(recorder.waitForStarted(testsupport::kHungTestMs)) << "parec";
    // Playback starts once parec's stream (the server's only one) has joined
    // the sink.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto streams = testsupport::RunCommand("PULSE_SERVER=" + testsupport::ShellQuote(server.Address()) +
                                                         " pactl list short source-outputs");
            return streams.status == 0 && streams.output.find_first_not_of(" \t\n") != std::string::npos;
        },
        testsupport::kHungTestMs));

    // The file is checked in a job under the page's progress dialog.
    testsupport::LetModalsRun("TISOConvertProgressForm");
    TISOMakerForm window;
    window.findChild<QAction*>("AudioCDImage1")->trigger();
    AudioPage* page = window.Audio();
    ASSERT_NE(page, nullptr);
    page->AddFiles({QString::fromStdString(wave.string())});
    page->SelectRows({0});
    page->AudioPlayBtnClick();
    auto* stop = page->ToolBar()->findChild<QAction*>("AudioStopButton");
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !stop->isEnabled(); }, testsupport::kHungTestMs)) << "playback ends and the buttons follow";
    // The sink plays what the server still holds at its own pace, and the
    // recorder writes in pieces: it stops once its file holds, after the
    // first sound, at least as long as the track's sound lasts.
    const size_t trackSound = samples.size() - FirstSound(samples);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<uint8_t> sofar = testsupport::ReadFileBytes(dir / "rec.raw");
            const size_t first = FirstSound(sofar);
            return first < sofar.size() && sofar.size() - first >= trackSound;
        },
        testsupport::kHungTestMs))
        << "the recording never held the whole track";
    recorder.terminate();
    recorder.waitForFinished(5000);

    const std::vector<uint8_t> recorded = testsupport::ReadFileBytes(dir / "rec.raw");
    const size_t heard = FirstSound(recorded), played = FirstSound(samples);
    ASSERT_LT(heard, recorded.size()) << "the recording is silent";
    // The recorder may join after the first samples went by, and the server
    // may round them: the recording's first sound must follow the track's
    // left channel closely from some place in the track on.
    const auto left = [](const std::vector<uint8_t>& pcm, size_t frame) {
        return static_cast<double>(static_cast<int16_t>(pcm[frame * 4] | pcm[frame * 4 + 1] << 8));
    };
    constexpr size_t kWindow = 2000;
    const size_t first = heard / 4, trackFrames = samples.size() / 4;
    ASSERT_GE(recorded.size() / 4, first + kWindow) << "too little was recorded";
    // A busy machine may let the server run short for a moment, which leaves
    // a gap in the recording: a few stretches of it are tried in turn.
    constexpr size_t kStretches = 4, kStride = 5000;
    double best = 0;
    for (size_t stretch = 0; stretch < kStretches && best <= 0.98; ++stretch) {
        const size_t from = first + stretch * kStride;
        if (recorded.size() / 4 < from + kWindow) break;
        for (size_t at = played / 4; at + kWindow <= trackFrames; ++at) {
            double sum = 0, a2 = 0, b2 = 0;
            for (size_t f = 0; f < kWindow; ++f) {
                const double a = left(samples, at + f), b = left(recorded, from + f);
                sum += a * b, a2 += a * a, b2 += b * b;
            }
            if (a2 > 0 && b2 > 0) best = std::max(best, sum / std::sqrt(a2 * b2));
            if (best > 0.999) break;
        }
    }
    EXPECT_GT(best, 0.98) << "the recording does not hold the track's samples";

    // The sound server goes away while the program runs: a later play finds
    // the output failed, ends, and its window closes without a crash.
    serverOwner.reset();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto later = std::make_unique<TISOMakerForm>();
        later->findChild<QAction*>("AudioCDImage1")->trigger();
        AudioPage* again = later->Audio();
        ASSERT_NE(again, nullptr);
        again->AddFiles({QString::fromStdString(wave.string())});
        again->SelectRows({0});
        again->AudioPlayBtnClick();
        auto* laterStop = again->ToolBar()->findChild<QAction*>("AudioStopButton");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !laterStop->isEnabled(); }, testsupport::kHungTestMs))
            << "playback into a failed output never ends";
        later.reset();
        QTest::qWait(100);
    }
}

}  // namespace
