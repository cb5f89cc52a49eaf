// The player's output device over the desktop's sound output: the sink lives
// on the window's thread and pulls the queued buffers through a small feed,
// which marks each buffer done once it has handed all its bytes on. The
// player thread only queues, pauses, resets and reads the position, all
// under the feed's lock; starting and stopping the sink are posted to the
// window's thread, so the player never waits for it. Without a sound output
// Open fails and the player ends at once.
#pragma once

#include <QObject>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "document/audio_player.h"

class QAudioSink;

class QtWaveOutDevice : public QObject, public WaveOutDevice {
    Q_OBJECT

public:
    explicit QtWaveOutDevice(QObject* parent = nullptr);
    ~QtWaveOutDevice() override;

    // Whether the desktop offered a sound output when the device was made.
    bool HasOutput() const { return hasOutput_; }

    bool Open(const WaveFormat& format) override;
    bool Write(WaveHeader& header) override;
    void Pause() override;
    void Restart() override;
    void Reset() override;
    bool Position(uint64_t& bytes) override;
    void Close() override;

private:
    class Feed;
    friend class Feed;
    // Copies up to max queued bytes into data (silence while nothing is
    // queued, none while paused); called on the sink's thread.
    int64_t Take(char* data, int64_t max);
    void StartSink(const WaveFormat& format);
    void StopSink();
    // The sound output failed (its server went away, the stream was
    // refused): every buffer counts as played, so the player ends.
    void OutputFailed();

    bool hasOutput_ = false;
    // Each sink has a feed of its own, its child: a sink that goes while a
    // newer one starts must not close the newer one's feed.
    Feed* feed_ = nullptr;
    // Owned here, with no parent: a sink is deleted later, never from
    // inside the device's own calls (see StopSink).
    QAudioSink* sink_ = nullptr;
    bool closing_ = false;

    std::mutex lock_;
    std::deque<WaveHeader*> queue_;
    uint32_t into_ = 0;  // bytes of the front buffer already handed on
    uint64_t played_ = 0;
    bool paused_ = false;
    bool failed_ = false;
};
