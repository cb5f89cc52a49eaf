/*
 * Recognizes a RIFF/CDXA file and finds the raw sectors inside it. ReadCdxaHeader checks a fixed
 * 20-byte head and the attributes behind it, then walks the chunk list to the data chunk. Both
 * steps go through ReadExact, so a file that ends early is refused.
 */
#include "media/riff_cdxa.h"

#include <strings.h>

#include "byteio/raw_file.h"
#include "common/byte_order.h"
#include "containers/corvin_file.h"
#include "media/track_mpeg_file.h"

namespace {

// A chunk walk ends at the file's end; this caps it for files made of tiny
// chunks.
constexpr int kMaxChunks = 4096;

bool ReadExact(CorvinRAWFile* file, void* out, size_t length) { return RawFileRead(out, 1, length, file) == length; }

// The ids have no terminating zero, so length bounds the comparison, which ignores case.
bool SameId(const uint8_t* bytes, const char* id, size_t length) {
    return strncasecmp(reinterpret_cast<const char*>(bytes), id, length) == 0;
}

}  // namespace

bool ReadCdxaHeader(CorvinRAWFile* file, uint64_t fileSize, CdxaLayout& layout) {
    // "RIFF", size, "CDXAfmt ", fmt length.
    uint8_t head[20];
    if (fileSize < sizeof head) return false;
    if (RawFileSeek(file, 0, 0, 0) != 0 || !ReadExact(file, head, sizeof head)) return false;
    if (!SameId(head, kRiffId, 4) || !SameId(head + 8, kCdxaFormId, 8)) return false;
    const uint32_t fmtLength = ReadLe32(head + 16);
    // The size check above keeps this subtraction from wrapping.
    if (fmtLength < kCdxaMinFmtBytes || fmtLength > fileSize - sizeof head) return false;
    uint8_t fmt[kCdxaMinFmtBytes];
    if (!ReadExact(file, fmt, sizeof fmt)) return false;
    if (!(fmt[kCdxaAttributesHigh] & kCdxaForm2Bit) || fmt[kCdxaSignature] != 'X' || fmt[kCdxaSignature + 1] != 'A')
        return false;
    uint64_t at = sizeof head + uint64_t{fmtLength};
    for (int chunk = 0; chunk < kMaxChunks && at + 8 <= fileSize; ++chunk) {
        uint8_t header[8];
        if (RawFileSeek(file, SeekLow(static_cast<int64_t>(at)), SeekHigh(static_cast<int64_t>(at)), 0) != 0 || !ReadExact(file, header, sizeof header))
            return false;
        const uint32_t length = ReadLe32(header + 4);
        at += sizeof header;
        if (SameId(header, kRiffDataId, 4)) {
            layout.dataOffset = at;
            // Division drops a partial last sector: 5,000 bytes give 2 sectors, and just their
            // 4,704 bytes must lie inside the file. The layout is already filled when that test
            // fails, so use it on true alone.
            layout.sectorCount = static_cast<uint32_t>(length / kRawSectorBytes);
            return at + uint64_t{layout.sectorCount} * kRawSectorBytes <= fileSize;
        }
        at += length;
    }
    return false;
}
