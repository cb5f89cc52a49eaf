// The job runner: work on a worker thread, progress and questions on the UI
// thread, cancelling through the abort question; and the device manager's
// hooks driven from a job.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>

#include "marlow/app/device_hooks.h"
#include "marlow/app/job_runner.h"
#include "marlow/app/progress_form.h"
#include "marlow/app/stop_flag.h"
#include "marlow/app/taskbar_progress.h"
#include "marlow/devices/device_manager.h"
#include "marlow/storage/hdd_manager.h"
#include "tests/marlow/app/qt_helpers.h"
#include "tests/support/fixtures.h"
#include "tests/support/hung_test.h"

namespace {

using namespace std::chrono_literals;

TEST(JobRunner, AbortQuestionStopsTheJobAtItsNextPoll) {
    TJobRunner runner;
    std::vector<int> percents;
    bool progressOnUi = true;
    std::string finished;
    runner.OnProgress = [&](int percent, const std::string&) {
        progressOnUi = progressOnUi && QThread::currentThread() == qApp->thread();
        percents.push_back(percent);
    };
    runner.OnFinished = [&](const std::string& name) { finished = name; };
    std::atomic<int> polls{0};
    std::atomic<int> answer{-1};
    const bool started = runner.Start("search", [&](TJobContext& context) {
        for (int i = 0; i < 1000; ++i) {
            context.ReportProgress(i, "step");
            if (i == 5) answer = context.OnUiThread([] { return AskAbortOperation(); });
            ++polls;
            if (context.StopRequested()) return;
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(started);
    EXPECT_FALSE(runner.Start("second", [](TJobContext&) {}));  // one at a time

    // The UI thread keeps running its timers while the job waits for the answer.
    int uiTicks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++uiTicks; });
    ticker.start(1);
    BoxAnswerer yes(QMessageBox::Yes);
    runner.WaitIdle();
    EXPECT_EQ(answer, 2);
    EXPECT_EQ(polls, 6);  // the poll right after the question stopped it
    EXPECT_EQ(finished, "search");
    EXPECT_GT(uiTicks, 0);
    ASSERT_EQ(yes.texts.size(), 1u);
    PumpUntil([&] { return percents.size() >= 6; });
    EXPECT_TRUE(progressOnUi);
    EXPECT_EQ(percents.front(), 0);

    // A new job starts with the stop flag cleared.
    bool sawStop = true;
    ASSERT_TRUE(runner.Start("list", [&](TJobContext& c) { sawStop = c.StopRequested(); }));
    runner.WaitIdle();
    EXPECT_FALSE(sawStop);
}

TEST(JobRunner, DeviceManagerHooksFromTheWorker) {
    QMainWindow main;
    main.setWindowTitle("Marlow");
    main.show();
    auto progress = CreateTaskBarProgress(&main);
    TDeviceManager manager([](int32_t, const std::string&) { return true; });
    testsupport::ScratchDir empty;
    manager.SetDiskScanRoot(empty.path());
    manager.LeaveOutFloppies();
    FakeClock clock;
    InstallDeviceManagerHooks(manager, &main, clock);

    std::vector<QString> captions;
    std::atomic<bool> fortySeen{false};
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (captions.empty() || captions.back() != main.windowTitle()) captions.push_back(main.windowTitle());
        if (captions.back() == "40% - Marlow") fortySeen = true;
    });
    watch.start(1);

    TJobRunner runner;
    int answer = 0;
    bool goOn = false;
    BoxAnswerer cancel(QMessageBox::Cancel);
    ASSERT_TRUE(runner.Start("rescan", [&](TJobContext&) {
        manager.Rescan();
        goOn = manager.ReportProgress(40, "copy");
        // The question comes once the window has shown the progress.
        testsupport::WaitUntil([&] { return fortySeen.load(); });
        answer = manager.Ask({kPromptOkCancel, "Warning", "Export here?", kAnswerCancel});
        manager.ReportProgress(-1, "");
    }));
    runner.WaitIdle();
    // The watch's first look may come after the progress was shown: what it
    // must have seen is the progress, then the plain caption again.
    EXPECT_TRUE(PumpUntil([&] { return fortySeen && captions.back() == "Marlow"; }));
    EXPECT_TRUE(goOn);
    EXPECT_EQ(answer, kAnswerCancel);
    ASSERT_EQ(cancel.texts.size(), 1u);
    EXPECT_EQ(cancel.texts[0], "Export here?");
    EXPECT_NE(std::find(captions.begin(), captions.end(), "40% - Marlow"), captions.end());
    EXPECT_EQ(main.windowTitle(), "Marlow");

    RequestStop();
    EXPECT_FALSE(manager.ReportProgress(10, ""));  // the user asked to stop
    ClearStopRequest();
}

}  // namespace
