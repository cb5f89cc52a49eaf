// MPEG-1/2 program-stream pack scanning: one chunk that starts at a pack
// boundary is walked for start codes, the next pack boundary found and the
// video packets searched for sequence headers, GOPs and I pictures. Works on
// bytes only, so every read is bounded by the chunk and the packet.
#pragma once

#include <cstddef>
#include <cstdint>

// One Form 2 sector's user data: the largest pack a Video CD can carry.
inline constexpr uint32_t kMpegChunkBytes = 2324;

inline constexpr uint32_t kStartPackHeader = 0x000001BA;
inline constexpr uint32_t kStartSystemHeader = 0x000001BB;
inline constexpr uint32_t kStartEndCode = 0x000001B9;
inline constexpr uint32_t kStartSequenceHeader = 0x000001B3;
inline constexpr uint32_t kStartGop = 0x000001B8;
inline constexpr uint32_t kStartPicture = 0x00000100;
inline constexpr uint8_t kStreamPrivate1 = 0xBD;
inline constexpr uint8_t kStreamPadding = 0xBE;
inline constexpr uint8_t kStreamAudio0 = 0xC0;
inline constexpr uint8_t kStreamVideo0 = 0xE0;

// Packs a pack header of either version occupies: the start code, then the
// SCR and mux rate fields.
inline constexpr uint32_t kMpeg1PackHeaderBytes = 12;
inline constexpr uint32_t kMpeg2PackHeaderBytes = 14;

struct _MPEG_ACCESS_POINT {
    uint32_t pack;  // 0-based over all packs of the stream
    double time;    // seconds from the first GOP
};

// What one pack holds, as LocatePack reports it.
enum VcdPackKind : uint8_t {
    kPackOther = 0,
    kPackVideo = 1,
    kPackAudio = 2,
    kPackPrivate = 3,
    kPackEmpty = 4,
    kPackSystemOrPadding = 5,
};

struct _VCD_PACK_INFO {
    uint8_t kind = kPackOther;
    bool audio0 = false, audio1 = false, audio2 = false;
    bool endCode = false;
};

struct _MPEG_SCAN_STATE {
    // Cleared at the start of every pack.
    struct Pack {
        bool video = false, audio = false, audio0 = false, audio1 = false, audio2 = false;
        bool private1 = false, padding = false, endCode = false, empty = false, systemHeader = false;
        bool hasEntryPoint = false;
        double entryTime = 0;
        bool gopSeen = false;
        double gopTime = 0;
        uint32_t iPictureTref = 0;
    } pack;

    uint32_t packsSeen = 0;
    bool sequenceHeaderParsed = false;
    uint32_t width = 0, height = 0;
    double aspectRatio = 0, frameRate = 0;
    uint32_t bitRate = 0, vbvBufferSize = 0;
    bool constrainedParameters = false;
    bool audio0Seen = false, audio1Seen = false, audio2Seen = false;
    bool videoSeen = false;
    uint8_t mpegVersion = 0;
    bool firstGopSeen = false;
    double firstGopTime = 0, lastGopTime = 0, lastPictureTime = 0;
};

// Up to 32 bits from first bit on, most significant first (bit 0 is the top
// bit of byte 0). Bits past length read as 0; callers check their fields fit.
uint32_t ReadBits(const uint8_t* data, size_t length, uint64_t firstBit, unsigned count);

// Scans the pack at the start of data[0..count). consumed is where the next
// pack starts; it exceeds count when a packet runs past the chunk. Returns 0,
// or 3 when the chunk does not start with a pack header.
int ScanPack(const uint8_t* data, uint32_t count, bool parseVideo, _MPEG_SCAN_STATE& state, int64_t& consumed);

// Walks one video packet (header included) for access points.
void ScanVideoPayload(const uint8_t* data, uint32_t length, _MPEG_SCAN_STATE& state);

// data points just after the start code; false when the header does not fit.
bool ParseSequenceHeader(const uint8_t* data, uint32_t length, _MPEG_SCAN_STATE& state);
// Returns the GOP's time code in seconds (0 for the picture term while the
// frame rate is unknown).
double ParseGopHeader(const uint8_t* data, uint32_t length, const _MPEG_SCAN_STATE& state);

// Frame rate of an MPEG frame_rate_code, pel aspect ratio of an MPEG-1
// aspect code; 0 for codes without a value.
double FrameRateOfCode(unsigned code);
double AspectRatioOfCode(unsigned code);

// The Video-CD / Super-VCD picture format: 1-5, 0 when none matches.
uint8_t LookupVideoFormat(uint32_t width, uint32_t height, double frameRate);

// The kind of the pack the state last scanned.
_VCD_PACK_INFO PackInfoOf(const _MPEG_SCAN_STATE& state);
