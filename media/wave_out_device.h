// The output device of CD audio playback as the player sees it: the format
// it is opened with, the buffers it is handed, and its calls (open, write,
// buffers marked done, pause, restart, reset, byte position, close). The
// front end that plays sound supplies one; the player is media/wave_out.h.
#pragma once

#include <atomic>
#include <cstdint>

struct WaveFormat {
    uint16_t formatTag = 1;
    uint16_t channels = 2;
    uint32_t samplesPerSecond = 44100;
    uint32_t bytesPerSecond = 176400;
    uint16_t blockAlign = 4;
    uint16_t bitsPerSample = 16;
    uint16_t extraSize = 18;
};

// One buffer of the ring as the device sees it. The device sets done once
// it has played (or dropped) the bytes.
struct WaveHeader {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    bool prepared = false;
    std::atomic<bool> done{false};
};

class WaveOutDevice {
public:
    virtual ~WaveOutDevice() = default;
    virtual bool Open(const WaveFormat& format) = 0;
    // Queues a prepared header; the device marks it done when played.
    virtual bool Write(WaveHeader& header) = 0;
    virtual void Pause() = 0;
    virtual void Restart() = 0;
    // Every queued header returns done; the position goes back to 0.
    virtual void Reset() = 0;
    // Bytes played since open or the last reset; false when not known.
    virtual bool Position(uint64_t& bytes) = 0;
    virtual void Close() = 0;
};
