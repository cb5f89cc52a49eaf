/*
 * Presents an assembled RAID set as a storage of its own. The device keeps a copy of the set's
 * description; Open builds a layout object from it, ReadRaw reads through that layout, and the
 * Close that brings the open count to zero destroys it, so reads need a preceding Open.
 * Construction opens the set once to probe it and then derives its state from the members.
 * TRaidVolume differs in that it reads no partition table and puts a single partition over the
 * whole set; CreateRaidDevice chooses between the two by metadata format.
 */
#include <exception>

#include "marlow/storage/fs_detect.h"
#include "marlow/base/log.h"
#include "marlow/storage/raid/raid_manager.h"
#include "marlow/base/wide_text.h"

namespace {

void LogState(uint8_t state, const std::u16string& name) {
    if (state == kRaidBroken)
        LogEvent(kLogRaid, 0, 0, kLogError,
                 WideToUtf8(name) + ": RAID is damaged. Recovery is possible, but some data may be lost.");
    else if (state == kRaidRecoverable)
        LogEvent(kLogRaid, 0, 0, kLogError, WideToUtf8(name) + ": RAID is damaged. Recovery is possible.");
    else
        LogTextW(name + u": raid_storage.TRaidDevice.Open: norm!");
}

}  // namespace

TRaidDevice::TRaidDevice(TBusManager* manager, const std::u16string& name, const TRaidInfo& info,
                         const int32_t address[4])
    : TRaidDevice(manager, name, info, address, false) {}

TRaidDevice::TRaidDevice(TBusManager* manager, const std::u16string& name, const TRaidInfo& info,
                         const int32_t address[4], bool volume)
    : TStorageWithPartitions(manager, name, address), Info(info) {
    StorageKind = ssRaid;
    StorageType = stHardDrive;
    SectorSize = Info.SectorSize > 0 ? Info.SectorSize : 512;
    SectorCount = std::max<int64_t>(Info.SizeInSector, 0);
    ByteSize = static_cast<uint64_t>(SectorSize) * static_cast<uint64_t>(SectorCount);
    // A TRaidVolume passes volume = true and calls Initialise itself, without reading a partition
    // table.
    if (!volume) Initialise(true);
}

void TRaidDevice::Initialise(bool readTable) {
    Present = Open(true, false, false);
    if (Present) {
        if (readTable) ReadPartitionTable();
        Close(false);
    }
    // The state comes from the description, not from the result of Open, so a set that cannot be
    // opened still gets one.
    RaidState = ComputeRaidState(Info);
    LogState(RaidState, StorageName(true));
}

TRaidDevice::~TRaidDevice() {
    // Partitions go first, while the layout still exists. The member disks are not owned, so
    // clearing Members just drops the pointers.
    ClearPartitions();
    if (Layout) Layout->Close(false);
    Layout.reset();
    Info.Members.clear();
}

// Compares the disks position by position: the same disks in another order count as different, and
// two absent members count as equal.
bool TRaidDevice::SameSources(const TDevice& other) const {
    const auto* raid = dynamic_cast<const TRaidDevice*>(&other);
    if (raid == nullptr || raid->Info.Members.size() != Info.Members.size()) return false;
    for (size_t i = 0; i < Info.Members.size(); ++i)
        if (raid->Info.Members[i].Storage != Info.Members[i].Storage) return false;
    return true;
}

bool TRaidDevice::Open(bool read, bool write, bool exclusive) {
    ++OpenCount;
    // A nested Open shares the existing layout and keeps the mode it was first opened with. Each
    // Open raises the count, so each needs its own Close.
    if (Layout) {
        LogText("RaidDevice.Open: Storage already open");
        return true;
    }
    try {
        Layout = CreateRaidLayout(Info);
        // CreateRaidLayout returns null for a description it refuses, which makes Open fail.
        return Layout && Layout->Open(read, write, exclusive);
    } catch (const std::exception&) {
        LogText("RaidDevice.Open: failed");
        return false;
    }
}

void TRaidDevice::Close(bool freeReader) {
    TStorage::Close(freeReader);
    if (OpenCount > 0) --OpenCount;
    if (OpenCount == 0 && Layout) {
        Layout->Close(freeReader);
        Layout.reset();
    }
}

bool TRaidDevice::ReadRaw(void* buffer, int32_t count, int64_t first) {
    if (!Layout) {
        LogText("RaidDevice.Read: failed, volume not open");
        return false;
    }
    try {
        return ReadThrough(*Layout, buffer, count, first);
    } catch (const std::exception&) {
        LogFormat("RaidDevice.Read: failed, offset: %lld, count: %d", static_cast<long long>(first), count);
        return false;
    }
}

void TRaidDevice::GetName(bool shortName, std::u16string& text) {
    text = Info.Name;
    if (!shortName) text += u" (" + Utf8ToWide(RaidTypeName(Info.Type, false)) + u")";
}

// Clears each pointer to a storage that is going away: in the members, in the seen copies and in
// the live layout, which has its own description. The set itself stays, with that member absent.
bool TRaidDevice::Detach(TStorage* storage) {
    if (storage == this) {
        LogText("raid_storage.TRaidDevice.UnmountStorage: Storage=Self");
        return false;
    }
    for (TRaidMember& m : Info.Members)
        if (m.Storage == storage) m.Storage = nullptr;
    for (TRaidSeenMember& seen : Info.Seen)
        if (seen.Storage == storage) seen.Storage = nullptr;
    if (Layout) Layout->Detach(storage);
    return true;
}

TRaidVolume::TRaidVolume(TBusManager* manager, const std::u16string& name, const TRaidInfo& info,
                         const int32_t address[4])
    : TRaidDevice(manager, name, info, address, true) {
    Initialise(false);
    // Replaces the kind and type that the base constructor set.
    StorageKind = ssLdm;
    StorageType = stEmptyHardDriveForPartition;
    TPartitionInformation record;
    record.Start = 0;
    record.Size = SectorCount;
    record.Kind = Info.Base == kBaseLinux ? kPartLinuxRaidVolume : kPartRaidVolume;
    if (Present && SectorCount > 0 && Open(true, false, false)) {
        // The buffer holds at least 512 bytes even for smaller sectors, because DetectFsCode is
        // given no length.
        std::vector<uint8_t> sector(static_cast<size_t>(std::max(SectorSize, 512)), 0);
        if (ReadSectors(sector.data(), 1, 0)) {
            PartitionType = FsCodeToPartitionType(DetectFsCode(*this, sector.data()));
            record.Type = record.Type2 = PartitionType;
        }
        Close(false);
    }
    VolumePartition = std::make_unique<TPartition>(this, record);
}

// Reset here, the partition is destroyed while the object is still a TRaidVolume with its base
// intact.
TRaidVolume::~TRaidVolume() { VolumePartition.reset(); }

void TRaidVolume::GetName(bool shortName, std::u16string& text) {
    TRaidDevice::GetName(shortName, text);
    // VolumePartition is null until the constructor's last step, so a name asked for earlier takes
    // the plain form. Linux sets keep that form even when a volume path is known.
    if (Info.Base == kBaseLinux || !VolumePartition || VolumePartition->Info.VolumePath.empty()) return;
    text = Info.Name + u" (" + Utf8ToWide(VolumePartition->Info.VolumePath) + u", " +
           Utf8ToWide(RaidTypeName(Info.Type, false)) + u")";
}

std::unique_ptr<TRaidDevice> CreateRaidDevice(TBusManager* manager, const int32_t address[4], const TRaidInfo& info) {
    if (info.Base == kBaseLinux || info.Base == kBaseVmfs || info.Base == kBaseDynamic)
        return std::make_unique<TRaidVolume>(manager, info.Name, info, address);
    return std::make_unique<TRaidDevice>(manager, info.Name, info, address);
}
