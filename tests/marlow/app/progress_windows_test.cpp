// The taskbar caption, the thread window's timers on a fake clock, and the
// progress form with its abort question.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "marlow/app/progress_form.h"
#include "marlow/app/stop_flag.h"
#include "marlow/app/taskbar_progress.h"
#include "marlow/app/thread_window.h"
#include "tests/marlow/app/qt_helpers.h"
#include "tests/marlow/app/session_bus.h"
#include "tests/support/fixtures.h"

namespace {

// Drives the progress windows by hand and reads the outcome from the main window's caption, the
// windows' texts and visibility, and the events they send. Most time-dependent cases move a
// FakeClock and call Tick themselves, so limits are hit to the millisecond without waiting.
// Deletions and events that arrive through the event loop are awaited with PumpUntil. The watchdog
// cases fork a real child process to stand for the server, and the stop request, which lives
// outside the fixture, is cleared before and after each test.
class ProgressWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // The title has to be in place before any progress is shown, since captions are built on a
        // remembered title: TaskBarCaption overwrites it with "changed" and still gets "Marlow"
        // back.
        main_.setWindowTitle("Marlow");
        main_.resize(800, 600);
        main_.show();
        progress_ = CreateTaskBarProgress(&main_);
        ClearStopRequest();
    }
    void TearDown() override { ClearStopRequest(); }
    QString Caption() const { return main_.windowTitle(); }
    QMainWindow main_;
    // Declared after main_ and so destroyed before it, while the window it was created for still
    // exists.
    std::unique_ptr<TTaskBarProgress> progress_;
};

TEST_F(ProgressWindows, TaskBarCaption) {
    progress_->SetPosition(45);
    EXPECT_EQ(Caption(), "45% - Marlow");
    EXPECT_EQ(progress_->State(), kTaskBarNormal);
    progress_->Pause();
    EXPECT_EQ(Caption(), "(Paused) Marlow");
    progress_->Resume();
    EXPECT_EQ(Caption(), "45% - Marlow");
    // A marker: had the repeated position written the caption again, "changed" would be gone.
    main_.setWindowTitle("changed");
    progress_->SetPosition(45);  // the same position does nothing
    EXPECT_EQ(Caption(), "changed");
    // A negative position takes the progress away altogether, state included, rather than showing
    // 0%.
    progress_->SetPosition(-1);
    EXPECT_EQ(Caption(), "Marlow");
    EXPECT_EQ(progress_->State(), kTaskBarNone);
    progress_->StartIndeterminate(true);
    EXPECT_EQ(Caption(), "(*) Marlow");
    progress_->Stop();
    progress_->StartIndeterminate(false);
    EXPECT_EQ(Caption(), "Marlow");
    progress_->Stop();
    progress_->SetProgress(30, 100);  // either value changing shows it
    EXPECT_EQ(Caption(), "30% - Marlow");
}

// Beside the caption the progress goes to the task bar entry: the launcher
// entry signal on a private session bus, as dbus-monitor sees it.
TEST_F(ProgressWindows, TaskBarEntryGetsTheLauncherSignal) {
    // The monitor has to run before the first position is set, or the signal would pass unseen.
    marlowtest::MonitoredSessionBus bus;
    ASSERT_TRUE(bus.Start());
    progress_->SetPosition(45);
    EXPECT_EQ(Caption(), "45% - Marlow");
    // The entry gets a fraction where the caption gets a percentage: 45 becomes 0.45. The log is
    // filled from outside this thread's calls, so it is polled.
    ASSERT_TRUE(PumpUntil([&] { return bus.Log().find("double 0.45") != std::string::npos; })) << bus.Log();
    progress_->Stop();
    ASSERT_TRUE(PumpUntil([&] { return bus.Log().find("boolean false") != std::string::npos; })) << bus.Log();
    const std::string seen = bus.Log();
    EXPECT_NE(seen.find("interface=com.canonical.Unity.LauncherEntry; member=Update"), std::string::npos) << seen;
    EXPECT_NE(seen.find("string \"application://marlow.desktop\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("string \"progress-visible\""), std::string::npos) << seen;
    // If "boolean true" never came, find gives npos, the largest value, and the comparison fails
    // as it should.
    EXPECT_LT(seen.find("boolean true"), seen.find("boolean false"));
}

TEST_F(ProgressWindows, ThreadWindowShowsLateAndLingers) {
    FakeClock clock;
    {
        QPointer<TDeviceEnumWindow> quick = ShowDeviceEnumWindow("Scanning", &main_, true, clock);
        EXPECT_EQ(Caption(), "(*) Marlow");
        // Six steps of 50 ms end at exactly 300 ms, the last moment at which the window must still
        // be hidden.
        for (int t = 0; t < 6; ++t) {
            clock.now += 50;
            quick->Tick();
        }
        EXPECT_FALSE(quick->isVisible());  // 300 ms is not more than the delay
        // Closing sets the caller's pointer to null, so it gets a plain copy. The QPointer stays
        // untouched and tells when the window itself is deleted.
        TDeviceEnumWindow* variable = quick;
        CloseDeviceEnumWindow(variable);
        EXPECT_EQ(variable, nullptr);
        EXPECT_EQ(Caption(), "Marlow");
        ASSERT_TRUE(PumpUntil([&] { return quick.isNull(); }));  // closed at once, never shown
    }
    QPointer<TDeviceEnumWindow> slow = ShowDeviceEnumWindow("Scanning", &main_, false, clock);
    // One step past the 300 ms delay is enough; the window looks at the clock and does not count
    // ticks.
    clock.now += 350;
    slow->Tick();
    ASSERT_TRUE(slow->isVisible());
    EXPECT_EQ(slow->geometry().center(), main_.frameGeometry().center());
    slow->SetText("Disk 2");
    EXPECT_FALSE(SaveScreenshot(*slow, "thread_window").empty());
    TDeviceEnumWindow* variable = slow;
    CloseDeviceEnumWindow(variable);
    // The clock stood still between showing and closing, so the window lingers 700 ms from that
    // one moment: visible at 699, gone at 700.
    clock.now += 699;
    slow->Tick();
    EXPECT_TRUE(slow->isVisible());
    clock.now += 1;
    slow->Tick();
    EXPECT_FALSE(slow->isVisible());
    EXPECT_TRUE(PumpUntil([&] { return slow.isNull(); }));
    // One still lingering when its owner goes is freed with the owner.
    auto owner = std::make_unique<QWidget>();
    QPointer<TDeviceEnumWindow> lingering = ShowDeviceEnumWindow("Scanning", owner.get(), false, clock);
    clock.now += 350;
    lingering->Tick();
    ASSERT_TRUE(lingering->isVisible());
    variable = lingering;
    CloseDeviceEnumWindow(variable);
    owner.reset();
    // No events are pumped after the reset, so the window must go within the owner's destruction
    // and not in a later event.
    EXPECT_TRUE(lingering.isNull());
}

TEST_F(ProgressWindows, RealTimerShowsTheWindow) {
    // No clock is passed and Tick is not called here, so the window's own timer has to do the
    // showing, lingering and freeing.
    QPointer<TDeviceEnumWindow> window = ShowDeviceEnumWindow("Scanning", &main_, true);
    ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
    TDeviceEnumWindow* variable = window;
    CloseDeviceEnumWindow(variable);
    EXPECT_TRUE(window->isVisible());  // lingers
    EXPECT_TRUE(PumpUntil([&] { return window.isNull(); }));
}

// A preview-style wait: watchdog on, shown when late, its own events.
struct Wait {
    explicit Wait(QWidget* owner, FakeClock& clock) : window(new TThreadWindow("Waiting for preview", owner, clock)) {
        window->DelayedShow = false;
        window->ShowWhenLate = true;
        window->AutoCancel = true;
        window->ShowDelayMs = 5000;
        window->WaitTimeoutMs = 60000;
        window->SetCancelVisible(true);
        // The handler keeps the address of this Wait, so a Wait must not be copied or moved while
        // its window lives.
        window->SetOnEvent([this](int e) { events.push_back(e); });
        window->SetWatchdog(true);
    }
    // The destructor's body runs before the members are destroyed, so events outlives the window
    // that writes to it. Deleting the window also takes it off its owner's list of children, and
    // main_ does not free it again.
    ~Wait() { delete window; }
    TThreadWindow* window;
    std::vector<int> events;
};

TEST_F(ProgressWindows, WatchdogCountsDownAndTimesOut) {
    FakeClock clock;
    // The child only sleeps, giving the watchdog a live process to look at. It leaves through
    // _exit so that it never runs the test program's own cleanup.
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    Wait wait(&main_, clock);
    wait.window->ServerProcess = child;
    wait.window->SetFileName("/data/photo.jpg");
    wait.window->StartTick = clock.now;
    wait.window->Busy = true;
    // One second is below the ShowDelayMs of 5000, so the window stays hidden.
    clock.now += 1000;
    wait.window->Tick();
    EXPECT_FALSE(wait.window->isVisible());  // not late yet
    // 1000 + 56500 = 57500 ms have passed of 60000. The remaining 2500 ms are shown as 2 seconds,
    // rounded down.
    clock.now += 56500;                      // 2.5 s of 60 left
    wait.window->Tick();
    ASSERT_TRUE(wait.window->isVisible());
    EXPECT_EQ(wait.window->Text(), "Waiting for \"photo.jpg\" preview. (2 seconds left)");
    EXPECT_FALSE(SaveScreenshot(*wait.window, "preview_wait").empty());
    // At 59998 ms the wait is not over, yet the text already changes. The event must not be sent
    // before the limit is passed.
    clock.now += 2498;  // 2 ms left
    wait.window->Tick();
    EXPECT_EQ(wait.window->Text(), "Canceling ...");
    QApplication::processEvents();
    EXPECT_TRUE(wait.events.empty());
    // Now at 60998 ms, past the limit. The comparison with a one-element vector also proves that
    // the event came once.
    clock.now += 1000;
    wait.window->Tick();
    PumpUntil([&] { return !wait.events.empty(); });
    EXPECT_EQ(wait.events, std::vector<int>{kEventTimedOut});

    wait.window->EndWait();
    EXPECT_FALSE(wait.window->isVisible());
    ::kill(child, SIGKILL);
    // The watchdog did not see this child die, so the test collects it itself.
    testsupport::WaitChild(child, nullptr);
}

TEST_F(ProgressWindows, KilledServerGivesEvent10) {
    FakeClock clock;
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    Wait wait(&main_, clock);
    wait.window->ServerProcess = child;
    wait.window->StartTick = clock.now;
    wait.window->Busy = true;
    clock.now += 1000;
    wait.window->Tick();
    EXPECT_TRUE(wait.events.empty());
    ::kill(child, SIGKILL);
    // kill returns before the child is gone, so the test waits for its death. WNOWAIT leaves the
    // dead child in place for the watchdog to find at the next Tick.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);  // dead, not reaped
    clock.now += 1000;
    wait.window->Tick();
    EXPECT_EQ(wait.window->Text(), "Server terminated");
    EXPECT_FALSE(wait.window->isVisible());
    ASSERT_TRUE(PumpUntil([&] { return !wait.events.empty(); }));
    EXPECT_EQ(wait.events, std::vector<int>{kEventServerTerminated});
    // A child still waiting to be collected would give its pid here; -1 means there is none left,
    // which is why this test ends without WaitChild.
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);  // reaped by the watchdog
}

TEST_F(ProgressWindows, HungOwnerShowsNotResponding) {
    FakeClock clock;
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    Wait wait(&main_, clock);
    wait.window->ServerProcess = child;
    // The heartbeat alone is set, with no file name, so the text below names no file. An age of 4
    // s is accepted, 6 s is not.
    wait.window->OwnerHeartbeat = clock.now;
    clock.now += 4000;
    wait.window->Tick();
    EXPECT_FALSE(wait.window->isVisible());
    clock.now += 2000;  // heartbeat 6 s old
    wait.window->Tick();
    EXPECT_TRUE(wait.window->isVisible());
    EXPECT_EQ(wait.window->Text(), "Waiting for preview. (Preview not responding)");
    // A new heartbeat takes the window away again: at the next Tick it is only 1 s old.
    wait.window->OwnerHeartbeat = clock.now;
    clock.now += 1000;
    wait.window->Tick();
    EXPECT_FALSE(wait.window->isVisible());
    ::kill(child, SIGKILL);
    testsupport::WaitChild(child, nullptr);
}

TEST_F(ProgressWindows, CancelButtonSendsEvent9) {
    FakeClock clock;
    Wait wait(&main_, clock);
    // Shown directly, since the delay plays no part in this case.
    wait.window->show();
    wait.window->findChild<QPushButton*>()->click();
    ASSERT_TRUE(PumpUntil([&] { return !wait.events.empty(); }));
    EXPECT_EQ(wait.events, std::vector<int>{kEventCancel});
}

TEST_F(ProgressWindows, ProgressFormAsksAndCannotBeClosed) {
    TfmProgress* form = ShowProgressForm(&main_, "Searching", QIcon());
    // The owner is disabled while the form is up, and the form must stay usable in spite of that.
    EXPECT_FALSE(main_.isEnabled());
    EXPECT_TRUE(form->isEnabled());
    EXPECT_TRUE(form->isVisible());
    // The return value tells the working loop whether to go on; it turns false once a stop was
    // requested, as checked after the Yes below.
    EXPECT_TRUE(form->SetProgress("Sector 10", 45));
    EXPECT_EQ(Caption(), "45% - Marlow");
    EXPECT_EQ(form->ProgressBar->value(), 45);
    EXPECT_EQ(form->lbText->text(), "Sector 10");
    EXPECT_FALSE(SaveScreenshot(*form, "progress_form").empty());

    EXPECT_FALSE(form->close());  // refused, as the system menu's close would be
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(form, &escape);
    EXPECT_TRUE(form->isVisible());

    {
        // The click does not return until the question is answered, so the answerer must exist
        // before it. The block ends its life before the next one starts, or both would answer the
        // same box.
        BoxAnswerer no(QMessageBox::No);
        form->Button1->click();
        ASSERT_EQ(no.texts.size(), 1u);
        EXPECT_EQ(no.texts[0], "Abort current operation?");
    }
    EXPECT_FALSE(StopRequested());
    EXPECT_EQ(Caption(), "45% - Marlow");  // resumed after the question
    {
        BoxAnswerer yes(QMessageBox::Yes);
        std::string pausedCaption;
        // The shot fires in the question's own event loop, ahead of the answerer's first poll at 5
        // ms, and so reads the caption while the box is open.
        QTimer::singleShot(0, [&] { pausedCaption = Caption().toStdString(); });
        form->Button1->click();
        EXPECT_EQ(pausedCaption, "(Paused) Marlow");
    }
    EXPECT_TRUE(StopRequested());
    EXPECT_FALSE(form->SetProgress("Sector 11", 46));
    // Enabled by hand, since this test ends the form with a plain delete.
    main_.setEnabled(true);
    delete form;
    EXPECT_EQ(Caption(), "Marlow");  // freeing the form stops the progress
}

}  // namespace
