// The find record of a host directory entry, as the media builders fill it
// for the generated files they add (the host's find-first record).
#pragma once

#include <cstdint>

constexpr uint32_t kHostAttributeHidden = 0x02;
constexpr uint32_t kHostAttributeDirectory = 0x10;
constexpr int kFindDataNameSize = 260;

struct HostFindData {
    uint32_t attributes = 0;
    uint64_t creationTime = 0;    // 100-ns units since 1601-01-01 UTC
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    uint32_t sizeHigh = 0;
    uint32_t sizeLow = 0;
    uint32_t reserved0 = 0;
    uint32_t reserved1 = 0;
    char fileName[kFindDataNameSize] = {};
    char alternateName[14] = {};
};
