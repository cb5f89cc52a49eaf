/*
 * Walks one chunk of a program stream from start code to start code, noting which packets it holds
 * and where the next pack begins. ScanPack clears the per-pack part of the state, jumps over known
 * packets by their length field and passes video payloads to ScanVideoPayload for sequence, GOP
 * and picture data. The rest of the state accumulates, so one state has to see the packs in stream
 * order: picture times build on GOP times and a frame rate found earlier. PackInfoOf condenses the
 * per-pack flags and has to run before the next ScanPack.
 */
#include "media/mpeg_pack_scan.h"

#include <algorithm>
#include <iterator>

#include "common/byte_order.h"

namespace {

// The rate table and the format table share these constants, which lets LookupVideoFormat compare
// rates with ==. A rounded 23.976 in either place would match nothing.
constexpr double kFilmRate = 24000.0 / 1001.0;
constexpr double kNtscRate = 30000.0 / 1001.0;

// Bytes a sequence header needs after its start code up to the
// constrained_parameters_flag (62 bits), a picture header its temporal
// reference and coding type (13 bits), a GOP header its time code (25 bits).
constexpr uint32_t kSequenceHeaderBytes = 8;
constexpr uint32_t kPictureHeaderBytes = 2;
constexpr uint32_t kGopHeaderBytes = 4;
// A packet's start code and its 16-bit length.
constexpr uint32_t kPacketHeaderBytes = 6;
// Offset of the first stream id in a system header's body.
constexpr uint32_t kSystemHeaderStreamId = 6;

struct VideoFormat {
    uint8_t code;
    uint32_t width, height;
    double frameRate;
};

constexpr VideoFormat kVideoFormats[] = {
    {3, 352, 240, kFilmRate}, {1, 352, 288, 25.0}, {2, 352, 240, kNtscRate},
    {4, 480, 576, 25.0},      {5, 480, 480, kNtscRate},
};

bool IsStartCode(uint32_t code) { return (code & 0xFFFFFF00u) == 0x00000100u; }

// Seconds of a picture count at the stream's rate; 0 while the rate is unknown.
double PictureSeconds(uint32_t pictures, double frameRate) { return frameRate > 0 ? pictures / frameRate : 0.0; }

void MarkStream(uint8_t id, _MPEG_SCAN_STATE& state) {
    auto& pack = state.pack;
    if (id == kStreamPrivate1) {
        pack.private1 = true;
    } else if (id >= kStreamAudio0 && id <= kStreamAudio0 + 2) {
        pack.audio = true;
        const int n = id - kStreamAudio0;
        (n == 0 ? pack.audio0 : n == 1 ? pack.audio1 : pack.audio2) = true;
        (n == 0 ? state.audio0Seen : n == 1 ? state.audio1Seen : state.audio2Seen) = true;
    } else if (id >= kStreamVideo0 && id <= kStreamVideo0 + 2) {
        pack.video = true;
        state.videoSeen = true;
    }
}

// Ids whose 16-bit length lets ScanPack jump over the whole packet. For other ids it passes only
// the start code and searches the bytes behind it.
bool IsScannedPacket(uint8_t id) {
    return id == 0xBB || id == kStreamPrivate1 || id == kStreamPadding ||
           (id >= kStreamAudio0 && id <= kStreamAudio0 + 2) || (id >= kStreamVideo0 && id <= kStreamVideo0 + 2);
}

}  // namespace

uint32_t ReadBits(const uint8_t* data, size_t length, uint64_t firstBit, unsigned count) {
    uint32_t value = 0;
    for (unsigned i = 0; i < count && i < 32; ++i) {
        const uint64_t bit = firstBit + i;
        const uint64_t byte = bit / 8;
        const unsigned b = byte < length ? (data[byte] >> (7 - bit % 8)) & 1u : 0u;
        value = (value << 1) | b;
    }
    return value;
}

double FrameRateOfCode(unsigned code) {
    static constexpr double kRates[] = {0, kFilmRate, 24.0, 25.0, kNtscRate, 30.0, 50.0, 60000.0 / 1001.0, 60.0};
    return code < std::size(kRates) ? kRates[code] : 0.0;
}

double AspectRatioOfCode(unsigned code) {
    static constexpr double kRatios[] = {0,      1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                         0.9375, 0.9815, 1.0255, 1.0695, 1.1250, 1.1575, 1.2015, 0};
    return code < std::size(kRatios) ? kRatios[code] : 0.0;
}

uint8_t LookupVideoFormat(uint32_t width, uint32_t height, double frameRate) {
    for (const auto& format : kVideoFormats)
        if (format.width == width && format.height == height && format.frameRate == frameRate) return format.code;
    return 0;
}

bool ParseSequenceHeader(const uint8_t* data, uint32_t length, _MPEG_SCAN_STATE& state) {
    if (length < kSequenceHeaderBytes) return false;
    // Width and height share the middle byte: 16 01 20 gives 0x160 = 352 and 0x120 = 288.
    state.width = ReadBits(data, length, 0, 12);
    state.height = ReadBits(data, length, 12, 12);
    state.aspectRatio = AspectRatioOfCode(ReadBits(data, length, 24, 4));
    state.frameRate = FrameRateOfCode(ReadBits(data, length, 28, 4));
    // The unit is 400 bit/s: a field of 2880 gives 1152000. Bit 50 is a marker, so the buffer size
    // starts at 51.
    state.bitRate = ReadBits(data, length, 32, 18) * 400;
    state.vbvBufferSize = ReadBits(data, length, 51, 10) * 16384;
    state.constrainedParameters = ReadBits(data, length, 61, 1) != 0;
    return true;
}

double ParseGopHeader(const uint8_t* data, uint32_t length, const _MPEG_SCAN_STATE& state) {
    // Bit 0 is the drop-frame flag and bit 12 a marker; neither enters the sum. 1 min 2 s and 12
    // pictures at 25 fps give 62.48.
    const uint32_t hours = ReadBits(data, length, 1, 5);
    const uint32_t minutes = ReadBits(data, length, 6, 6);
    const uint32_t seconds = ReadBits(data, length, 13, 6);
    const uint32_t pictures = ReadBits(data, length, 19, 6);
    return (hours * 60.0 + minutes) * 60.0 + seconds + PictureSeconds(pictures, state.frameRate);
}

void ScanVideoPayload(const uint8_t* data, uint32_t length, _MPEG_SCAN_STATE& state) {
    int64_t sequenceAt = -1, gopAt = -1, iPictureAt = -1;
    uint32_t n = 0;
    while (n + 4 <= length) {
        const uint32_t code = ReadBe32(data + n);
        if (!IsStartCode(code)) {
            n += 1;
            continue;
        }
        n += 4;
        const uint8_t* body = data + n;
        const uint32_t left = length - n;
        if (code == kStartSequenceHeader) {
            sequenceAt = n;
            // The first header that fits sets size and rates; later ones count only by their
            // position.
            if (!state.sequenceHeaderParsed) state.sequenceHeaderParsed = ParseSequenceHeader(body, left, state);
        } else if (code == kStartPicture) {
            if (left < kPictureHeaderBytes) continue;
            const uint32_t tref = ReadBits(body, left, 0, 10);
            const double time = state.lastGopTime + PictureSeconds(tref, state.frameRate);
            // Pictures come in decoding order, so references go up and down (2, 0, 1); the maximum
            // keeps the latest display time. Reference 2 after a GOP at 10 s gives 10.08 at 25
            // fps.
            state.lastPictureTime = std::max(state.lastPictureTime, time);
            if (ReadBits(body, left, 10, 3) == 1) {
                iPictureAt = n;
                state.pack.iPictureTref = tref;
            }
        } else if (code == kStartGop) {
            if (left < kGopHeaderBytes) continue;
            gopAt = n;
            const double time = ParseGopHeader(body, left, state);
            state.pack.gopTime = time;
            state.pack.gopSeen = true;
            if (!state.firstGopSeen) {
                state.firstGopSeen = true;
                state.firstGopTime = time;
                state.lastGopTime = time;
            }
            state.lastGopTime = std::max(state.lastGopTime, time);
        }
    }
    if (sequenceAt >= 0 && sequenceAt < gopAt && gopAt < iPictureAt) {
        state.pack.hasEntryPoint = true;
        state.pack.entryTime = state.pack.gopTime + PictureSeconds(state.pack.iPictureTref, state.frameRate);
    }
}

int ScanPack(const uint8_t* data, uint32_t count, bool parseVideo, _MPEG_SCAN_STATE& state, int64_t& consumed) {
    state.pack = {};
    ++state.packsSeen;
    // Comes before the header test because zero filling has no pack header. A count of 0 also ends
    // here, with consumed 0, which callers have to take as no progress.
    if (std::all_of(data, data + count, [](uint8_t b) { return b == 0; })) {
        state.pack.empty = true;
        consumed = count;
        return 0;
    }
    if (count < 4 || ReadBe32(data) != kStartPackHeader) {
        consumed = -1;
        return 3;
    }
    uint32_t n = 0;
    while (n + 4 <= count) {
        const uint32_t code = ReadBe32(data + n);
        if (code == 0) {
            // Steps by 2, not 4, because the last two zeros may open a start code: 00 00 00 00 01
            // BA is found at the third byte.
            n += n + 4 == count ? 4 : 2;
        } else if (!IsStartCode(code)) {
            n += 1;
        } else if (code == kStartPicture) {
            // The code's own last byte is 00 and may begin the next start code, so it is looked at
            // again.
            n += 3;
        } else if (code == kStartEndCode) {
            state.pack.endCode = true;
            n += 4;
        } else if (code == kStartPackHeader) {
            if (n != 0) {
                consumed = n;
                return 0;
            }
            n += 4;
            // The top two bits tell the versions apart: 0x21 gives 0 (MPEG-1), 0x44 gives 1
            // (MPEG-2). The 3 for a chunk that ends here matches neither, so nothing more is
            // skipped.
            const uint32_t version = n < count ? ReadBits(data, count, uint64_t{n} * 8, 2) : 3;
            if (version == 0) {
                if (state.mpegVersion == 0) state.mpegVersion = 1;
                n += kMpeg1PackHeaderBytes - 4;
            } else if (version == 1) {
                if (state.mpegVersion == 0) state.mpegVersion = 2;
                n += kMpeg2PackHeaderBytes - 4;
            }
        } else if (const uint8_t id = code & 0xFF; IsScannedPacket(id)) {
            if (n + kPacketHeaderBytes > count) {
                // The length field itself lies past the chunk.
                consumed = int64_t{n} + kPacketHeaderBytes;
                return 0;
            }
            const uint32_t length = (uint32_t{data[n + 4]} << 8) | data[n + 5];
            n += kPacketHeaderBytes;
            if (uint64_t{n} + length > count) {
                // Beyond count on purpose, to report the overrun: a packet at 2000 with length
                // 2300 gives 4306 in a chunk of 2324. Its payload is neither marked nor parsed.
                consumed = int64_t{n} + length;
                return 0;
            }
            if (id == kStreamPadding) {
                state.pack.padding = true;
            } else if (id == 0xBB) {
                state.pack.systemHeader = true;
                // The first stream a system header lists counts like a packet of that stream, so a
                // pack that merely announces 0xE0 is reported as video.
                if (length > kSystemHeaderStreamId) MarkStream(data[n + kSystemHeaderStreamId], state);
            } else {
                MarkStream(id, state);
                if (parseVideo && id >= kStreamVideo0) ScanVideoPayload(data + n, length, state);
            }
            n += length;
        } else {
            n += 4;
        }
    }
    consumed = count;
    return 0;
}

_VCD_PACK_INFO PackInfoOf(const _MPEG_SCAN_STATE& state) {
    const auto& pack = state.pack;
    _VCD_PACK_INFO info;
    // The order is a precedence: a pack with both video and audio is reported as video, and its
    // audio flags stay false.
    if (pack.video) {
        info.kind = kPackVideo;
    } else if (pack.audio) {
        info.kind = kPackAudio;
        info.audio0 = pack.audio0;
        info.audio1 = pack.audio1;
        info.audio2 = pack.audio2;
    } else if (pack.empty) {
        info.kind = kPackEmpty;
    } else if (pack.private1) {
        info.kind = kPackPrivate;
    } else if (pack.systemHeader || pack.padding) {
        info.kind = kPackSystemOrPadding;
    }
    info.endCode = pack.endCode;
    return info;
}
