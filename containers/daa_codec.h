// Block decoders of DAA archives: the LZMA blocks behind a short 6-byte
// header, and the built-in entry that decodes method-1 blocks (raw deflate).
#pragma once

#include <cstddef>
#include <cstdint>

// Header of a short LZMA block: filter byte (0 none, 1 x86), 5 property bytes.
inline constexpr size_t kLzmaShortHeaderSize = 6;

// Decodes a block that starts with the short header. In: *destLen the bytes
// the block holds (and the room in dest), *srcLen the input bytes. Out: the
// bytes produced and consumed (header included). Results are the LZMA block
// codes: 0 success, 1 data error, 4 unsupported, 6 the input ended first.
int LzmaShortHeaderDecode(uint8_t* dest, size_t* destLen, const uint8_t* src, size_t* srcLen);
// The same, in the shape of zlib's uncompress.
int LzmaShortBlockDecode(uint8_t* dest, size_t* destLen, const uint8_t* src, size_t* srcLen);

// Method-1 blocks: one raw deflate stream (no zlib header). On entry
// *destLength is the room in dest, on return the bytes produced; 0 when the
// stream decoded whole within the room.
int _libproc_1(uint8_t* dest, uint32_t* destLength, const uint8_t* src, uint32_t srcLength);
