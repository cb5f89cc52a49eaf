/*
 * One template serves three typed allocators, each paired with a matching delete[].
 */
#include "common/alloc.h"

#include <new>

namespace {

template <typename T>
T* AllocCleared(size_t n) {
    if (n == 0) return nullptr;
    // The empty parentheses zero the elements; without them their contents would be indeterminate.
    return new (std::nothrow) T[n]();
}

}  // namespace

uint8_t* AllocBytes(size_t n) { return AllocCleared<uint8_t>(n); }
void FreeBytes(uint8_t* p) { delete[] p; }

int32_t* AllocInts(size_t n) { return AllocCleared<int32_t>(n); }
void FreeInts(int32_t* p) { delete[] p; }

char16_t* AllocWideChars(size_t n) { return AllocCleared<char16_t>(n); }
void FreeWideChars(char16_t* p) { delete[] p; }
