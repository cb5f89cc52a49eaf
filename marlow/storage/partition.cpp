/*
 * Makes a stretch of a device usable as a storage of its own. Reads are shifted by the partition's
 * start and passed to the device, as are opening, flushing and detaching. The constructor does the
 * identifying once: it copies the device's geometry, decides whether the partition belongs to a
 * set, and otherwise detects the file system and reads the label. That order matters, since
 * detection reads through the object being built. The device pointer may be null, and the calls
 * that need it then fail or do nothing.
 */
#include "marlow/storage/partition.h"

#include "marlow/storage/bits.h"
#include "marlow/storage/bus_manager.h"
#include "marlow/storage/byte_read.h"
#include "marlow/storage/fs_detect.h"
#include "marlow/storage/partition_types.h"
#include "marlow/storage/storage_with_partitions.h"
#include "marlow/storage/volume_labels.h"
#include "marlow/base/wide_text.h"

namespace {

constexpr size_t kBootSectorBuffer = 2048;
constexpr size_t kMbrEntryType = 4;
constexpr uint8_t kTypeDynamicDisk = 0x42;
constexpr uint8_t kTypeLinuxRaid = 0xFD;
// Rows of the LDM partitions in the table of GPT partition types.
constexpr int kGptRowLdmMetadata = 5;
constexpr int kGptRowLdmData = 6;

// The device's display name cut before " (" when that comes after its first character.
std::u16string ShortDeviceName(TStorageWithPartitions& device) {
    std::u16string name = device.StorageName();
    const size_t cut = name.find(u" (");
    if (cut != std::u16string::npos && cut > 0) name.resize(cut);
    return name;
}

// The set a partition is a part of: a dynamic disk's by its table entry, an
// md set's by the member's superblock, whatever type the table gives it.
TSetPart SetPartOf(TPartition& partition) {
    const TPartitionInformation& info = partition.Info;
    if (info.Kind == kPartMbr && info.MbrEntry[kMbrEntryType] == kTypeDynamicDisk) return TSetPart::DynamicDisk;
    if (info.Kind == kPartGpt && (GuidEqual(info.GptEntry, GptPartitionType(kGptRowLdmMetadata).Guid) ||
                                  GuidEqual(info.GptEntry, GptPartitionType(kGptRowLdmData).Guid)))
        return TSetPart::DynamicDisk;
    // md sets are looked for on the partitions of disks alone.
    const TStorageWithPartitions* device = partition.Device;
    const bool ofDisk = device && device->StorageKind != ssRaid && device->StorageKind != ssLdm;
    if (ofDisk && (info.Kind == kPartMbr || info.Kind == kPartGpt) && IsLinuxRaidVolume(partition))
        return TSetPart::LinuxRaid;
    return TSetPart::None;
}

}  // namespace

TPartition::TPartition(TStorageWithPartitions* device, const TPartitionInformation& info)
    : TVolume(device ? device->Owner : nullptr), BootSector(kBootSectorBuffer, 0), Info(info), Device(device) {
    if (device) {
        SectorSize = device->SectorSize;
        Progress = device->Progress;
        StorageKind = device->StorageKind;
    }
    SectorCount = info.Size;
    // Needs the sector size copied above: 2048 sectors of 512 bytes make 1048576 bytes.
    ByteSize = static_cast<uint64_t>(info.Size) * static_cast<uint64_t>(SectorSize);
    if (Info.Kind == kPartWholeDevice) Info.Type = Info.Type2;
    Info.Partition = this;
    PartitionType = Info.Type;
    StorageType = Info.Kind == kPartWholeVolume ? stFloppy : stPartition;
    if (device && device->StorageKind == ssRaid) {
        StorageType = stRaidVolume;
        if (Info.Kind != kPartUnallocated)
            Info.Label = ShortDeviceName(*device) + u" Volume " + Utf8ToWide(std::to_string(Info.Number));
    } else if (device && device->StorageKind == ssLdm) {
        StorageType = stDynamicDisk;
        if (Info.Kind != kPartUnallocated) Info.Label = ShortDeviceName(*device);
    }
    Hidden = Info.Hidden;
    // Runs once the geometry and the table's fields are in place, because the md check is handed
    // this object while it is still being built.
    if (Info.Kind != kPartUnallocated) SetPart = SetPartOf(*this);
    if (SetPart != TSetPart::None) {
        // What its first sectors hold is the set's first volume, or this
        // member's share of a volume: nothing is read from it as a volume.
        PartitionType = Info.Type = Info.Type2 = SetPart == TSetPart::DynamicDisk ? kTypeDynamicDisk : kTypeLinuxRaid;
        Hidden = true;
        return;
    }
    // Replaces the type from the table with the detected one; when the sector cannot be read, the
    // table's type stays and picks the label reader below.
    DetectType();
    if (Info.Kind != kPartUnallocated) {
        // exFAT shares NTFS's partition type and HFS+ has none of its own:
        // those two go by the detected kind.
        if (FileSystemKind == "exFAT") {
            VolumeLabel = ExfatReadVolumeLabel(*this);
        } else if (FileSystemKind == "HFS+" || FileSystemKind == "HFSX") {
            VolumeLabel = HfsPlusReadVolumeLabel(*this);
        } else if (FileSystemKind == "HFS") {
            VolumeLabel = HfsReadVolumeLabel(*this);
        } else if (IsNtfsPartitionType(Info.Type)) {
            VolumeLabel = NtfsReadVolumeLabel(*this);
        } else if (IsFatPartitionType(Info.Type)) {
            std::string label;
            GetFatLabel(*this, label);
            VolumeLabel = Utf8ToWide(label);
        } else if (IsLinuxPartitionType(Info.Type)) {
            VolumeLabel = Ext2ReadVolumeLabel(*this);
        }
        // A label passed in with the record, or built above from the device name, wins over the
        // one read from the volume.
        if (Info.Label.empty()) Info.Label = VolumeLabel;
    }
}

// The field runs from byte 56 to the entry's end (56 + 2 * 36 = 128), so a name of full length has
// no terminator and the count must stop the loop.
std::u16string GptEntryName(const uint8_t* entry) {
    // 36 UTF-16LE units from byte 56, ended by 0.
    constexpr size_t kName = 56, kUnits = 36;
    std::u16string name;
    for (size_t k = 0; k < kUnits; ++k) {
        const char16_t c = Le16(entry + kName + 2 * k);
        if (c == 0) break;
        name += c;
    }
    return name;
}

std::u16string TPartition::GptName() const { return Info.Kind == kPartGpt ? GptEntryName(Info.GptEntry) : std::u16string(); }

// Reader belongs to a base class, so without this it would outlive the partition's own fields.
TPartition::~TPartition() { Reader.reset(); }

// Here first counts sectors: sector 0 of a partition that starts at 2048 is the device's sector
// 2048.
bool TPartition::ReadRaw(void* buffer, int32_t count, int64_t first) {
    if (!Device) return false;
    // A window past what the device can address fails like any read outside it.
    if (first > INT64_MAX - Info.Start) return false;
    return ReadThrough(*Device, buffer, count, first + Info.Start);
}

bool TPartition::Open(bool read, bool write, bool exclusive) {
    return Device && Device->Open(read, write, exclusive);
}

void TPartition::Close(bool freeReader) {
    TStorage::Close(freeReader);
    // The device can serve other partitions too, so it is not asked to free its reader, whatever
    // freeReader says.
    if (Device) Device->Close(false);
}

void TPartition::Flush() {
    if (Device) Device->Flush();
}

TSourceIdentity TPartition::SourceIdentity() const { return Device ? Device->SourceIdentity() : TSourceIdentity{}; }

// Detaches the whole device, not just this partition: the device gives the answer, and the owner's
// OnRelease hears of it only when that answer is true.
bool TPartition::Detach(TStorage* storage) {
    if (storage == this) Unmounted = true;
    if (!Device) return false;
    const bool answer = Device->Detach(Device);
    if (answer && Device->Owner && Device->Owner->OnRelease) Device->Owner->OnRelease(Device);
    return answer;
}

// A type text takes precedence, with the label in brackets unless the short name is wanted.
// Otherwise label "Data" and volume "D:" give "Data (D:)", and when one is empty the other stands
// alone.
void TPartition::GetName(bool shortName, std::u16string& text) {
    if (!Info.TypeText.empty()) {
        text = Utf8ToWide(Info.TypeText);
        if (!shortName && !Info.Label.empty()) text += u" (" + Info.Label + u")";
        return;
    }
    std::string volume;
    if (Owner) Owner->GetVolumeName(this, volume);
    if (Info.Label.empty()) text = Utf8ToWide(volume);
    else if (volume.empty()) text = Info.Label;
    else text = Info.Label + u" (" + Utf8ToWide(volume) + u")";
}

bool TPartition::DetectType() {
    if (SectorCount <= 0 || SectorSize <= 0) return false;
    std::vector<uint8_t> sector(std::max<size_t>(static_cast<size_t>(SectorSize), 512), 0);
    if (!Open(true, false, false)) return false;
    const bool ok = ReadSectors(sector.data(), 1, 0);
    if (ok) {
        const uint8_t code = DetectFsCode(*this, sector.data());
        PartitionType = Info.Type = Info.Type2 = FsCodeToPartitionType(code);
        FileSystemKind = DetectFsKind(*this, code);
    }
    Close(false);
    return ok;
}

void TPartition::ReadVolumeSerial(TBootSectorInformation& information) {
    if (!Open(true, false, false)) return;
    // The buffer made by the constructor holds 2048 bytes, too few for a sector of 4096.
    if (BootSector.size() < static_cast<size_t>(SectorSize)) BootSector.assign(static_cast<size_t>(SectorSize), 0);
    const bool ok = ReadSectors(BootSector.data(), 1, 0);
    Close(false);
    if (!ok) return;
    size_t at = 0;
    // The serial's place depends on the layout: byte 39 for FAT12 and FAT16, 67 for FAT32, 72 for
    // NTFS.
    switch (Info.Type) {
        case 0x01: case 0x04: case 0x0E: case 0x11: case 0x14: case 0x16: case 0x1E: case 0x86: at = 39; break;
        case 0x07: at = 72; break;
        case 0x0B: case 0x0C: case 0x1B: case 0x1C: case 0x8B: case 0x8C: at = 67; break;
        default: break;
    }
    if (at == 0) {
        // All ones mark a type without a known place for the serial; a failed open or read returns
        // earlier and leaves the caller's words as they were.
        information.Words[0] = information.Words[1] = 0xFFFFFFFFu;
        return;
    }
    information.Words[0] = Le32(BootSector.data() + at);
    information.Words[1] = 0;
}
