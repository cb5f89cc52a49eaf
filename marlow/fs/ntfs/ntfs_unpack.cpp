/*
 * Decompresses a compression unit chunk by chunk. Decompress walks the 16-bit chunk headers,
 * copies stored chunks as they are and hands compressed ones to DecodeChunk, which asks
 * Lznt1LengthBits how to split each back-reference. Chunks decode independently: a reference
 * reaches back only within its own chunk's output.
 */
#include "marlow/fs/ntfs/ntfs_unpack.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint16_t kSizeMask = 0x0FFF;
constexpr uint16_t kCompressedBit = 0x8000;
constexpr uint16_t kSignatureMask = 0x7000;
constexpr uint16_t kSignature = 0x3000;

// Decodes one compressed chunk into out[0, room); answers the bytes made.
size_t DecodeChunk(const uint8_t* in, size_t inLength, uint8_t* out, size_t room) {
    size_t i = 0;
    size_t p = 0;
    while (i < inLength && p < room) {
        const uint8_t flags = in[i++];
        for (int bit = 0; bit < 8 && i < inLength && p < room; ++bit) {
            if ((flags & (1u << bit)) == 0) {
                out[p++] = in[i++];
                continue;
            }
            if (i + 2 > inLength) return p;  // a token cut by the chunk's end
            const uint16_t token = static_cast<uint16_t>(in[i] | (in[i + 1] << 8));
            i += 2;
            // The split moves as the output grows. At p = 20 there are 11 length bits, so token
            // 0x1802 gives offset 3 + 1 = 4 and length 2 + 3 = 5.
            const int lengthBits = Lznt1LengthBits(static_cast<uint32_t>(p));
            const size_t offset = (token >> lengthBits) + 1u;
            const size_t length = (token & ((1u << lengthBits) - 1u)) + 3u;
            if (offset > p) continue;  // before the chunk's start: copies nothing
            const size_t n = std::min(length, room - p);
            // Byte by byte: an offset shorter than the length repeats a pattern.
            for (size_t k = 0; k < n; ++k, ++p) out[p] = out[p - offset];
        }
    }
    return p;
}

}  // namespace

int Lznt1LengthBits(uint32_t p) {
    int bits = 12;
    // For p = 33, i runs 32, 16, 8, so two bits go and 10 remain. The signed type lets p = 0 start
    // at -1 and keep 12 bits.
    for (int64_t i = static_cast<int64_t>(p) - 1; i >= 16 && bits > 4; i >>= 1) --bits;
    return bits;
}

int64_t TNTFS_Unpack::Decompress(const uint8_t* source, size_t sourceLength, size_t destinationSize,
                                 uint8_t* destination) {
    if (destination == nullptr) return -1;
    std::memset(destination, 0, destinationSize);
    // A UnitSize of 0 sets no limit of its own.
    const size_t limit = std::min<size_t>(destinationSize, UnitSize == 0 ? destinationSize : UnitSize);
    size_t in = 0;
    size_t produced = 0;
    size_t chunkStart = 0;  // every chunk stands for 4096 bytes of the unit
    while (source != nullptr && in + 2 <= sourceLength && chunkStart < limit) {
        const uint16_t header = static_cast<uint16_t>(source[in] | (source[in + 1] << 8));
        if (header == 0) break;  // end of the unit's data
        if ((header & kSignatureMask) != kSignature) return -1;
        const size_t dataLength = (header & kSizeMask) + 1u;
        if (in + 2 + dataLength > sourceLength) return -1;
        const uint8_t* data = source + in + 2;
        const size_t room = std::min<size_t>(kLznt1ChunkSize, limit - chunkStart);
        size_t made = 0;
        if (dataLength == kLznt1ChunkSize || (header & kCompressedBit) == 0) {
            made = std::min(dataLength, room);
            std::memcpy(destination + chunkStart, data, made);
        } else {
            made = DecodeChunk(data, dataLength, destination + chunkStart, room);
        }
        // A chunk that made fewer than 4096 bytes leaves zeros from the memset behind it, and the
        // next chunk still starts at the next 4096 boundary. The count includes such gaps but not
        // the tail of the last chunk.
        produced = chunkStart + made;
        chunkStart += kLznt1ChunkSize;
        in += 2 + dataLength;
    }
    return static_cast<int64_t>(produced);
}
