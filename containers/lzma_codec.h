// LZMA blocks over liblzma: the raw LZMA1 block decoder (with the optional x86
// branch filter) that archive blocks use, and the LZMA86 block pair of UIF
// files. Every decoder is bounded: it never writes past the output room it was
// given and never allocates more than that room needs, whatever the header or
// the stream says. All functions are safe to call from several threads.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes, the classic LZMA block-coder values.
enum LzmaResult : int {
    kLzmaOk = 0,
    kLzmaDataError = 1,    // damaged stream or impossible header
    kLzmaMemError = 2,     // out of memory
    kLzmaUnsupported = 4,  // properties or filter byte this decoder does not take
    kLzmaParamError = 5,   // a null pointer or size out of range
    kLzmaInputEof = 6,     // the input ended before the block was complete
    kLzmaOutputFull = 7,   // the output does not fit the room given
};

inline constexpr size_t kLzmaPropsSize = 5;
// LZMA86 header: filter byte (0 none, 1 x86), the 5 property bytes, the
// uncompressed size as a little-endian u64.
inline constexpr size_t kLzma86HeaderSize = 14;
// Size field value meaning "unknown, the stream ends with an end marker".
inline constexpr uint64_t kLzmaUnknownSize = UINT64_MAX;

struct LzmaProps {
    uint32_t lc = 3;  // literal context bits
    uint32_t lp = 0;  // literal position bits
    uint32_t pb = 2;  // position bits
    uint32_t dictSize = 1u << 16;
};

// Reads the 5 property bytes (lc/lp/pb byte, then the little-endian
// dictionary size). False when the byte is out of range (above 224).
bool LzmaReadProps(const uint8_t* props, LzmaProps& out);
void LzmaWriteProps(const LzmaProps& props, uint8_t* out);

// Decodes one raw LZMA1 stream (no header) of exactly *destLen bytes into
// dest. In: *destLen the expected output size (also the room in dest),
// *srcLen the input bytes. Out: *destLen the bytes produced, *srcLen the bytes
// consumed. An end marker right after the expected size is accepted, one
// anywhere else is a data error. With x86Filter the x86 branch filter (start
// offset 0) is undone on the output. lc + lp above 4 gives kLzmaUnsupported.
int LzmaRawBlockDecode(uint8_t* dest, size_t* destLen, const uint8_t* src, size_t* srcLen,
                       const LzmaProps& props, bool x86Filter);
int LzmaRawBlockDecode(uint8_t* dest, size_t* destLen, const uint8_t* src, size_t* srcLen,
                       const uint8_t* props, bool x86Filter);

// Decodes one LZMA86 block (header above, then the raw stream) into dest, in
// the shape of zlib's uncompress. In: *destLen the room in dest, *srcLen the
// input bytes. Out: *destLen the bytes produced (the header's size), *srcLen
// the bytes consumed. A header size above the room gives kLzmaOutputFull
// without writing anything; an unknown size decodes up to the end marker,
// which must come within the room.
int Lzma86BlockDecode(uint8_t* dest, size_t* destLen, const uint8_t* src, size_t* srcLen);

// Encodes src as one LZMA86 block, in the shape of zlib's compress2: level 5,
// lc 3, lp 0, pb 2, no x86 filter, no end marker (the header holds the size).
// The dictionary is 16 MiB, cut to the input size when that is smaller, since
// a window beyond the input can reach nothing. In: *destLen the room in dest;
// out: the bytes written. kLzmaOutputFull when the block does not fit. The
// level argument is accepted for the zlib shape and not used.
int Lzma86BlockEncode(uint8_t* dest, size_t* destLen, const uint8_t* src, size_t srcLen, int level);
