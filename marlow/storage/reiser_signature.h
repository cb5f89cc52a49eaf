// Where a ReiserFS super block keeps its signature, and the signatures of the
// volumes the reader mounts; detection and the reader share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr int64_t kReiserSuperOffset = 0x10000;
constexpr size_t kReiserSignatureAt = 52;

// "ReIsErFs" (format 3.5), "ReIsEr2Fs" (3.6) or "ReIsEr3Fs" (a journal on
// another device), at the start of the signature field.
inline bool IsReiserSignature(const uint8_t* field) {
    return std::memcmp(field, "ReIsErFs", 8) == 0 || std::memcmp(field, "ReIsEr2Fs", 9) == 0 ||
           std::memcmp(field, "ReIsEr3Fs", 9) == 0;
}
