// The image control's side of the Apple partition map: which HFS volume an
// opened image holds and where, and the test of a file by its path.
#include <algorithm>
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
    appleVolumeName.clear();
    if (!file) return false;
    const volumefs::ImageReadFn read = volumefs::CorvinFileReader(file);
    const volumefs::HFSVolumeLocation found = volumefs::FindHFSVolume(read);
    uint32_t start = 0;
    const bool placed = ToBlocks(found.startByte, start);
    // A save writes the volume that was found again until it is switched off,
    // and keeps its creation date: the header is kept here, since an image
    // opened through its ISO 9660 tree never loads the volume itself.
    const uint64_t headerAt = found.startByte + volumefs::kHfsSignatureOffset;
    if (found.kind == volumefs::HFSKind::Hfs && placed) {
        hfsFound = hfsOn = true;
        hfsVolume.partitionStart = start;
        hfsVolume.wrapsHfsPlus = found.wrapsHfsPlus;
        if (!read(headerAt, hfsVolume.masterDirectoryBlock)) std::ranges::fill(hfsVolume.masterDirectoryBlock, 0);
    } else if (found.kind == volumefs::HFSKind::HfsPlus && placed) {
        hfsPlusFound = hfsPlusOn = true;
        hfsPlusVolume.partitionStart = start;
        if (!read(headerAt, hfsPlusVolume.volumeHeader)) std::ranges::fill(hfsPlusVolume.volumeHeader, 0);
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
