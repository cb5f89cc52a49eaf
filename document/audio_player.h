// Playback of an audio document's tracks: a play list fed to the engine's
// player thread 20 sectors at a time (a track's pause is never played),
// with play, pause, stop, the position text and the button states. The
// output device is the front end's (a window's sound output, a test's
// clock-driven device).
//
// Threads: the player thread only fills buffers under the play list's lock
// and calls stateChanged (pause changed, playback ended); the owner's
// thread calls everything else. Stop is called without the lock, since it
// waits for the player thread, which may need the lock to end its fill.
// The document outlives the player, and a track is deleted only after
// StopIfTrackQueued.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The device is the front end's: a window implements this interface.
#include "media/wave_out_device.h"

class AudioCdDocument;
class CWaveOutProc;
class TCorvinAudioTrack;
struct AudioPlayList;

class AudioPlayer {
public:
    // stateChanged runs on the player thread: it may only post to the
    // owner's thread.
    AudioPlayer(AudioCdDocument& document, WaveOutDevice& device, std::function<void()> stateChanged);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Resumes a paused player; otherwise stops and plays these tracks (the
    // document's indexes, in list order).
    void Play(const std::vector<int>& indexes);
    void TogglePause();
    void Stop();
    // Stops when track index is still to be played (or playing).
    void StopIfTrackQueued(int index);

    bool Running() const;
    bool Paused() const;
    bool ListEmpty() const;

    struct Buttons {
        bool stop = false, pause = false, play = false;
    };
    Buttons ButtonStates(bool rowSelected) const;
    // "Playing track N at mm:ss" while the last started track plays, else "".
    std::string PositionText();

private:
    static int Fill(void* user, int event, std::vector<uint8_t>& buffer, uint32_t& count);

    AudioCdDocument& document_;
    std::unique_ptr<AudioPlayList> list_;
    std::unique_ptr<CWaveOutProc> player_;
    std::function<void()> stateChanged_;
    // The track whose source was opened last; only compared, never used.
    std::atomic<const TCorvinAudioTrack*> lastStarted_{nullptr};
};
