// The image control's side of the Apple partition map: which HFS volume an
// opened image holds and where, and the test of a file by its path.
#include <memory>

#include "containers/corvin_file.h"
#include "imagemodel/quarnell_control.h"
#include "volumefs/apple_partition_map.h"

namespace {

constexpr uint64_t kBlockBytes = volumefs::kApmBlockSize;

// Block numbers the control keeps are 32-bit; a place beyond them is not one
// the engine can name.
bool ToBlocks(uint64_t bytes, uint32_t& blocks) {
    const uint64_t count = bytes / kBlockBytes;
    if (count > UINT32_MAX) return false;
    blocks = static_cast<uint32_t>(count);
    return true;
}

}  // namespace

bool QuarnellControl::LoadApplePartitionMap(CorvinFile* file) {
    hfsFound = hfsOn = hfsPlusFound = hfsPlusOn = false;
    hfsVolume = HFSVolumeState{};
    hfsPlusVolume = HFSPlusVolumeState{};
    if (!file) return false;
    const volumefs::HFSVolumeLocation found = volumefs::FindHFSVolume(volumefs::CorvinFileReader(file));
    uint32_t start = 0;
    const bool placed = ToBlocks(found.startByte, start);
    // A save writes the volume that was found again until it is switched off.
    if (found.kind == volumefs::HFSKind::Hfs && placed) {
        hfsFound = hfsOn = true;
        hfsVolume.partitionStart = start;
        hfsVolume.wrapsHfsPlus = found.wrapsHfsPlus;
    } else if (found.kind == volumefs::HFSKind::HfsPlus && placed) {
        hfsPlusFound = hfsPlusOn = true;
        hfsPlusVolume.partitionStart = start;
    }
    return hfsFound || hfsPlusFound;
}

bool FindApplePartitionInFile(CorvinFile* file, uint32_t& baseBlock, uint32_t& blockCount) {
    if (!file) return false;
    const volumefs::MapLookup lookup = volumefs::FindApplePartitionAt(volumefs::CorvinFileReader(file), baseBlock * kBlockBytes);
    uint32_t start = 0, count = 0;
    if (!lookup.found || !ToBlocks(lookup.partition.startByte, start) || !ToBlocks(lookup.partition.bytes, count))
        return false;
    baseBlock = start;
    blockCount = count;
    return true;
}

bool IsHFSImage(const char* path) {
    if (!path || !*path) return false;
    auto file = std::make_unique<CorvinFile>();
    if (!file->Open(path, "rb")) return false;
    const bool found = volumefs::FindHFSVolume(volumefs::CorvinFileReader(file.get())).kind != volumefs::HFSKind::None;
    file->Close();
    return found;
}
