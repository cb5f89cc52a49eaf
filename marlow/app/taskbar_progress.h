// The progress of long operations on the main window: in the window's
// caption ("45% - Marlow", "(Paused) Marlow") and on the program's task bar
// entry, through the launcher entry signal of the session bus that docks and
// task bars read (com.canonical.Unity.LauncherEntry). UI thread only.
#pragma once

#include <QString>
#include <QPointer>
#include <QWidget>
#include <memory>

enum TTaskBarState : uint8_t {
    kTaskBarNone = 0,
    kTaskBarIndeterminate = 1,
    kTaskBarNormal = 2,
    kTaskBarError = 3,
    kTaskBarPaused = 4,
};

class TTaskBarProgress {
public:
    explicit TTaskBarProgress(QWidget* owner) : owner_(owner) {}
    virtual ~TTaskBarProgress() = default;

    virtual void SetState(TTaskBarState state);
    // Shows the position when either value changed.
    virtual void SetProgress(int position, int max);
    virtual void Init() = 0;
    virtual void ApplyState(TTaskBarState state) = 0;
    virtual void ApplyProgress(int position, int max) = 0;
    virtual void StartIndeterminate(bool marker);

    void SetMax(int max) { max_ = max; }
    // -1 removes the progress; the first position of an idle bar makes it normal.
    void SetPosition(int position);
    void Stop();
    void Pause();
    void Resume();
    void SetBusy() { SetState(kTaskBarIndeterminate); }
    QWidget* GetHandle() const { return owner_; }
    TTaskBarState State() const { return state_; }
    int Position() const { return position_; }

protected:
    QPointer<QWidget> owner_;
    int max_ = 100;
    TTaskBarState state_ = kTaskBarNone;
    int position_ = -1;
    TTaskBarState savedState_ = kTaskBarNone;
};

class TXpTaskBarProgress : public TTaskBarProgress {
public:
    using TTaskBarProgress::TTaskBarProgress;
    void Init() override;
    void ApplyState(TTaskBarState state) override;
    void ApplyProgress(int position, int max) override;
    void StartIndeterminate(bool marker) override;

private:
    QString baseCaption_;
    bool marker_ = false;
};

// The desktop entry the launcher signal names.
inline constexpr const char* kLauncherAppUri = "application://marlow.desktop";

// Makes the program's one instance on the main window (and keeps it as the
// global one until it is destroyed).
std::unique_ptr<TTaskBarProgress> CreateTaskBarProgress(QWidget* mainForm);
// The global instance, or null.
TTaskBarProgress* TaskBarProgress();
