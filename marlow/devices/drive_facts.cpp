/*
 * Sorts a storage into its roles by class and StorageKind, then copies plain values out of the
 * storage classes for display. DriveRolesOf picks the storages, and each fact reader casts the one
 * it is given again, so a storage of another class yields default facts, an empty list or false.
 * The results hold bare pointers, good only while the storages live.
 */
#include "marlow/devices/drive_facts.h"

#include <algorithm>

#include "marlow/devices/device_manager.h"
#include "marlow/devices/drive_names.h"
#include "marlow/storage/hard_drive.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/raid/raid_manager.h"
#include "marlow/storage/storage_with_partitions.h"

namespace {

constexpr int kMaxNumberedDisk = 255;
constexpr uint8_t kBootIndicatorActive = 0x80;

// The storage must not be null: its StorageKind is read whenever the cast fails.
bool IsRaid(TStorage* storage) {
    return dynamic_cast<TRaidDevice*>(storage) != nullptr || storage->StorageKind == ssRaid ||
           storage->StorageKind == ssLdm;
}

// The name the drive list shows, which the volumes are sorted by where they
// are listed under it.
std::u16string NameOf(TStorage* storage) {
    std::u16string name;
    if (!PartitionDriveName(storage, false, name)) storage->GetName(false, name);
    return name;
}

}  // namespace

// A partition brings its Device as the disk, a storage with a partition table is its own disk, and
// anything else goes to the partition page. For a partition on a RAID set, Partition is itself
// while Disk and Raid are both the set.
TDriveRoles DriveRolesOf(TStorage& storage) {
    TDriveRoles roles;
    if (auto* p = dynamic_cast<TPartition*>(&storage)) {
        roles.Partition = p;
        roles.Disk = p->Device;
    } else if (dynamic_cast<TStorageWithPartitions*>(&storage)) {
        roles.Disk = &storage;
    } else {
        roles.Partition = &storage;
    }
    // The storage itself goes before its disk; Disk is still null for a storage without a table.
    if (IsRaid(&storage)) roles.Raid = &storage;
    else if (roles.Disk && IsRaid(roles.Disk)) roles.Raid = roles.Disk;
    roles.RaidVolume = dynamic_cast<TRaidVolume*>(&storage) != nullptr ||
                       (roles.Disk && dynamic_cast<TRaidVolume*>(roles.Disk) != nullptr);
    return roles;
}

TPartitionFacts PartitionFactsOf(TStorage& storage) {
    TPartitionFacts facts;
    auto* partition = dynamic_cast<TPartition*>(&storage);
    if (partition) {
        facts.InTable = true;
        facts.Start = partition->Info.Start;
        facts.Size = partition->Info.Size;
        facts.Kind = partition->Info.Kind;
        facts.Active = partition->Info.MbrEntry[0] == kBootIndicatorActive;
        facts.MountPath = partition->Info.VolumePath;
    }
    // A partition is judged by the device it lies on; a null Device just fails the cast below.
    TStorage* device = partition ? static_cast<TStorage*>(partition->Device) : &storage;
    auto* drive = dynamic_cast<THardDrive*>(device);
    if (drive && drive->StorageKind == ssImageFile) {
        facts.InImageFile = true;
        facts.ImageFile = drive->Path;
    }
    return facts;
}

TDiskIdentity DiskIdentityOf(TStorage* storage) {
    TDiskIdentity identity;
    auto* drive = dynamic_cast<THardDrive*>(storage);
    if (!drive) return identity;
    identity.Serial = drive->Serial;
    // Numbers outside the range keep the default: 255 is taken, 256 reads as -1.
    if (drive->DriveNumber >= 0 && drive->DriveNumber <= kMaxNumberedDisk) identity.DriveNumber = drive->DriveNumber;
    return identity;
}

// Members are matched by pointer, and a missing member's Storage is null, so the disk must not be
// null.
std::vector<TStorage*> RaidSetsHolding(TDeviceManager& manager, const TStorage* disk) {
    std::vector<TStorage*> sets;
    for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
        auto* raid = dynamic_cast<TRaidDevice*>(manager.Device(i));
        if (!raid) continue;
        for (const TRaidMember& member : raid->Info.Members)
            if (member.Storage == disk) sets.push_back(raid);
    }
    return sets;
}

std::vector<TStorage*> DiskVolumesOf(TStorage& disk) {
    std::vector<TStorage*> volumes;
    auto* device = dynamic_cast<TStorageWithPartitions*>(&disk);
    if (!device) return volumes;
    for (const TPartitionInformation& info : device->Partitions)
        if (info.Partition) volumes.push_back(info.Partition);
    // Hidden volumes go last whatever their names; equal names keep the table's order.
    std::stable_sort(volumes.begin(), volumes.end(), [](TStorage* a, TStorage* b) {
        if (a->Hidden != b->Hidden) return !a->Hidden;
        return NameOf(a) < NameOf(b);
    });
    return volumes;
}

bool RaidFactsOf(TStorage& storage, TRaidFacts& facts) {
    auto* raid = dynamic_cast<TRaidDevice*>(&storage);
    if (!raid) return false;
    facts.TypeName = RaidTypeName(raid->Info.Type, true);
    facts.StripeSize = raid->Info.StripeSize;
    facts.StateName = RaidStateName(ComputeRaidState(raid->Info));
    facts.Members.clear();
    // Start adds two offsets: Offset 1000 and Start 24 give 1024.
    for (const TRaidMember& member : raid->Info.Members)
        facts.Members.push_back({member.Storage, member.Offset + member.Start, member.Size});
    return true;
}
