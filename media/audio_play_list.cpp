/*
 * Feeds a player from a queue of tracks, one fill at a time. The front entry is the one being
 * played: it is opened on its first fill, read on from the offset, then closed and popped at its
 * end, so entryOpen and offset describe that entry alone.
 */
#include "media/audio_play_list.h"

#include "media/audio_control.h"
#include "media/wave_out.h"

void AudioPlayList::Clear() {
    std::lock_guard guard(lock);
    if (entryOpen && !entries.empty()) entries.front()->CloseSource();
    entries.clear();
    entryOpen = false;
    offset = 0;
}

int AudioPlaybackCallback(void* user, int event, std::vector<uint8_t>& buffer, uint32_t& count) {
    auto* list = static_cast<AudioPlayList*>(user);
    // Handled before the lock is taken, so a notifier may call Clear, which locks the same
    // non-recursive mutex.
    if (event == kWavePauseChanged || event == kWaveEnded) {
        if (list->notify) list->notify(event);
        return 0;
    }
    if (event != kWaveFill) return 0;
    std::lock_guard guard(list->lock);
    count = 0;
    if (list->entries.empty()) return kWaveListDone;
    TCorvinAudioTrack* track = list->entries.front();
    if (!list->entryOpen) {
        if (track->OpenSource() != kAudioOk) {
            list->entries.pop_front();
            return kWaveMore;
        }
        list->entryOpen = true;
        list->offset = 0;
    }
    const uint32_t audio = track->AudioSectors();
    const uint32_t left = audio > list->offset ? audio - list->offset : 0;
    // A track of 50 sectors goes out as 20, 20 and 10, the last fill returning kWaveTrackEnd along
    // with its sectors.
    const uint32_t n = std::min(AudioPlayList::kSectorsPerFill, left);
    buffer.resize(size_t{AudioPlayList::kSectorsPerFill} * kAudioSectorBytes);
    const uint32_t got = n > 0 ? track->ReadSectors(list->offset, n, buffer.data()) : 0;
    count = got * kAudioSectorBytes;
    list->offset += got;
    // A failed read ends the track as its end would.
    if (got < n || list->offset >= audio) {
        track->CloseSource();
        list->entries.pop_front();
        list->entryOpen = false;
        list->offset = 0;
        return kWaveTrackEnd;
    }
    return kWaveMore;
}
