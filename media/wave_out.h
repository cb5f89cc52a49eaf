// Playback of CD audio: a player thread that pulls PCM bytes from its owner
// through a fill callback, copies them into a ring of ten buffers and hands
// them to an output device (media/wave_out_device.h), with pause, resume,
// stop and a position.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "media/wave_out_device.h"

// A device that plays nothing and takes each buffer at once.
class NullWaveOutDevice : public WaveOutDevice {
public:
    bool Open(const WaveFormat&) override { return true; }
    bool Write(WaveHeader& header) override;
    void Pause() override {}
    void Restart() override {}
    void Reset() override;
    bool Position(uint64_t& bytes) override;
    void Close() override {}

private:
    std::atomic<uint64_t> played_{0};
};

enum WaveFillEvent : int { kWaveFill = 0, kWaveStarting = 1, kWavePauseChanged = 2, kWaveEnded = 3 };
enum WaveFillAnswer : int { kWaveMore = 0, kWaveListDone = 1, kWaveStopNow = 2, kWaveTrackEnd = 4 };

// (user, event, buffer, byte count): for kWaveFill the callback puts bytes
// into buffer (resizing it as it likes) and their number into count.
using WaveFillCallback = int (*)(void* user, int event, std::vector<uint8_t>& buffer, uint32_t& count);

class CWaveOutProc {
public:
    static constexpr int kRingBuffers = 10;
    // How often the thread looks at its buffers and flags.
    static constexpr int kPollMilliseconds = 20;

    CWaveOutProc(const WaveFormat& format, WaveFillCallback callback, void* user, int bufferedSeconds,
                 WaveOutDevice& device);
    virtual ~CWaveOutProc();
    CWaveOutProc(const CWaveOutProc&) = delete;
    CWaveOutProc& operator=(const CWaveOutProc&) = delete;

    bool Start();
    bool TogglePause();
    bool Stop();
    bool GetPosition(uint32_t& milliseconds);
    // 0 stopped, 1 playing, 2 paused.
    int GetState() const;

private:
    void Run();
    // One pass over the ring; false when the loop ends.
    bool Step();

    int bufferedSeconds_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> deviceOpen_{false};
    WaveOutDevice& device_;
    std::thread thread_;
    WaveFormat format_;
    uint32_t ringSize_;
    std::vector<uint8_t> ring_;
    WaveHeader headers_[kRingBuffers];
    WaveFillCallback callback_;
    void* user_;
    // Serialises the owner's pause and stop against each other.
    std::mutex control_;
    // The thread's fill state.
    std::vector<uint8_t> fill_;
    uint32_t pending_ = 0;
    uint32_t readOffset_ = 0;
    int lastAnswer_ = kWaveMore;
};
