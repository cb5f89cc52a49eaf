// The play list the audio page feeds its player from: the fill callback that
// hands over each listed track's audio, at most 20 sectors a call, answering
// 4 with a track's last sectors and 1 once the list is empty. Pause changes
// and the end of playback go to the owner's notifier.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class TCorvinAudioTrack;

struct AudioPlayList {
    static constexpr uint32_t kSectorsPerFill = 20;

    // Guards the entries and the tracks' sources against the owner's edits.
    std::mutex lock;
    std::deque<TCorvinAudioTrack*> entries;
    bool entryOpen = false;
    uint32_t offset = 0;  // sectors of the first entry already handed over
    // Told of events 2 (pause changed) and 3 (playback ended).
    std::function<void(int event)> notify;

    // Drops every entry, closing the source of the one being played.
    void Clear();
};

// The fill callback of the player with the play list as user value.
int AudioPlaybackCallback(void* playList, int event, std::vector<uint8_t>& buffer, uint32_t& count);
