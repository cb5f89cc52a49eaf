/*
 * Plays a document's tracks from a list of bare track pointers that Play fills and the player
 * thread reads through Fill. The list's lock guards the entries between the two threads. Fill also
 * notes the track it last found open, which PositionText looks up in the document to get its
 * number. The player's state is 0 when idle and 2 when paused.
 */
#include "document/audio_player.h"

#include <algorithm>
#include <cstdio>

#include "document/audio_document.h"
#include "media/audio_control.h"
#include "media/audio_play_list.h"
#include "media/wave_out.h"

namespace {

constexpr int kBufferedSeconds = 2;

}  // namespace

AudioPlayer::AudioPlayer(AudioCdDocument& document, WaveOutDevice& device, std::function<void()> stateChanged)
    : document_(document), list_(std::make_unique<AudioPlayList>()), stateChanged_(std::move(stateChanged)) {
    list_->notify = [this](int) {
        if (stateChanged_) stateChanged_();
    };
    player_ = std::make_unique<CWaveOutProc>(WaveFormat{}, &AudioPlayer::Fill, this, kBufferedSeconds, device);
}

AudioPlayer::~AudioPlayer() {
    Stop();
    // Members are destroyed in reverse order, which would take stateChanged_ before player_; the
    // player goes first here, while what its callbacks use still exists.
    player_.reset();
}

int AudioPlayer::Fill(void* user, int event, std::vector<uint8_t>& buffer, uint32_t& count) {
    auto* self = static_cast<AudioPlayer*>(user);
    const int answer = AudioPlaybackCallback(self->list_.get(), event, buffer, count);
    if (event == 0) {
        std::lock_guard guard(self->list_->lock);
        if (self->list_->entryOpen && !self->list_->entries.empty()) self->lastStarted_ = self->list_->entries.front();
    }
    return answer;
}

// While paused, the indexes are ignored and the old list plays on.
void AudioPlayer::Play(const std::vector<int>& indexes) {
    if (player_->GetState() == 2) {
        player_->TogglePause();
        return;
    }
    Stop();
    {
        std::lock_guard guard(list_->lock);
        for (int index : indexes)
            if (index >= 0 && index < document_.TrackCount())
                list_->entries.push_back(document_.control_->tracks[index]);
        list_->entryOpen = false;
        list_->offset = 0;
    }
    (void)player_->Start();
}

void AudioPlayer::TogglePause() { (void)player_->TogglePause(); }

void AudioPlayer::Stop() {
    // Without the lock: the player thread may need it to end its fill.
    (void)player_->Stop();
    // Cleared after the player has stopped, so no fill is still working on the entries.
    list_->Clear();
}

void AudioPlayer::StopIfTrackQueued(int index) {
    if (index < 0 || index >= document_.TrackCount()) return;
    const TCorvinAudioTrack* track = document_.control_->tracks[index];
    bool queued = false;
    {
        std::lock_guard guard(list_->lock);
        queued = std::find(list_->entries.begin(), list_->entries.end(), track) != list_->entries.end();
    }
    // The lock is released by now; Stop waits for the player thread, which may be waiting for that
    // lock.
    if (queued) Stop();
    // Forgotten so that a later track at the same address is not mistaken for this one.
    if (lastStarted_ == track) lastStarted_ = nullptr;
}

bool AudioPlayer::Running() const { return player_->GetState() != 0; }

bool AudioPlayer::Paused() const { return player_->GetState() == 2; }

bool AudioPlayer::ListEmpty() const {
    std::lock_guard guard(list_->lock);
    return list_->entries.empty();
}

AudioPlayer::Buttons AudioPlayer::ButtonStates(bool rowSelected) const {
    // A player that could not open its device has ended with its list
    // still full: it is idle all the same.
    if (ListEmpty() || !Running()) return {false, false, rowSelected};
    // Play is on here without a selected row, since it resumes.
    if (Paused()) return {true, false, true};
    return {true, true, false};
}

std::string AudioPlayer::PositionText() {
    // Read once, as the player thread may change it meanwhile.
    const TCorvinAudioTrack* started = lastStarted_;
    if (!started || !Running()) return {};
    const auto& tracks = document_.control_->tracks;
    const auto at = std::find(tracks.begin(), tracks.end(), started);
    uint32_t milliseconds = 0;
    if (at == tracks.end() || !player_->GetPosition(milliseconds)) return {};
    char text[1024];
    // Track numbers start at 1; 125,000 milliseconds show as 02:05.
    std::snprintf(text, sizeof text, "Playing track %d at %02u:%02u", static_cast<int>(at - tracks.begin()) + 1,
                  milliseconds / 60000, milliseconds / 1000 % 60);
    return text;
}
