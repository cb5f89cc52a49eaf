// Allocation wrappers under the engine's arrays and buffers. They hand out
// cleared storage and answer nullptr (never throw) when the request is empty or
// cannot be met, so no allocation failure turns into an exception that escapes
// the engine.
#pragma once

#include <cstddef>
#include <cstdint>

// n bytes: storage of arrays and buffer data.
uint8_t* AllocBytes(size_t n);
void FreeBytes(uint8_t* p);

// n 32-bit integers: the reference-count cells of shared buffers.
int32_t* AllocInts(size_t n);
void FreeInts(int32_t* p);

// n 16-bit characters.
char16_t* AllocWideChars(size_t n);
void FreeWideChars(char16_t* p);
