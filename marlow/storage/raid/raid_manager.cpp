/*
 * Finds RAID sets on the disks and partitions of another bus manager and presents each as a device
 * of its own. Rescan drives the work: Detect gathers descriptions into Infos, names them and adds
 * one device per description, then EndRescan hides entries on the underlying disks that the arrays
 * make redundant. Devices refer to storages owned elsewhere through their members, so the order of
 * teardown matters.
 */
#include "marlow/storage/raid/raid_manager.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "marlow/storage/bits.h"
#include "marlow/storage/hard_drive.h"
#include "marlow/base/log.h"
#include "marlow/storage/partition_types.h"
#include "marlow/storage/storage_with_partitions.h"
#include "marlow/storage/volume_labels.h"
#include "marlow/base/wide_text.h"

namespace {

// A blank is written only once a later character follows it, so runs shrink to one space and
// blanks at either end vanish: "  a \t b " becomes "a b".
std::u16string TidyName(const std::u16string& name) {
    std::u16string out;
    bool blank = false;
    for (char16_t c : name) {
        if (c == u' ' || c == u'\t') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out.push_back(u' ');
        blank = false;
        out.push_back(c);
    }
    return out;
}

// The row of GPT's Linux RAID type in the table of partition types.
constexpr int kGptRowLinuxRaid = 11;
constexpr uint8_t kMbrLinuxRaid = 0xFD;
constexpr size_t kMbrEntryType = 4;

// The disk's table says the partition is a RAID member: the type it gives
// is kept in the entry, whatever the partition's own sectors were found to hold.
bool TableSaysRaid(const TPartitionInformation& info) {
    if (info.Kind == kPartMbr) return info.MbrEntry[kMbrEntryType] == kMbrLinuxRaid;
    return info.Kind == kPartGpt && GuidEqual(info.GptEntry, GptPartitionType(kGptRowLinuxRaid).Guid);
}

// Opens and closes the storage around the single read. The buffer has at least one byte even for a
// zero sector size, and on failure its content means nothing, so callers must check the result.
bool ReadFirstSector(TStorage& storage, std::vector<uint8_t>& sector) {
    sector.assign(static_cast<size_t>(std::max(storage.SectorSize, 1)), 0);
    if (!storage.Open(true, false, false)) return false;
    const bool read = storage.ReadSectors(sector.data(), 1, 0);
    storage.Close(false);
    return read;
}

}  // namespace

TRaidManager::TRaidManager(TBusManager* hddManager) : HddManager(hddManager) { Title = "Raid Manager"; }

TRaidManager::~TRaidManager() {
    // Devices read through the descriptions' members: they go first.
    ClearDevices();
    ClearRaidInfos();
}

void TRaidManager::ClearRaidInfos() {
    for (TRaidInfo& info : Infos) info.Members.clear();
    Infos.clear();
}

// An index out of range gives nullptr, and a record's device may be null too, so callers test the
// result.
TDevice* TRaidManager::Device(int32_t index) {
    return index >= 0 && index < RecordCount() ? Devices[static_cast<size_t>(index)].Device : nullptr;
}

void TRaidManager::GetVolumeName(TPartition* partition, std::string& text) {
    text.clear();
    if (partition && partition->Info.Kind != kPartUnallocated) text = "raid";
}

bool TRaidManager::Rescan() {
    BeginRescan();
    const bool found = Detect();
    EndRescan();
    return found;
}

// The address carries the index into Infos and the number of members present, which ties the
// device back to its description.
void TRaidManager::AddInfoDevice(size_t i, bool asVolume) {
    const TRaidInfo& info = Infos[i];
    TDeviceRecord record;
    record.Address[1] = static_cast<int32_t>(i);
    record.Address[2] = CountPresentMembers(info);
    record.Name = info.Name.substr(0, 260);
    record.Rescannable = true;
    std::unique_ptr<TRaidDevice> device =
        asVolume ? std::make_unique<TRaidVolume>(this, info.Name, info, record.Address)
                 : CreateRaidDevice(this, record.Address, info);
    // A set with no member present is still listed but hidden, as there is nothing to read it
    // from.
    device->SetHidden(record.Address[2] == 0);
    // The record holds a plain pointer, so ownership is given up here, just before the record is
    // added.
    record.Device = device.release();
    AddDevice(record);
}

// Tries each disk as a whole first and its partitions only if that finds nothing. Without a disk
// manager it returns before touching the earlier descriptions.
bool TRaidManager::Detect() {
    if (!HddManager) return false;
    ShowMessage(u"Detecting Raid Arrays ...");
    ClearRaidInfos();
    for (int32_t d = 0, n = HddManager->Count(); d < n; ++d) {
        TDevice* device = HddManager->Device(d);
        if (!device || device->StorageType == stFloppy) continue;
        // A superblock that a partition of the disk's own table ends at is
        // that partition's: the disk is no member itself.
        auto* disk = dynamic_cast<TStorageWithPartitions*>(device);
        const TPartitionInformation* holder = disk ? disk->PartitionEndingAtRaidSuperblock() : nullptr;
        // The partition counts as holder only if a valid Linux superblock really is there;
        // otherwise the disk itself is tried as a member.
        if (holder && !IsLinuxRaidVolume(*device)) holder = nullptr;
        // With a holder the whole-disk test is skipped, and the superblock is picked up below
        // through the partition. A disk that is itself a member has no partitions examined, since
        // what looks like its table may belong to the array.
        if (!holder && ReadTailAndDetect(*device, Infos)) continue;
        for (int32_t p = 0, m = device->PartitionCount(); p < m; ++p) {
            TPartition* part = device->Partition(p);
            if (!part) continue;
            const uint8_t t = part->PartitionType;
            // The holder comes from the disk's table, so it is matched to a partition object by
            // start and size.
            const bool holds = holder && part->Info.Start == holder->Start && part->Info.Size == holder->Size;
            // An md member is known by its superblock, whatever type the table gives it.
            const bool member = part->SetPart == TSetPart::LinuxRaid;
            // Any one sign is enough to read the tail. Other partitions are tested for a VMFS
            // extent unless their type already names BitLocker, FAT or NTFS.
            if (IsLinuxPartitionType(t) || TableSaysRaid(part->Info) || holds || member)
                ReadTailAndDetect(*part, Infos);
            else if (!IsBitLockerPartitionType(t) && !IsFatPartitionType(t) && !IsNtfsPartitionType(t))
                DetectVmfsExtent(*part, Infos);
        }
    }
    // Names must be final before the devices are made, because each record copies its name from
    // the description.
    NameArrays();
    for (size_t i = 0; i < Infos.size(); ++i) AddInfoDevice(i, false);
    return RecordCount() > 0;
}

// Only arrays left without a name use up a number: "", "Data", "" become "Raid Array 1", "Data",
// "Raid Array 2". A name made of blanks counts as empty.
void TRaidManager::NameArrays() {
    int unnamed = 0;
    for (TRaidInfo& info : Infos) {
        info.Name = TidyName(info.Name);
        if (info.Name.empty()) info.Name = Utf8ToWide("Raid Array " + std::to_string(++unnamed));
    }
}

void TRaidManager::EndRescan() {
    TBusManager::EndRescan();
    for (int32_t d = 0; d < Count(); ++d) {
        auto* device = dynamic_cast<TRaidDevice*>(Device(d));
        if (!device) continue;
        for (const TRaidMember& m : device->Info.Members) {
            // The cast gives null for an empty slot or a member that is not a whole drive, such as
            // a partition, and those are left alone.
            auto* disk = dynamic_cast<THardDrive*>(m.Storage);
            if (!disk) continue;
            for (TPartitionInformation& p : disk->Partitions)
                if (p.Kind == kPartUnallocated && p.Partition) p.Partition->Hidden = true;
        }
    }
    // Runs last, as it compares the partitions of the finished arrays with those on the disks.
    if (HddManager) HideMirroredPartitions(*this, *HddManager);
}

// Hides a partition in the second manager when one in the first has the same byte size, sector
// size and first sector, as happens when a mirror's member shows the same partition as the array.
void HideMirroredPartitions(TBusManager& arrays, TBusManager& other) {
    std::vector<uint8_t> a;
    std::vector<uint8_t> b;
    for (int32_t d = 0; d < arrays.Count(); ++d) {
        TDevice* device = arrays.Device(d);
        if (!device) continue;
        for (int32_t p = 0; p < device->PartitionCount(); ++p) {
            TPartition* part = device->Partition(p);
            if (!part) continue;
            for (int32_t e = 0; e < other.Count(); ++e) {
                TDevice* disk = other.Device(e);
                if (!disk) continue;
                for (int32_t q = 0; q < disk->PartitionCount(); ++q) {
                    TPartition* peer = disk->Partition(q);
                    // The cheap comparisons come first, so sectors are read only for partitions of
                    // matching size. Peers already hidden are skipped, which also means the
                    // assignment below can never show one again.
                    if (!peer || peer->Hidden || peer->ByteSize != part->ByteSize ||
                        peer->SectorSize != part->SectorSize)
                        continue;
                    // If either read fails, the peer stays visible.
                    if (ReadFirstSector(*part, a) && ReadFirstSector(*peer, b)) peer->Hidden = a == b;
                }
            }
        }
    }
}
