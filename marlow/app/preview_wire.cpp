/*
 * Turns messages, options and open records into fixed little-endian bytes and back, and moves the
 * messages between two processes through one shared memory block. A sender fills the block with
 * WriteMsg and then sets an event counter; the receiver wakes in WaitAny, copies the block out
 * with ReadMsg and takes the event. Nothing locks the block, so this order, with WaitTaken before
 * the next write, is what keeps one message from overwriting another. TPreviewChannel owns the
 * mapping and its descriptors from Create or Adopt until Close.
 */
#include "marlow/app/preview_wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

uint32_t GetLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The offsets come from the packed layout, not from the struct: Background starts at the unaligned
// offset 6, so it goes byte by byte through PutLe32. Bytes without a field, such as 5 and 10 to
// 269, go out as 0.
std::array<uint8_t, kOptionsSize> TPreviewOptions::Bytes() const {
    std::array<uint8_t, kOptionsSize> b{};
    b[0] = Flag0;
    b[1] = Embed;
    b[2] = Flag2;
    b[3] = Flag3;
    b[4] = WholeDisk;
    PutLe32(&b[6], Background);
    b[270] = Byte270;
    return b;
}

TPreviewOptions TPreviewOptions::Parse(std::span<const uint8_t> b) {
    TPreviewOptions o;
    if (b.size() < kOptionsSize) return o;
    o.Flag0 = b[0];
    o.Embed = b[1];
    o.Flag2 = b[2];
    o.Flag3 = b[3];
    o.WholeDisk = b[4];
    o.Background = GetLe32(&b[6]);
    o.Byte270 = b[270];
    return o;
}

// The layout leaves no gap after the name: 260 units of 2 bytes from 16 end at 536, where the 275
// option bytes begin, and those end at 811, the record's size.
std::vector<uint8_t> BuildOpenRecord(const TOpenRecord& record) {
    std::vector<uint8_t> b(kOpenRecordSize, 0);
    PutLe32(&b[0], kOpenMark);
    PutLe32(&b[kOpenSize], static_cast<uint32_t>(record.Size));
    PutLe32(&b[kOpenSize + 4], static_cast<uint32_t>(record.Size >> 32));
    // The last unit stays 0, so the name is always terminated.
    const size_t units = std::min(record.Name.size(), kOpenNameUnits - 1);
    for (size_t i = 0; i < units; ++i) {
        b[kOpenName + 2 * i] = static_cast<uint8_t>(record.Name[i]);
        b[kOpenName + 2 * i + 1] = static_cast<uint8_t>(record.Name[i] >> 8);
    }
    const auto options = record.Options.Bytes();
    std::copy(options.begin(), options.end(), b.begin() + kOpenOptions);
    return b;
}

// The name ends at its first zero unit or after 260 units, so a record without a terminator is not
// read past the name field. On false, out is untouched.
bool ParseOpenRecord(std::span<const uint8_t> b, TOpenRecord& out) {
    if (b.size() < kOpenRecordSize || GetLe32(&b[0]) != kOpenMark) return false;
    out.Size = GetLe32(&b[kOpenSize]) | uint64_t(GetLe32(&b[kOpenSize + 4])) << 32;
    out.Name.clear();
    for (size_t i = 0; i < kOpenNameUnits; ++i) {
        const char16_t c = static_cast<char16_t>(b[kOpenName + 2 * i] | b[kOpenName + 2 * i + 1] << 8);
        if (c == 0) break;
        out.Name.push_back(c);
    }
    out.Options = TPreviewOptions::Parse(b.subspan(kOpenOptions, kOptionsSize));
    return true;
}

bool PreviewStatusName(uint8_t status, std::string& text) {
    static const char* const kNames[] = {"None", "Ok", "Server not ready", "Init failed", "Load failed",
                                         "Start Loading", "Time Out", "Preview error", "Exception", "Canceled",
                                         "Server Terminated"};
    // For example 0x81 & 0x7F = 1, which is "Ok". The names are indexed by the value, so a new
    // status needs its name at the same position and a higher bound below.
    const uint8_t value = status & 0x7F;
    if (value > kStatusTerminated) return false;
    text = kNames[value];
    return true;
}

namespace {

void PutHeader(std::span<uint8_t> block, const TRemoteMessage& msg) {
    uint8_t* p = block.data();
    PutLe32(p + kMsgCommand, msg.Command);
    PutLe32(p + kMsgParam1, msg.Param1);
    PutLe32(p + kMsgParam2, msg.Param2);
    PutLe32(p + kMsgResultLo, msg.ResultLo);
    PutLe32(p + kMsgResultHi, msg.ResultHi);
    PutLe32(p + kMsgLength, msg.Length);
}

}  // namespace

// A Payload longer than Length is cut to Length; a shorter one is dropped whole. msg is changed to
// match, so the caller can see that only the header went.
void WriteMsg(std::span<uint8_t> block, TRemoteMessage& msg) {
    if (block.size() < kHeaderSize) return;
    if (msg.Length > kBlockSize) msg.Length = 0;
    const bool fits = uint64_t(kHeaderSize) + msg.Length <= block.size();
    if (msg.Length != 0 && fits && msg.Payload.size() >= msg.Length) {
        PutHeader(block, msg);
        std::memcpy(block.data() + kHeaderSize, msg.Payload.data(), msg.Length);
        return;
    }
    msg.Length = 0;
    msg.Payload.clear();
    PutHeader(block, msg);
}

void ReadMsg(std::span<const uint8_t> block, TRemoteMessage& msg) {
    msg = TRemoteMessage{};
    if (block.size() < kHeaderSize) return;
    const uint8_t* p = block.data();
    msg.Command = GetLe32(p + kMsgCommand);
    msg.Param1 = GetLe32(p + kMsgParam1);
    msg.Param2 = GetLe32(p + kMsgParam2);
    msg.ResultLo = GetLe32(p + kMsgResultLo);
    msg.ResultHi = GetLe32(p + kMsgResultHi);
    msg.Length = GetLe32(p + kMsgLength);
    // The sum needs 64 bits: in 32, 24 + 0xFFFFFFF0 would wrap to 8 and pass. Length was copied
    // out of the shared block once, so the value checked here is also the one used for the copy.
    if (msg.Length != 0 && uint64_t(kHeaderSize) + msg.Length <= block.size())
        msg.Payload.assign(p + kHeaderSize, p + kHeaderSize + msg.Length);
    else
        msg.Length = 0;
}

namespace previewevent {

void Set(int fd) {
    if (fd < 0) return;
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

// A read takes the whole count and leaves 0, so several Sets before it count as one event.
// Create's counters are non-blocking, so an unset one returns at once.
void Reset(int fd) {
    if (fd < 0) return;
    uint64_t value;
    (void)!::read(fd, &value, sizeof value);
}

// Looks at the first eight descriptors only; when several are set, the lowest index wins. The
// deadline is fixed once, so interruptions and events lost to another waiter do not lengthen the
// wait.
int WaitAny(std::span<const int> fds, int timeoutMs, bool consume) {
    pollfd polls[8];
    const size_t n = std::min<size_t>(fds.size(), 8);
    for (size_t i = 0; i < n; ++i) polls[i] = {fds[i], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const int r = ::poll(polls, n, std::max<int>(0, static_cast<int>(left.count())));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        for (size_t i = 0; i < n; ++i) {
            if (!consume && (polls[i].revents & POLLIN)) return static_cast<int>(i);
            uint64_t value;
            // Another waiter may have taken it first: then keep waiting.
            if ((polls[i].revents & POLLIN) && ::read(fds[i], &value, sizeof value) == sizeof value)
                return static_cast<int>(i);
        }
        if (left.count() <= 0) return -1;
    }
}

// A counter cannot signal that it was read, so this looks every 100 microseconds until it is no
// longer readable.
bool WaitTaken(int fd, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

}  // namespace previewevent

TPreviewChannel::~TPreviewChannel() { Close(); }

bool TPreviewChannel::Create() {
    Close();
    // The size has to be set before the seals, as F_SEAL_GROW would refuse it afterwards.
    blockFd_ = ::memfd_create("preview", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // Sealed at its size: a program that could shrink the block would make
    // our next access to it fault.
    if (blockFd_ < 0 || ::ftruncate(blockFd_, kBlockSize) != 0 ||
        ::fcntl(blockFd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        Close();
        return false;
    }
    for (int* fd : {&mainFd_, &frameFd_, &waitFd_, &cancelFd_}) {
        *fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (*fd < 0) {
            Close();
            return false;
        }
    }
    return Map();
}

// Takes the descriptors over: Close closes them, also when the mapping fails here, so the caller
// must not close them itself.
bool TPreviewChannel::Adopt(int block, int mainEv, int frameEv, int waitEv, int cancelEv) {
    Close();
    blockFd_ = block;
    mainFd_ = mainEv;
    frameFd_ = frameEv;
    waitFd_ = waitEv;
    cancelFd_ = cancelEv;
    return Map();
}

bool TPreviewChannel::Map() {
    void* view = ::mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, blockFd_, 0);
    if (view == MAP_FAILED) {
        Close();
        return false;
    }
    view_ = static_cast<uint8_t*>(view);
    return true;
}

void TPreviewChannel::Close() {
    if (view_) ::munmap(view_, kBlockSize);
    view_ = nullptr;
    for (int* fd : {&blockFd_, &mainFd_, &frameFd_, &waitFd_, &cancelFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}
