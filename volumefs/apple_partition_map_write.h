// The Apple partition map a save puts at the start of an image that carries
// an HFS or HFS+ volume: a driver descriptor block and three entries (the
// map itself, the volume, a small free partition at the image's end).
#pragma once

#include <cstddef>
#include <cstdint>

namespace volumefs {

// Blocks 0-3 of the image.
inline constexpr size_t kWrittenMapBytes = 4 * 512;
// The free partition covers the image's last 4 sectors of 2048 bytes.
inline constexpr uint32_t kFreePartitionSectors = 4;

// Fills `map` (kWrittenMapBytes) for an image of usedEnd sectors of
// sectorSize bytes whose volume starts at 512-byte block volumeStart and
// runs up to the free partition. usedEnd must exceed the volume start and
// the free partition.
void BuildApplePartitionMap(uint8_t* map, uint32_t volumeStart, uint32_t usedEnd, uint32_t sectorSize);

}  // namespace volumefs
