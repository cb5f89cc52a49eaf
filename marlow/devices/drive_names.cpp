/*
 * Builds the drive list's texts from fields already in memory. HasPlainName is the gate: the name
 * and place texts use a partition's Device only after it has passed. PlaceOnDisk then numbers the
 * partition along PartitionsInDiskOrder, so an unnamed partition has the same number in both
 * texts.
 */
#include "marlow/devices/drive_names.h"

#include <algorithm>

#include "marlow/storage/partition.h"
#include "marlow/storage/partition_types.h"
#include "marlow/storage/storage_with_partitions.h"
#include "marlow/base/wide_text.h"

namespace {

// True also guarantees a non-null Device, which PlaceOnDisk dereferences.
bool HasPlainName(const TPartition& p) {
    if (p.Device == nullptr || p.Device->StorageKind == ssRaid || p.Device->StorageKind == ssLdm) return false;
    switch (p.Info.Kind) {
        case kPartMbr:
        case kPartGpt:
        case kPartWholeDevice:
        case kPartWholeDevicePath:
        case kPartWholeVolume: return true;
        default: return false;
    }
}

// 1 for the first partition on the disk that is not free space.
int PlaceOnDisk(TPartition& partition) {
    // Free space is skipped without a number: on a disk with free space, A, free space, B,
    // partition B is 2.
    int place = 0;
    for (TPartition* p : PartitionsInDiskOrder(*partition.Device)) {
        if (p->Info.Kind == kPartUnallocated) continue;
        ++place;
        if (p == &partition) return place;
    }
    // A partition the device does not list is numbered after all those it does.
    return place + 1;
}

}  // namespace

std::vector<TPartition*> PartitionsInDiskOrder(TDevice& device) {
    std::vector<TPartition*> out;
    for (int32_t i = 0, n = device.PartitionCount(); i < n; ++i)
        if (TPartition* p = device.Partition(i)) out.push_back(p);
    // Sorting by Start makes the numbers follow the disk, not the table; partitions with equal
    // starts keep the device's order.
    std::stable_sort(out.begin(), out.end(), [](const TPartition* a, const TPartition* b) { return a->Info.Start < b->Info.Start; });
    return out;
}

// On false the text is left untouched, so the caller can fill it another way.
bool PartitionDriveName(TStorage* storage, bool shortForm, std::u16string& text) {
    auto* p = dynamic_cast<TPartition*>(storage);
    if (p == nullptr || !HasPlainName(*p)) return false;
    text = p->VolumeLabel;
    // mkfs.fat writes this where a FAT volume has no label.
    if (text == u"NO NAME") text.clear();
    // Each source is tried only while the text is still empty, which is why the placeholder label
    // had to be cleared first.
    if (text.empty()) text = p->GptName();
    if (text.empty()) text = u"Partition " + Utf8ToWide(std::to_string(PlaceOnDisk(*p)));
    // The type text of a plain partition is where it is mounted.
    if (!shortForm && !p->Info.TypeText.empty()) text += u" (" + Utf8ToWide(p->Info.TypeText) + u")";
    return true;
}

std::u16string PartitionPlaceText(TStorage* storage) {
    auto* p = dynamic_cast<TPartition*>(storage);
    if (p == nullptr || !HasPlainName(*p)) return {};
    std::u16string disk;
    p->Device->GetName(false, disk);
    return disk + u", Partition " + Utf8ToWide(std::to_string(PlaceOnDisk(*p)));
}

std::string DriveFileSystemText(TStorage* storage) {
    if (storage == nullptr) return {};
    auto* p = dynamic_cast<TPartition*>(storage);
    if (p != nullptr && p->Info.Kind != kPartUnallocated && !p->FileSystemKind.empty()) return p->FileSystemKind;
    return PartitionTypeName(storage->PartitionType);
}
