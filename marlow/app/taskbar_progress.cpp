/*
 * Shows an operation's progress in the window caption and, over D-Bus, on the launcher entry. The
 * base class filters out unchanged values and keeps the state; it then calls the virtual
 * ApplyState and ApplyProgress, where the caption class draws and the global class adds the
 * launcher signal. Init must run before any progress, since it records the caption to which the
 * prefixes are added and which is later restored.
 */
#include "marlow/app/taskbar_progress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <algorithm>

namespace {

constexpr const char* kLauncherPath = "/com/quarnell/marlow/launcher";
constexpr const char* kLauncherInterface = "com.canonical.Unity.LauncherEntry";

TTaskBarProgress* gInstance = nullptr;

constexpr const char* kLauncherConnection = "marlow-launcher";

// The session bus is looked for again when an operation starts, so a bus
// that comes (or goes) while the program runs is followed.
void ReconnectLauncherBus() {
    const QString name = QString::fromLatin1(kLauncherConnection);
    // Qt hands back the existing connection when a name is already in use, so the old one has to
    // be dropped before connecting again.
    QDBusConnection::disconnectFromBus(name);
    // The address as it is now (the bus library keeps the first one it read).
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    else QDBusConnection::connectToBus(address, name);
}

// One signal per change; without a session bus nothing is sent.
void SendLauncherProgress(bool visible, double progress) {
    QDBusConnection bus(QString::fromLatin1(kLauncherConnection));
    if (!bus.isConnected()) return;
    QDBusMessage update = QDBusMessage::createSignal(kLauncherPath, kLauncherInterface, QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), progress);
    properties.insert(QStringLiteral("progress-visible"), visible);
    update << QString::fromLatin1(kLauncherAppUri) << properties;
    bus.send(update);
}

// The one concrete class in use. shown_ records whether the launcher was last told to display
// progress, so the hide signal goes out once and the bus is reconnected only at the start of a
// run.
class GlobalTaskBarProgress : public TXpTaskBarProgress {
public:
    using TXpTaskBarProgress::TXpTaskBarProgress;
    // Withdraws progress still on display, which the launcher would otherwise not be told about.
    // The global pointer is cleared only if it still points here, so a newer instance is left in
    // place.
    ~GlobalTaskBarProgress() override {
        if (shown_) SendLauncherProgress(false, 0.0);
        if (gInstance == this) gInstance = nullptr;
    }
    void ApplyState(TTaskBarState state) override {
        TXpTaskBarProgress::ApplyState(state);
        if (state == kTaskBarNone && shown_) {
            shown_ = false;
            SendLauncherProgress(false, 0.0);
        }
    }
    void ApplyProgress(int position, int max) override {
        TXpTaskBarProgress::ApplyProgress(position, max);
        if (position < 0) return;
        if (!shown_) ReconnectLauncherBus();
        // Stays set until the state returns to none, so later positions of the same operation
        // reuse the connection.
        shown_ = true;
        // Callers pass percentages.
        SendLauncherProgress(true, std::clamp(position, 0, 100) / 100.0);
    }

private:
    bool shown_ = false;
};

}  // namespace

void TTaskBarProgress::SetState(TTaskBarState state) {
    if (state == state_) return;
    state_ = state;
    ApplyState(state);
}

void TTaskBarProgress::SetProgress(int position, int max) {
    if (position == position_ && max == max_) return;
    position_ = position;
    max_ = max;
    ApplyProgress(position, max);
}

void TTaskBarProgress::StartIndeterminate(bool) { SetState(kTaskBarIndeterminate); }

// -1 goes through Stop. Otherwise an idle bar turns normal by setting state_ directly, because
// SetState would draw through ApplyState and the ApplyProgress below would then draw the same
// position twice.
void TTaskBarProgress::SetPosition(int position) {
    if (position == position_) return;
    position_ = position;
    if (position == -1) {
        Stop();
        return;
    }
    if (state_ == kTaskBarNone) state_ = kTaskBarNormal;
    ApplyProgress(position, max_);
}

void TTaskBarProgress::Stop() {
    position_ = -1;
    SetState(kTaskBarNone);
}

void TTaskBarProgress::Pause() {
    savedState_ = state_;
    SetState(kTaskBarPaused);
}

// Returning to the normal state makes ApplyState redraw the current position. That call is
// virtual, so the launcher is updated along with the caption.
void TTaskBarProgress::Resume() { SetState(savedState_); }

void TXpTaskBarProgress::Init() {
    if (owner_) baseCaption_ = owner_->windowTitle();
}

// Does nothing until Init has recorded a non-empty caption, so the window title is not overwritten
// with an empty one.
void TXpTaskBarProgress::ApplyState(TTaskBarState state) {
    if (baseCaption_.isEmpty() || !owner_) return;
    switch (state) {
        case kTaskBarNone: owner_->setWindowTitle(baseCaption_); break;
        case kTaskBarIndeterminate:
            if (marker_) owner_->setWindowTitle("(*) " + baseCaption_);
            break;
        case kTaskBarNormal: ApplyProgress(position_, max_); break;
        case kTaskBarError: break;
        case kTaskBarPaused: owner_->setWindowTitle("(Paused) " + baseCaption_); break;
    }
}

void TXpTaskBarProgress::ApplyProgress(int position, int) {
    // Callers pass percentages, so the max is not needed.
    if (position == -1 || !owner_) return;
    owner_->setWindowTitle(QString("%1% - %2").arg(position).arg(baseCaption_));
}

void TXpTaskBarProgress::StartIndeterminate(bool marker) {
    // Must be set before the base call, which reaches ApplyState and reads it there.
    marker_ = marker;
    TTaskBarProgress::StartIndeterminate(marker);
}

// The caller owns the object; the global pointer only observes it and goes null in the destructor.
std::unique_ptr<TTaskBarProgress> CreateTaskBarProgress(QWidget* mainForm) {
    auto progress = std::make_unique<GlobalTaskBarProgress>(mainForm);
    progress->Init();
    gInstance = progress.get();
    return progress;
}

TTaskBarProgress* TaskBarProgress() { return gInstance; }
