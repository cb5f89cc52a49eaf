/*
 * Plays PCM on a thread of its own: Start launches Run, which opens the device and repeats Step
 * until the data ends or Stop clears running_. Step frees the buffers the device has finished,
 * pulls bytes through the callback and writes the next slot. Owner calls meet the thread through
 * atomic flags. The callback runs on the player thread, except for kWavePauseChanged, which comes
 * on the caller's thread with control_ held; it must not call Stop, which joins that thread and
 * waits for control_.
 */
#include "media/wave_out.h"

#include <chrono>
#include <cstring>

bool NullWaveOutDevice::Write(WaveHeader& header) {
    played_ += header.length;
    // Done at once, so Step finds the slot free on its next pass and playback runs as fast as the
    // callback delivers.
    header.done = true;
    return true;
}

void NullWaveOutDevice::Reset() { played_ = 0; }

bool NullWaveOutDevice::Position(uint64_t& bytes) {
    bytes = played_;
    return true;
}

CWaveOutProc::CWaveOutProc(const WaveFormat& format, WaveFillCallback callback, void* user, int bufferedSeconds,
                           WaveOutDevice& device)
    : bufferedSeconds_(bufferedSeconds),
      device_(device),
      format_(format),
      ringSize_(static_cast<uint32_t>(bufferedSeconds) * format.bytesPerSecond),
      callback_(callback),
      user_(user) {}

CWaveOutProc::~CWaveOutProc() { Stop(); }

int CWaveOutProc::GetState() const {
    if (!running_) return 0;
    return paused_ ? 2 : 1;
}

bool CWaveOutProc::Start() {
    std::lock_guard lock(control_);
    // A ring of fewer than kRingBuffers bytes would leave slots of 0 bytes.
    if (GetState() != 0 || !callback_ || ringSize_ < kRingBuffers) return false;
    // A playback that ended by itself leaves its thread to be joined here.
    if (thread_.joinable()) thread_.join();
    paused_ = false;
    running_ = true;
    thread_ = std::thread(&CWaveOutProc::Run, this);
    return true;
}

bool CWaveOutProc::TogglePause() {
    std::lock_guard lock(control_);
    if (!running_ || !deviceOpen_) return false;
    if (paused_) device_.Restart();
    else device_.Pause();
    paused_ = !paused_;
    std::vector<uint8_t> none;
    uint32_t count = 0;
    callback_(user_, kWavePauseChanged, none, count);
    return true;
}

bool CWaveOutProc::Stop() {
    // TogglePause takes control_ itself and the mutex is not recursive, so this has to come before
    // the lock.
    if (running_ && paused_) TogglePause();
    running_ = false;
    std::lock_guard lock(control_);
    if (thread_.joinable()) thread_.join();
    return true;
}

bool CWaveOutProc::GetPosition(uint32_t& milliseconds) {
    if (!running_ || !deviceOpen_ || format_.bytesPerSecond == 0) return false;
    uint64_t bytes = 0;
    // Bytes count from the last device reset, so the time starts anew after a kWaveTrackEnd. At
    // 176400 bytes per second, 88200 bytes are 500 ms.
    milliseconds = device_.Position(bytes) ? static_cast<uint32_t>(bytes * 1000 / format_.bytesPerSecond) : 0;
    return true;
}

void CWaveOutProc::Run() {
    std::vector<uint8_t> none;
    uint32_t zero = 0;
    if (!device_.Open(format_)) {
        running_ = false;
        callback_(user_, kWaveEnded, none, zero);
        return;
    }
    deviceOpen_ = true;
    ring_.assign(ringSize_, 0);
    for (WaveHeader& h : headers_) {
        h.data = nullptr, h.length = 0, h.prepared = false;
        h.done = false;
    }
    callback_(user_, kWaveStarting, none, zero);
    pending_ = 0, readOffset_ = 0, lastAnswer_ = kWaveMore;
    while (Step()) {
    }
    // running_ is cleared before kWaveEnded, so GetState answers 0 inside that callback. The ring
    // is freed after Close, because queued headers point into it.
    running_ = false;
    deviceOpen_ = false;
    device_.Close();
    ring_.clear();
    ring_.shrink_to_fit();
    callback_(user_, kWaveEnded, none, zero);
}

bool CWaveOutProc::Step() {
    const auto nap = [] { std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds)); };
    for (WaveHeader& h : headers_)
        if (h.prepared && h.done) h.prepared = false;
    if (!running_) {
        device_.Reset();
        return false;
    }
    // Nothing is left to copy and the callback has announced an end: wait until the queued buffers
    // have played, then finish, or go on if only a track ended.
    if (pending_ == 0 && lastAnswer_ != kWaveMore) {
        for (const WaveHeader& h : headers_) {
            if (h.prepared) {
                nap();
                return true;
            }
        }
        if (lastAnswer_ != kWaveTrackEnd) return false;
        // The track has drained: the position counts from the next one.
        device_.Reset();
        lastAnswer_ = kWaveMore;
    }
    int slot = -1;
    for (int i = 0; i < kRingBuffers && slot < 0; ++i)
        if (!headers_[i].prepared) slot = i;
    if (slot < 0) {
        nap();
        return true;
    }
    const uint32_t chunk = ringSize_ / kRingBuffers;
    uint8_t* base = ring_.data() + size_t(slot) * chunk;
    uint32_t filled = 0;
    for (;;) {
        if (pending_ == 0 && lastAnswer_ != kWaveListDone && lastAnswer_ != kWaveTrackEnd) {
            uint32_t count = 0;
            lastAnswer_ = callback_(user_, kWaveFill, fill_, count);
            // Held to the buffer's real size, so the copy below cannot read past it.
            pending_ = std::min<uint32_t>(count, static_cast<uint32_t>(fill_.size()));
            readOffset_ = 0;
            if (lastAnswer_ == kWaveStopNow) {
                pending_ = 0;
                // What the slot holds so far still plays.
                if (filled == 0) return true;
            }
        }
        // The callback may deliver more than a slot takes; the rest waits in fill_. With slots of
        // 35280 bytes, 50000 fill one and leave 14720 for the next.
        const uint32_t n = std::min(chunk - filled, pending_);
        // A fill that skipped a track may hand over nothing, not even a buffer.
        if (n > 0) std::memcpy(base + filled, fill_.data() + readOffset_, n);
        filled += n, readOffset_ += n, pending_ -= n;
        const bool last = pending_ == 0 && lastAnswer_ != kWaveMore;
        if (filled == chunk || last) {
            WaveHeader& h = headers_[slot];
            if (filled == 0) return true;
            h.data = base, h.length = filled, h.done = false, h.prepared = true;
            // A refused slot counts as free again, or the drain wait above would never finish.
            if (!device_.Write(h)) h.prepared = false;
            return true;
        }
    }
}
