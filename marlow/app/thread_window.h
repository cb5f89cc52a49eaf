// The small pop-up that shows a long wait: a text, a marquee bar and an
// optional Cancel button. It is a widget of the UI thread, which stays
// responsive because the work runs on the job runner. It is a window of its
// own and a Qt child of the owner it is made with, so it never outlives that
// owner. Its timers run off a clock that tests replace:
//   delayed show  (every 50 ms)   show once the show delay has passed;
//   follow owner  (every 100 ms)  keep centred on the owner while visible;
//   watchdog      (every 1000 ms) watch a server process and a late wait.
// Fields the owner writes during a wait and the watchdog reads are atomics.
// Events reach the handler as queued calls on the UI thread.
#pragma once

#include <sys/types.h>

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "marlow/app/ui_clock.h"

inline constexpr int kEventTimedOut = 6;
inline constexpr int kEventCancel = 9;
inline constexpr int kEventServerTerminated = 10;

inline constexpr int64_t kDefaultShowDelayMs = 300;
inline constexpr int64_t kLingerMs = 700;
inline constexpr int64_t kShowTimerMs = 50;
inline constexpr int64_t kCentreTimerMs = 100;
inline constexpr int64_t kWatchdogTimerMs = 1000;
// A watched window whose heartbeat is older than this counts as hung.
inline constexpr int64_t kHungAfterMs = 5000;

class TThreadWindow : public QWidget {
public:
    TThreadWindow(const QString& text, QWidget* owner, TUiClock& clock = SystemUiClock());
    ~TThreadWindow() override;

    void SetText(const QString& text);
    QString Text() const;
    void SetCancelVisible(bool visible);
    void SetVisible(bool visible);
    void SetWatchdog(bool enabled);
    void SetOwnerWindow(QWidget* owner);
    void SetOnEvent(std::function<void(int event)> handler) { onEvent_ = std::move(handler); }
    // Hides the window and ends the wait.
    void EndWait();
    // Stops the timers and hides the window at once.
    void Close();
    // Closes after kLingerMs when the window is visible (so a window that did
    // appear stays readable), else at once; deletes itself once closed.
    void Finish();
    bool Closed() const { return closed_; }

    // Runs whichever of the three timers is due on the clock. The real timer
    // calls it every 50 ms; tests call it after moving their clock.
    void Tick();

    // The wait, written by the owner while the watchdog reads it.
    std::atomic<bool> Busy{false};
    std::atomic<int64_t> StartTick{0};
    std::atomic<int64_t> WaitTimeoutMs{0};
    std::atomic<int64_t> ShowDelayMs{kDefaultShowDelayMs};
    std::atomic<bool> ShowWhenLate{false};
    std::atomic<bool> AutoCancel{false};
    std::atomic<bool> FollowOwner{true};
    std::atomic<bool> DelayedShow{true};
    // The child process whose end the watchdog reports (0 for none).
    std::atomic<pid_t> ServerProcess{0};
    // Heartbeats (clock milliseconds) of the owner's UI and of a second
    // watched window; 0 means not watched.
    std::atomic<int64_t> OwnerHeartbeat{0};
    std::atomic<int64_t> SecondHeartbeat{0};
    void SetFileName(const std::string& name);

private:
    void Watchdog();
    void CentreOnOwner(bool force);
    bool ServerRuns();
    void SendEvent(int event);

    TUiClock& clock_;
    QPointer<QWidget> owner_;
    QLabel* label_;
    QPushButton* cancel_;
    QProgressBar* bar_;
    QTimer timer_;
    std::function<void(int)> onEvent_;
    bool watchdogEnabled_ = false;
    int watchdogNesting_ = 0;
    bool serverEnded_ = false;
    int64_t nextShow_ = 0;
    int64_t nextCentre_ = 0;
    int64_t nextWatchdog_ = 0;
    int64_t closeAt_ = -1;
    bool closed_ = false;
    mutable std::mutex fileNameLock_;
    std::string fileName_;
};

// The window of disk rescans and export-tree building.
class TDeviceEnumWindow : public TThreadWindow {
public:
    using TThreadWindow::TThreadWindow;
};

// Shows the scan window and the busy state of the taskbar progress.
TDeviceEnumWindow* ShowDeviceEnumWindow(const QString& text, QWidget* owner, bool marker,
                                        TUiClock& clock = SystemUiClock());
// Stops the taskbar progress and finishes the window; clears the variable.
void CloseDeviceEnumWindow(TDeviceEnumWindow*& window);
