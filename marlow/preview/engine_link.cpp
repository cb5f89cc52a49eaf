/*
 * Reads a file held by the parent process through one message block and two events. TRemoteDevice
 * turns Qt's reads into seek and read commands, and TEngineLink::Request carries them one at a
 * time, with the answer coming back in the same block.
 */
#include "marlow/preview/engine_link.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {
// How long one request waits for Marlow's answer, in one-second steps.
constexpr int kAnswerWaitSteps = 30;
constexpr int64_t kReadChunk = 1 << 20;
constexpr size_t kSeekOrigin = 16;
}  // namespace

// A process whose parent has ended gets a new parent, so the id stops matching.
bool TEngineLink::ParentAlive() const { return ::getppid() == parent_; }

bool TEngineLink::Request(TRemoteMessage& msg) {
    const uint32_t command = msg.Command;
    // The block must be filled before the event is set, since the other side may read it at once.
    WriteMsg(channel_.Block(), msg);
    previewevent::Set(channel_.MainEvent());
    const int wait[] = {channel_.WaitEvent()};
    for (int step = 0; step < kAnswerWaitSteps; ++step) {
        if (previewevent::WaitAny(wait, 1000, false) == 0) {
            ReadMsg(channel_.Block(), msg);
            previewevent::Reset(channel_.WaitEvent());
            return msg.Command == command;
        }
        if (!ParentAlive()) return false;
    }
    return false;
}

bool TRemoteDevice::SeekRemote(int64_t position) {
    // Offsets travel as 32 bits: far moves go in steps from the current place.
    while (remote_ != position) {
        // Going from 0 to 5368709120 takes three moves: 2147483647 twice, then 1073741826. The
        // position kept here advances only after an answer confirms the move.
        const int64_t delta = std::clamp<int64_t>(position - remote_, INT32_MIN, INT32_MAX);
        TRemoteMessage msg;
        msg.Command = kReqSeek;
        std::vector<uint8_t> payload(kSeekOrigin + 2, 0);
        PutLe32(payload.data(), static_cast<uint32_t>(static_cast<int32_t>(delta)));
        payload[kSeekOrigin] = 1;
        msg.SetPayload(std::move(payload));
        if (!link_.Request(msg)) return false;
        if (msg.Result() != remote_ + delta) return false;
        remote_ += delta;
    }
    return true;
}

qint64 TRemoteDevice::readData(char* data, qint64 maxSize) {
    const int64_t at = pos();
    if (maxSize <= 0 || at >= size_) return 0;
    if (!SeekRemote(at)) return -1;
    const int64_t want = std::min<int64_t>({maxSize, kReadChunk, size_ - at});
    TRemoteMessage msg;
    msg.Command = kReqRead;
    msg.Param1 = static_cast<uint32_t>(want);
    if (!link_.Request(msg)) return -1;
    const int64_t got = msg.Result();
    if (got < 0 || got > want || static_cast<size_t>(got) > msg.Payload.size()) return -1;
    std::memcpy(data, msg.Payload.data(), static_cast<size_t>(got));
    // Keeping step with the remote stream lets the next read in sequence go without a seek.
    remote_ += got;
    return got;
}
