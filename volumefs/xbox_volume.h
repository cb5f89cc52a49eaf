// The Xbox DVD volume header at sector 32: its signature at both ends and
// the root directory table it names (all numbers little-endian).
#pragma once

#include "byteio/sector_geometry.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace volumefs {

constexpr uint32_t kXboxHeaderSector = 32;
constexpr size_t kXboxHeaderSize = kUserDataSize;
inline constexpr char kXboxSignature[] = "MICROSOFT*XBOX*MEDIA";
constexpr size_t kXboxSignatureSize = sizeof kXboxSignature - 1;
constexpr size_t kXboxRootSector = 20;
constexpr size_t kXboxRootSize = 24;
constexpr size_t kXboxTrailingSignature = 2028;

struct XboxVolumeHeader {
    uint32_t rootSector = 0;
    uint32_t rootSize = 0;
};

// False when the span is shorter than a header or either signature differs.
bool ParseXboxVolumeHeader(std::span<const uint8_t> sector, XboxVolumeHeader& out);

}  // namespace volumefs
