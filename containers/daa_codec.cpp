/*
 * Decodes single blocks from memory to memory, either LZMA behind a short header or raw deflate,
 * and reports through the length arguments how much was produced, so a caller has to test both the
 * result code and the length.
 */
#include "containers/daa_codec.h"

#include <zlib.h>

#include "containers/lzma_codec.h"

namespace {

// The smallest block the short decoder takes: the header and the shortest
// stream of an LZMA range coder.
constexpr size_t kLzmaShortMinimum = 14;
constexpr int kDeflateWindowBits = -15;  // negative: no zlib header

}  // namespace

int LzmaShortHeaderDecode(uint8_t* dest, size_t* destLen, const uint8_t* src, size_t* srcLen) {
    if (!dest || !destLen || !src || !srcLen) return kLzmaParamError;
    if (*srcLen < kLzmaShortMinimum) return kLzmaInputEof;
    const uint8_t filter = src[0];
    if (filter > 1) {
        *destLen = 0;
        return kLzmaUnsupported;
    }
    // The raw decoder counts only the bytes behind the header: with *srcLen 100 it is given 94,
    // and if it uses 90 the caller sees 96.
    size_t consumed = *srcLen - kLzmaShortHeaderSize;
    const int result = LzmaRawBlockDecode(dest, destLen, src + kLzmaShortHeaderSize, &consumed, src + 1, filter == 1);
    *srcLen = consumed + kLzmaShortHeaderSize;
    return result;
}

int LzmaShortBlockDecode(uint8_t* dest, size_t* destLen, const uint8_t* src, size_t* srcLen) {
    return LzmaShortHeaderDecode(dest, destLen, src, srcLen);
}

int _libproc_1(uint8_t* dest, uint32_t* destLength, const uint8_t* src, uint32_t srcLength) {
    if (!dest || !destLength || !src) return Z_STREAM_ERROR;
    z_stream stream{};
    if (inflateInit2(&stream, kDeflateWindowBits) != Z_OK) return Z_MEM_ERROR;
    stream.next_in = const_cast<Bytef*>(src);
    stream.avail_in = srcLength;
    stream.next_out = dest;
    stream.avail_out = *destLength;
    const int result = inflate(&stream, Z_FINISH);
    *destLength = static_cast<uint32_t>(stream.total_out);
    inflateEnd(&stream);
    // Z_OK means the stream has not reached its end, so it is reported as an error and not as
    // success.
    return result == Z_STREAM_END ? 0 : (result == Z_OK ? Z_BUF_ERROR : result);
}
