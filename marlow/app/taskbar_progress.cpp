#include "marlow/app/taskbar_progress.h"

namespace {

TTaskBarProgress* gInstance = nullptr;

class GlobalTaskBarProgress : public TXpTaskBarProgress {
public:
    using TXpTaskBarProgress::TXpTaskBarProgress;
    ~GlobalTaskBarProgress() override {
        if (gInstance == this) gInstance = nullptr;
    }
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

void TTaskBarProgress::Resume() { SetState(savedState_); }

void TXpTaskBarProgress::Init() {
    if (owner_) baseCaption_ = owner_->windowTitle();
}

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
    marker_ = marker;
    TTaskBarProgress::StartIndeterminate(marker);
}

std::unique_ptr<TTaskBarProgress> CreateTaskBarProgress(QWidget* mainForm) {
    auto progress = std::make_unique<GlobalTaskBarProgress>(mainForm);
    progress->Init();
    gInstance = progress.get();
    return progress;
}

TTaskBarProgress* TaskBarProgress() { return gInstance; }
