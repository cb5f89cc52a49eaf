/*
 * Finds the sample data of a WAV file through the caller's read function, without loading the
 * samples. FindCdWaveData walks the chunks from byte 12; the first format chunk is judged by
 * IsCdAudioFormat, and the verdict is kept until the data chunk turns up. So a wrong format is
 * reported only once a data chunk follows; a file that breaks off before that gives kNotRiff.
 */
#include "common/wave_chunks.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"

namespace {

constexpr size_t kRiffHeaderBytes = 12;
constexpr size_t kChunkHeaderBytes = 8;
constexpr size_t kFormatBytes = 16;
constexpr size_t kExtensibleFormatBytes = 40;
constexpr size_t kSubFormatAt = 24;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The PCM sub-format GUID of an extensible format chunk.
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint32_t kCdRate = 44100;
constexpr uint16_t kCdChannels = 2;
constexpr uint16_t kCdBits = 16;

bool IsCdAudioFormat(const uint8_t* fmt, uint32_t size) {
    const uint16_t tag = ReadLe16(fmt);
    if (tag == kFormatExtensible) {
        // In a shorter chunk the sub-format bytes would be the buffer's zero fill, not the file's.
        if (size < kExtensibleFormatBytes ||
            std::memcmp(fmt + kSubFormatAt, kPcmSubFormat, sizeof kPcmSubFormat) != 0)
            return false;
    } else if (tag != kFormatPcm) {
        return false;
    }
    // The derived fields must agree too: 44100 * 2 * 16 / 8 = 176400 bytes a second, and 4 bytes
    // for each stereo sample.
    return ReadLe16(fmt + 2) == kCdChannels && ReadLe32(fmt + 4) == kCdRate &&
           ReadLe32(fmt + 8) == kCdRate * kCdChannels * kCdBits / 8 && ReadLe16(fmt + 12) == kCdChannels * kCdBits / 8 &&
           ReadLe16(fmt + 14) == kCdBits;
}

}  // namespace

CdWaveLookup FindCdWaveData(const WaveBytesAt& read, uint64_t fileSize, uint64_t& dataOffset, uint64_t& dataLength) {
    uint8_t riff[kRiffHeaderBytes];
    if (fileSize < kRiffHeaderBytes || !read(0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return CdWaveLookup::kNotRiff;
    bool haveFormat = false, cdAudio = false;
    uint64_t at = kRiffHeaderBytes;
    for (uint32_t chunk = 0; chunk < kWaveMaxChunks; ++chunk) {
        uint8_t header[kChunkHeaderBytes];
        // The first test keeps the unsigned subtraction from wrapping when a chunk size has led
        // past the end.
        if (at > fileSize || fileSize - at < kChunkHeaderBytes || !read(at, header, sizeof header))
            return CdWaveLookup::kNotRiff;
        const uint32_t size = ReadLe32(header + 4);
        const uint64_t body = at + kChunkHeaderBytes;
        if (std::memcmp(header, "fmt ", 4) == 0 && !haveFormat) {
            uint8_t fmt[kExtensibleFormatBytes] = {};
            if (size < kFormatBytes || !read(body, fmt, std::min<size_t>(size, sizeof fmt)))
                return CdWaveLookup::kNotRiff;
            haveFormat = true;
            cdAudio = IsCdAudioFormat(fmt, size);
        } else if (strncasecmp(reinterpret_cast<const char*>(header), "data", 4) == 0) {
            if (!haveFormat) return CdWaveLookup::kNotRiff;
            if (!cdAudio) return CdWaveLookup::kNotCdAudio;
            dataOffset = body;
            // body cannot exceed fileSize, as the 8 header bytes fitted. With fileSize 1000, body
            // 44 and size 0xFFFFFFFF the length is 956.
            dataLength = std::min<uint64_t>(size, fileSize - body);
            return CdWaveLookup::kFound;
        }
        // An odd-sized chunk is followed by its pad byte.
        at = body + size + (size & 1u);
    }
    // Reached when kWaveMaxChunks chunks held no data chunk.
    return CdWaveLookup::kNotRiff;
}
