#include <cstring>
#include <vector>

#include "marlow/storage/partition.h"
#include "marlow/storage/volume_labels.h"
#include "marlow/base/wide_text.h"

namespace {
// The superblock of an Ext volume and its volume name.
constexpr int64_t kExtSuperOffset = 1024;
constexpr size_t kExtSuperSize = 1024;
constexpr size_t kExtVolumeName = 120;
constexpr size_t kExtVolumeNameSize = 16;
}  // namespace

// The label without mounting: the superblock's volume name up to its first
// zero byte. The signature is not tested; an unreadable superblock gives none.
std::u16string Ext2ReadVolumeLabel(TPartition& partition) {
    std::vector<uint8_t> super(kExtSuperSize, 0);
    if (!partition.ReadAt(super.data(), static_cast<int64_t>(super.size()), kExtSuperOffset)) return {};
    const char* name = reinterpret_cast<const char*>(super.data() + kExtVolumeName);
    return Utf8ToWide(std::string(name, strnlen(name, kExtVolumeNameSize)));
}
