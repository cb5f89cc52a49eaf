// What Marlow and its preview program share: the message block, the 24-byte
// message header, the open record with its options, the status names, and
// the channel itself (an unnamed memory file and four event counters that
// Marlow makes and hands to the one child it starts). Plain C++: the preview
// program compiles this file too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr uint32_t kBlockSize = 0x3200000;
inline constexpr uint32_t kHeaderSize = 24;
inline constexpr uint32_t kMaxPayload = kBlockSize - kHeaderSize;

// Header fields.
inline constexpr size_t kMsgCommand = 0;
inline constexpr size_t kMsgParam1 = 4;
inline constexpr size_t kMsgParam2 = 8;
inline constexpr size_t kMsgResultLo = 12;
inline constexpr size_t kMsgResultHi = 16;
inline constexpr size_t kMsgLength = 20;

// Commands (Marlow to the program).
inline constexpr uint32_t kCmdVersion = 10;
inline constexpr uint32_t kCmdOpen = 1000;
inline constexpr uint32_t kCmdLoad = 1001;
inline constexpr uint32_t kCmdClose = 1005;
inline constexpr uint32_t kCmdCancel = 2000;
// Requests (the program to Marlow).
inline constexpr uint32_t kReqVersion = 10;
inline constexpr uint32_t kReqReady = 11;
inline constexpr uint32_t kReqRead = 1002;
inline constexpr uint32_t kReqSeek = 1003;
inline constexpr uint32_t kReqThumbnail = 1004;
inline constexpr uint32_t kReqPicture = 1006;
inline constexpr uint32_t kReqDone = 1999;

inline constexpr uint32_t kVersionMagic = 13541;
inline constexpr uint32_t kVersionNumber = 10;

// Time-outs of the commands, in milliseconds.
inline constexpr int kShortTimeoutMs = 1500;
inline constexpr int kLongTimeoutMs = 6000;
inline constexpr int kPreviewTimeoutMs = 60000;

// Picture payloads: 1004 is a 32-bit record size, the record, a BMP; 1006 a
// record, two counted texts, a BMP.
inline constexpr uint32_t kThumbRecordSize = 503;
inline constexpr uint32_t kInfoRecordSize = 1532;
inline constexpr uint32_t kText1Limit = 0x4000000;
inline constexpr uint32_t kText2Limit = 0x10000;
// What 1006's second text says the picture is: a picture of the file, or a
// page of its lines (text, or a hex dump).
inline constexpr const char* kPictureKindPicture = "Picture";
inline constexpr const char* kPictureKindText = "Text";
inline constexpr const char* kPictureKindHex = "Hex";

// Open record of command 1000.
inline constexpr size_t kOpenRecordSize = 811;
inline constexpr uint32_t kOpenMark = 0x02BFCB25;
inline constexpr size_t kOpenSize = 8;
inline constexpr size_t kOpenName = 16;
inline constexpr size_t kOpenNameUnits = 260;
inline constexpr size_t kOpenOptions = 536;
inline constexpr size_t kOptionsSize = 275;

// Preview options, 275 packed bytes.
struct TPreviewOptions {
    uint8_t Flag0 = 0;
    uint8_t Embed = 0;
    uint8_t Flag2 = 0;
    uint8_t Flag3 = 0;
    uint8_t WholeDisk = 0;  // flag 4
    uint32_t Background = 0;  // 0x00BBGGRR
    uint8_t Byte270 = 1;
    std::array<uint8_t, kOptionsSize> Bytes() const;
    static TPreviewOptions Parse(std::span<const uint8_t> bytes);
};

struct TOpenRecord {
    uint64_t Size = 0;
    std::u16string Name;
    TPreviewOptions Options;
};
std::vector<uint8_t> BuildOpenRecord(const TOpenRecord& record);
// False when the span is short or the mark is wrong.
bool ParseOpenRecord(std::span<const uint8_t> bytes, TOpenRecord& out);

// Preview statuses.
enum TPreviewStatus : uint8_t {
    kStatusNone = 0, kStatusOk = 1, kStatusNotReady = 2, kStatusInitFailed = 3, kStatusLoadFailed = 4,
    kStatusStartLoading = 5, kStatusTimeOut = 6, kStatusError = 7, kStatusException = 8,
    kStatusCanceled = 9, kStatusTerminated = 10,
};
// The status's name with its top bit ignored; false (text unchanged) above 10.
bool PreviewStatusName(uint8_t status, std::string& text);

struct TRemoteMessage {
    uint32_t Command = 0;
    uint32_t Param1 = 0;
    uint32_t Param2 = 0;
    uint32_t ResultLo = 0;
    uint32_t ResultHi = 0;
    uint32_t Length = 0;
    std::vector<uint8_t> Payload;  // Length bytes, or empty when Length is 0

    int64_t Result() const { return static_cast<int64_t>((uint64_t(ResultHi) << 32) | ResultLo); }
    void SetResult(int64_t value) {
        ResultLo = static_cast<uint32_t>(value);
        ResultHi = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
    }
    void SetPayload(std::vector<uint8_t> bytes) {
        Payload = std::move(bytes);
        Length = static_cast<uint32_t>(Payload.size());
    }
};

// Into the block: a payload that does not fit (or a length that its payload
// does not back) goes as a message without payload.
void WriteMsg(std::span<uint8_t> block, TRemoteMessage& msg);
// From the block: a length that does not fit is read as 0.
void ReadMsg(std::span<const uint8_t> block, TRemoteMessage& msg);

// Little-endian field access over spans the caller has checked.
uint32_t GetLe32(const uint8_t* p);
void PutLe32(uint8_t* p, uint32_t v);

// An event counter used as an auto-reset event.
namespace previewevent {
void Set(int fd);
void Reset(int fd);
// Which of the fds was set first (its index), or -1 after the time-out. With
// `consume` the event is taken; without, the caller takes it (Reset) once it
// has read the block, which is what tells the writer it may write again.
int WaitAny(std::span<const int> fds, int timeoutMs, bool consume = true);
// Waits until the other side has taken the event; false after the time-out.
bool WaitTaken(int fd, int timeoutMs);
}  // namespace previewevent

// The block and the four events. The maker owns them; the program adopts
// the descriptors it inherited.
class TPreviewChannel {
public:
    TPreviewChannel() = default;
    ~TPreviewChannel();
    TPreviewChannel(const TPreviewChannel&) = delete;
    TPreviewChannel& operator=(const TPreviewChannel&) = delete;

    // New objects, close-on-exec, so that no other child inherits them.
    bool Create();
    // The program's side: descriptors from its command line.
    bool Adopt(int block, int mainEv, int frameEv, int waitEv, int cancelEv);
    void Close();
    bool Ready() const { return view_ != nullptr; }

    std::span<uint8_t> Block() { return {view_, view_ ? kBlockSize : 0u}; }
    // Block, main, frame, wait, cancel: the order of the command line.
    std::array<int, 5> Fds() const { return {blockFd_, mainFd_, frameFd_, waitFd_, cancelFd_}; }
    int MainEvent() const { return mainFd_; }
    int FrameEvent() const { return frameFd_; }
    int WaitEvent() const { return waitFd_; }
    int CancelEvent() const { return cancelFd_; }

private:
    bool Map();
    uint8_t* view_ = nullptr;
    int blockFd_ = -1, mainFd_ = -1, frameFd_ = -1, waitFd_ = -1, cancelFd_ = -1;
};
