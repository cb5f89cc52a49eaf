/*
 * Bounds-checked bitmap access, pattern filling and comparisons over raw memory, each function
 * standing alone and keeping no state.
 */
#include "marlow/storage/bits.h"

#include <algorithm>
#include <bit>
#include <cstring>

uint32_t Swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

bool IsBufferInside(const void* p, const void* q, int64_t qLength, int64_t pLength) {
    if (qLength < 0 || pLength < 0 || !p || !q) return false;
    const auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(q);
    // Checked before subtracting, since the unsigned difference would wrap.
    if (a < b) return false;
    const uint64_t offset = a - b;
    // Comparing with the room left avoids a sum that could overflow: offset 6 in 10 bytes leaves
    // 4, so a length of 5 fails.
    return offset <= static_cast<uint64_t>(qLength) &&
           static_cast<uint64_t>(pLength) <= static_cast<uint64_t>(qLength) - offset;
}

bool GetBit(const uint8_t* bitmap, int64_t byteSize, int64_t index) {
    if (!bitmap || index < 0) return false;
    const int64_t byte = index / 8;
    if (byte >= byteSize) return false;
    // Bits count from the lowest of each byte: index 10 is bit 2 of byte 1.
    return (bitmap[byte] >> (index % 8)) & 1;
}

void SetBit(uint8_t* bitmap, int64_t byteSize, bool value, int64_t index) {
    if (!bitmap || index < 0) return;
    const int64_t byte = index / 8;
    if (byte >= byteSize) return;
    const uint8_t mask = static_cast<uint8_t>(1u << (index % 8));
    if (value) bitmap[byte] |= mask;
    else bitmap[byte] &= static_cast<uint8_t>(~mask);
}

int64_t CountSetBits(const uint8_t* bitmap, int64_t byteSize) {
    if (!bitmap) return 0;
    int64_t count = 0;
    // Whole bytes are counted, including unused bits at the bitmap's end.
    for (int64_t i = 0; i < byteSize; ++i) count += std::popcount(bitmap[i]);
    return count;
}

void FillPattern(uint8_t* buffer, size_t length, const uint8_t* pattern, size_t patternLength) {
    if (!buffer || !pattern || patternLength == 0) return;
    // The last copy is cut to fit: 10 bytes from a pattern of 4 take 4, 4 and 2.
    for (size_t done = 0; done < length; done += patternLength)
        std::memcpy(buffer + done, pattern, std::min(patternLength, length - done));
}

bool BufferIsFilledWith(const uint8_t* buffer, size_t n, uint8_t byte) {
    // An empty buffer counts as filled.
    return std::all_of(buffer, buffer + n, [byte](uint8_t b) { return b == byte; });
}

int CompareInt64(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

bool GuidEqual(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 16) == 0; }
