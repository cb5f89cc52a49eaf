// The audio page's playback commands, its buttons and its position text.
#include <QAction>
#include <QLabel>

#include "document/audio_document.h"
#include "document/audio_player.h"
#include "ui/main/audio_page.h"
#include "ui/main/main_window.h"

// Sets the buttons at once rather than waiting for the player's posted call.
void AudioPage::AudioPlayBtnClick() {
    player_->Play(SelectedRows());
    UpdatePlayButtons();
}

void AudioPage::AudioPauseBtnClick() {
    player_->TogglePause();
    UpdatePlayButtons();
}

// Also run before saving, extracting and burning, so it must cope with nothing playing.
void AudioPage::AudioStopBtnClick() {
    player_->Stop();
    UpdatePlayPosition();
    UpdatePlayButtons();
}

// Combines the player's state with whether a row is selected, so it runs after changes to either.
void AudioPage::UpdatePlayButtons() {
    const AudioPlayer::Buttons states = player_->ButtonStates(!SelectedRows().empty());
    stopButton_->setEnabled(states.stop);
    pauseButton_->setEnabled(states.pause);
    playButton_->setEnabled(states.play);
}

void AudioPage::UpdatePlayPosition() {
    if (auto* panel = window_.findChild<QLabel*>("StatusPanel1"))
        panel->setText(QString::fromStdString(player_->PositionText()));
}
