#include <algorithm>
#include <cstring>

#include "marlow/storage/byte_read.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/volume_labels.h"

namespace {
// Boot-sector fields of an exFAT volume.
constexpr size_t kFatOffset = 0x50;
constexpr size_t kClusterHeapOffset = 0x58;
constexpr size_t kClusterCount = 0x5C;
constexpr size_t kRootCluster = 0x60;
constexpr size_t kSectorShift = 0x6C;
constexpr size_t kClusterShift = 0x6D;
constexpr uint32_t kFirstCluster = 2;
constexpr size_t kEntrySize = 32;
constexpr uint8_t kEndOfDirectory = 0x00;
constexpr uint8_t kVolumeLabelEntry = 0x83;
constexpr size_t kMaxLabelUnits = 11;
// The label lies among the root's first entries; a longer walk only follows
// damage, so the walk ends after this many bytes of entries.
constexpr uint64_t kMaxRootBytes = 256 * 1024;
constexpr size_t kChunk = 4096;
}  // namespace

// The label without mounting: the volume-label entry of the root directory,
// followed cluster by cluster through the FAT. Every field is checked against
// the volume's geometry; a chain that leaves the heap ends the walk.
std::u16string ExfatReadVolumeLabel(TPartition& partition) {
    uint8_t boot[512];
    if (!partition.ReadAt(boot, sizeof boot, 0) || std::memcmp(boot + 3, "EXFAT   ", 8) != 0) return {};
    const unsigned sectorShift = boot[kSectorShift];
    const unsigned clusterShift = boot[kClusterShift];
    if (sectorShift < 9 || sectorShift > 12 || clusterShift > 25 - sectorShift) return {};
    const uint64_t sector = uint64_t{1} << sectorShift;
    const uint64_t clusterBytes = uint64_t{1} << (sectorShift + clusterShift);
    const uint64_t fatByte = uint64_t{Le32(boot + kFatOffset)} * sector;
    const uint64_t heapByte = uint64_t{Le32(boot + kClusterHeapOffset)} * sector;
    const uint64_t clusters = Le32(boot + kClusterCount);
    uint32_t cluster = Le32(boot + kRootCluster);

    uint8_t data[kChunk];
    for (uint64_t walked = 0; walked < kMaxRootBytes;) {
        if (cluster < kFirstCluster || cluster - kFirstCluster >= clusters) return {};
        // Cluster counts are 32-bit and clusters at most 32 MiB: no overflow.
        const uint64_t start = heapByte + (uint64_t{cluster} - kFirstCluster) * clusterBytes;
        const uint64_t chunk = std::min<uint64_t>(clusterBytes, kChunk);
        for (uint64_t off = 0; off < clusterBytes && walked < kMaxRootBytes; off += chunk, walked += chunk) {
            const uint64_t at = start + off;
            if (at > INT64_MAX || !partition.ReadAt(data, static_cast<int64_t>(chunk), static_cast<int64_t>(at)))
                return {};
            for (size_t e = 0; e + kEntrySize <= chunk; e += kEntrySize) {
                const uint8_t* entry = data + e;
                if (entry[0] == kEndOfDirectory) return {};
                if (entry[0] != kVolumeLabelEntry) continue;
                const size_t units = std::min<size_t>(entry[1], kMaxLabelUnits);
                std::u16string label;
                for (size_t i = 0; i < units; ++i) label.push_back(static_cast<char16_t>(Le16(entry + 2 + 2 * i)));
                return label;
            }
        }
        uint8_t next[4];
        const uint64_t link = fatByte + uint64_t{cluster} * 4;
        if (link > INT64_MAX || !partition.ReadAt(next, 4, static_cast<int64_t>(link))) return {};
        cluster = Le32(next);
    }
    return {};
}
