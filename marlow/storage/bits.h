// Bitmaps, raw buffers and small numeric helpers.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t Swap32(uint32_t value);
// p..p+pLength lies within q..q+qLength; false for negative lengths.
bool IsBufferInside(const void* p, const void* q, int64_t qLength, int64_t pLength);
bool GetBit(const uint8_t* bitmap, int64_t byteSize, int64_t index);
void SetBit(uint8_t* bitmap, int64_t byteSize, bool value, int64_t index);
int64_t CountSetBits(const uint8_t* bitmap, int64_t byteSize);
void FillPattern(uint8_t* buffer, size_t length, const uint8_t* pattern, size_t patternLength);
bool BufferIsFilledWith(const uint8_t* buffer, size_t n, uint8_t byte);
int CompareInt64(int64_t a, int64_t b);
bool GuidEqual(const uint8_t* a, const uint8_t* b);
