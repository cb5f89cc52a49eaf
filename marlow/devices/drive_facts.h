// What the drive properties show of a listed storage: which of partition,
// disk and RAID set it is, and the facts of each, read from the storage
// classes so the window needs none of them. Callers hold the manager's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TDeviceManager;
class TStorage;

// The pages a storage fills: the partition, the disk it lies on (or itself),
// the RAID set it is or lies on; null for a page it has none of.
struct TDriveRoles {
    TStorage* Partition = nullptr;
    TStorage* Disk = nullptr;
    TStorage* Raid = nullptr;
    bool RaidVolume = false;  // the storage or its disk is a volume of a RAID set
};
TDriveRoles DriveRolesOf(TStorage& storage);

struct TPartitionFacts {
    bool InTable = false;  // an entry of a partition table: the four fields below hold
    int64_t Start = 0;
    int64_t Size = 0;
    uint8_t Kind = 0;
    bool Active = false;
    bool InImageFile = false;  // it lies in (or is) an image file, named by ImageFile
    std::u16string ImageFile;
    std::string MountPath;     // where the system mounted it; empty when not mounted
};
TPartitionFacts PartitionFactsOf(TStorage& storage);

// A disk's serial, and its drive number when it has one (else -1).
struct TDiskIdentity {
    std::string Serial;
    int32_t DriveNumber = -1;
};
TDiskIdentity DiskIdentityOf(TStorage* storage);
// The listed RAID sets the disk is a member of.
std::vector<TStorage*> RaidSetsHolding(TDeviceManager& manager, const TStorage* disk);
// The volumes of a disk's partition table, shown ones first, then by the
// name the drive list shows; empty for a storage without a table.
std::vector<TStorage*> DiskVolumesOf(TStorage& disk);

struct TRaidMemberFacts {
    TStorage* Storage = nullptr;  // null for a missing member
    int64_t Start = 0;            // where the member's data begins on it
    int64_t Size = 0;
};
struct TRaidFacts {
    std::string TypeName;
    int64_t StripeSize = 0;
    std::string StateName;
    std::vector<TRaidMemberFacts> Members;
};
// False for a storage that is no RAID set of the readers.
bool RaidFactsOf(TStorage& storage, TRaidFacts& facts);
