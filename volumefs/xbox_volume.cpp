/*
 * Recognises an Xbox volume header by its two signatures and takes the root table's place from it.
 */
#include "volumefs/xbox_volume.h"

#include <cstring>

#include "common/byte_order.h"

namespace volumefs {

bool ParseXboxVolumeHeader(std::span<const uint8_t> sector, XboxVolumeHeader& out) {
    if (sector.size() < kXboxHeaderSize) return false;
    const uint8_t* p = sector.data();
    if (std::memcmp(p, kXboxSignature, kXboxSignatureSize) != 0 ||
        std::memcmp(p + kXboxTrailingSignature, kXboxSignature, kXboxSignatureSize) != 0)
        return false;
    // Set only after both signatures match, so a refused sector leaves `out` unchanged.
    out.rootSector = ReadLe32(p + kXboxRootSector);
    out.rootSize = ReadLe32(p + kXboxRootSize);
    return true;
}

}  // namespace volumefs
