// The entry the Xbox fuzz target calls on each input, kept in a header so
// the ordinary suite replays it: the input becomes the root folder table of
// an Xbox image (the volume header at sector 32 names it at sector 264, its
// size the input's), so its entries may name any sector of the image, the
// root table's own included, and the loader follows whatever they say.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>

#include "tests/fuzz/image_entries.h"

namespace fuzzentry {

constexpr size_t kXboxFuzzSector = 2048;
constexpr size_t kXboxFuzzRootSector = 264;
// Inputs longer than this are cut: a table cannot use more.
constexpr size_t kXboxFuzzMaxTable = 0x40000;

inline std::vector<uint8_t> XboxImageAround(std::span<const uint8_t> table) {
    const size_t bytes = std::min(table.size(), kXboxFuzzMaxTable);
    const size_t sectors = kXboxFuzzRootSector + (bytes + kXboxFuzzSector - 1) / kXboxFuzzSector + 1;
    std::vector<uint8_t> image(sectors * kXboxFuzzSector, 0);
    uint8_t* header = &image[volumefs::kXboxHeaderSector * kXboxFuzzSector];
    std::memcpy(header, volumefs::kXboxSignature, volumefs::kXboxSignatureSize);
    std::memcpy(header + volumefs::kXboxTrailingSignature, volumefs::kXboxSignature, volumefs::kXboxSignatureSize);
    const uint32_t root = kXboxFuzzRootSector, size = uint32_t(bytes);
    for (int i = 0; i < 4; ++i) {
        header[volumefs::kXboxRootSector + i] = uint8_t(root >> (8 * i));
        header[volumefs::kXboxRootSize + i] = uint8_t(size >> (8 * i));
    }
    if (bytes) std::memcpy(&image[kXboxFuzzRootSector * kXboxFuzzSector], table.data(), bytes);
    return image;
}

inline bool XboxTableEntry(std::span<const uint8_t> table, const std::filesystem::path& work) {
    return IsoOpenEntry(XboxImageAround(table), work, "in.iso");
}

}  // namespace fuzzentry
