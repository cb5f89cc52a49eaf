/*
 * A small frameless window that reports a wait and watches the process and threads behind it. One
 * timer drives everything: Tick shows the window after a delay, keeps it centred on its owner,
 * runs the watchdog and carries out a delayed close. The watchdog decides from heartbeats, the
 * elapsed time and the server process whether the window should be up, and reports to the event
 * handler through SendEvent. Finish ends the window's life and deletes it, so it must be created
 * with new.
 */
#include "marlow/app/thread_window.h"

#include <sys/wait.h>

#include <cerrno>
#include <filesystem>

#include "marlow/app/taskbar_progress.h"
#include "marlow/app/window_helpers.h"

TThreadWindow::TThreadWindow(const QString& text, QWidget* owner, TUiClock& clock)
    // A window of its own, owned by its owner: one still lingering or waiting
    // for its deferred delete when the owner closes goes with it.
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint),
      clock_(clock),
      owner_(owner),
      label_(new QLabel(this)),
      cancel_(new QPushButton("Cancel", this)),
      bar_(new QProgressBar(this)) {
    setObjectName("TThreadWindow");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(381, 78);
    label_->setGeometry(10, 2, 275, 34);
    label_->setWordWrap(true);
    cancel_->setGeometry(290, 7, 75, 25);
    bar_->setGeometry(10, 38, 354, 25);
    bar_->setRange(0, 0);  // marquee
    bar_->setTextVisible(false);
    cancel_->hide();
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { SendEvent(kEventCancel); });
    SetText(text);
    const int64_t now = clock_.NowMs();
    // The timer runs at the show interval, and the centring and watchdog deadlines are only
    // compared on its ticks, so neither can fire more often than that.
    StartTick = now;
    nextShow_ = now + kShowTimerMs;
    nextCentre_ = now + kCentreTimerMs;
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start(static_cast<int>(kShowTimerMs));
}

TThreadWindow::~TThreadWindow() { timer_.stop(); }

void TThreadWindow::SetText(const QString& text) { label_->setText(text); }
QString TThreadWindow::Text() const { return label_->text(); }
void TThreadWindow::SetCancelVisible(bool visible) { cancel_->setVisible(visible); }
void TThreadWindow::SetVisible(bool visible) { setVisible(visible); }

// Enabling puts the first check one full interval ahead; disabling also hides the window, since
// the watchdog that would do so no longer runs.
void TThreadWindow::SetWatchdog(bool enabled) {
    watchdogEnabled_ = enabled;
    nextWatchdog_ = clock_.NowMs() + kWatchdogTimerMs;
    if (!enabled) hide();
}

void TThreadWindow::SetOwnerWindow(QWidget* owner) { owner_ = owner; }

void TThreadWindow::SetFileName(const std::string& name) {
    // The watchdog copies the name under the same lock, so another thread may set it while the
    // window is reading.
    std::lock_guard guard(fileNameLock_);
    fileName_ = name;
}

void TThreadWindow::EndWait() {
    hide();
    Busy = false;
}

void TThreadWindow::Close() {
    timer_.stop();
    hide();
    closed_ = true;
}

// A visible window lingers for kLingerMs so that it does not just flash by; the timer keeps
// running because Tick performs the close. A hidden one goes at once. The caller must not use the
// pointer afterwards.
void TThreadWindow::Finish() {
    if (isVisible()) {
        closeAt_ = clock_.NowMs() + kLingerMs;
        return;
    }
    Close();
    deleteLater();
}

void TThreadWindow::Tick() {
    if (closed_) return;
    const int64_t now = clock_.NowMs();
    // Once a close is scheduled, showing, centring and the watchdog are all skipped, so nothing
    // can change the window while it lingers.
    if (closeAt_ >= 0) {
        if (now >= closeAt_) {
            Close();
            deleteLater();
        }
        return;
    }
    if (DelayedShow && now >= nextShow_) {
        nextShow_ = now + kShowTimerMs;
        if (now - StartTick > ShowDelayMs && !isVisible()) {
            CentreOnOwner(true);
            show();
        }
    }
    if (FollowOwner && now >= nextCentre_) {
        nextCentre_ = now + kCentreTimerMs;
        CentreOnOwner(false);
    }
    if (watchdogEnabled_ && now >= nextWatchdog_) {
        nextWatchdog_ = now + kWatchdogTimerMs;
        Watchdog();
    }
}

// force lets a hidden window be placed just before show(), so it does not appear elsewhere first.
void TThreadWindow::CentreOnOwner(bool force) {
    if (!FollowOwner || !owner_ || (!isVisible() && !force)) return;
    CentreOn(this, owner_);
}

// Polls without blocking: waitpid returns 0 while the child runs. The end is remembered because a
// reaped child cannot be waited for again and its pid may be reused. Other errors count as still
// running.
bool TThreadWindow::ServerRuns() {
    const pid_t pid = ServerProcess;
    if (pid <= 0 || serverEnded_) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // Reaped here, or already reaped by someone else: either way it ended.
    if (r == pid || (r < 0 && errno == ECHILD)) serverEnded_ = true;
    return !serverEnded_;
}

// Queued, so the handler runs from the event loop after the caller has returned and may safely
// alter the window's state. Using this as context drops the event if the window is destroyed
// first, and onEvent_ is tested again because it may have been cleared meanwhile.
void TThreadWindow::SendEvent(int event) {
    if (!onEvent_) return;
    QMetaObject::invokeMethod(
        this, [this, event] { if (onEvent_) onEvent_(event); }, Qt::QueuedConnection);
}

void TThreadWindow::Watchdog() {
    // Guards against a nested run, should a call below process events and let the timer tick
    // again.
    if (watchdogNesting_ > 0) return;
    ++watchdogNesting_;
    const int64_t now = clock_.NowMs();
    // Taken before ServerRuns, which sets serverEnded_: the pair true then false marks the one
    // pass on which the end is noticed, so the termination event is sent once.
    const bool hadServer = ServerProcess > 0 && !serverEnded_;
    const bool runs = ServerRuns();
    if (Busy && hadServer && !runs) {
        SetText("Server terminated");
        SendEvent(kEventServerTerminated);
        hide();
    }
    const int64_t start = StartTick;
    bool late = Busy && ShowWhenLate && start != 0 && now - start > ShowDelayMs;
    if (!late && runs) {
        const int64_t owner = OwnerHeartbeat;
        const int64_t second = SecondHeartbeat;
        // A heartbeat of 0 means none has been recorded and is not treated as hung. The owner's
        // counts only while the owner window exists.
        late = (owner_ && owner != 0 && now - owner > kHungAfterMs) || (second != 0 && now - second > kHungAfterMs);
    }
    if (late && runs) {
        if (Busy) {
            // Milliseconds left, shown as whole seconds rounded down: with a WaitTimeoutMs of
            // 10000 and 4500 elapsed, 5500 remain and the text says 5.
            const int64_t remaining = WaitTimeoutMs - (now - start);
            if (remaining >= 3) {
                std::string name;
                {
                    std::lock_guard guard(fileNameLock_);
                    name = std::filesystem::path(fileName_).filename().string();
                }
                SetText(QString("Waiting for \"%1\" preview. (%2 seconds left)")
                            .arg(QString::fromStdString(name))
                            .arg(remaining / 1000));
            } else {
                SetText("Canceling ...");
                // Repeats on each later pass while the wait stays busy and the server runs, so the
                // handler can receive it more than once.
                if (remaining < 1 && AutoCancel) SendEvent(kEventTimedOut);
            }
        } else {
            SetText("Waiting for preview. (Preview not responding)");
        }
        if (!isVisible()) {
            CentreOnOwner(true);
            show();
        }
        raise();
    } else if (isVisible()) {
        hide();
    }
    --watchdogNesting_;
}

// The owner widget is the Qt parent. The window is not shown here; Tick does that if DelayedShow
// is set. The task bar part is skipped when there is no global instance.
TDeviceEnumWindow* ShowDeviceEnumWindow(const QString& text, QWidget* owner, bool marker, TUiClock& clock) {
    auto* window = new TDeviceEnumWindow(text, owner, clock);
    if (TTaskBarProgress* progress = TaskBarProgress()) progress->StartIndeterminate(marker);
    return window;
}

// Stops the task bar progress even when there is no window, and nulls the caller's pointer because
// Finish may already have queued the deletion.
void CloseDeviceEnumWindow(TDeviceEnumWindow*& window) {
    if (TTaskBarProgress* progress = TaskBarProgress()) progress->Stop();
    if (window == nullptr) return;
    window->Finish();
    window = nullptr;
}
