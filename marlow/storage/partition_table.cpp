// Reading a device's partition table: MBR with its chain of extended boot
// records, the GUID partition table (primary and backup), or one volume over
// the whole device; then the lost-volume search and the free areas.
#include <algorithm>
#include <cstring>
#include <vector>

#include "marlow/storage/byte_read.h"
#include "marlow/storage/bits.h"
#include "marlow/storage/fs_detect.h"
#include "marlow/base/log.h"
#include "marlow/storage/storage_with_partitions.h"
#include "marlow/storage/volume_labels.h"
#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"

namespace {

// MBR and EBR layout.
constexpr size_t kMbrEntryOffsets[4] = {446, 462, 478, 494};
constexpr size_t kMbrSignature = 510;
constexpr size_t kEntryType = 4;
constexpr size_t kEntryStart = 8;
constexpr size_t kEntryCount = 12;
constexpr size_t kMbrEntrySize = 16;
constexpr uint8_t kTypeGptProtective = 0xEE;
// The EBR walk reads at most the MBR and this many more tables: a chain that
// loops back ends here.
constexpr int kMaxPartitionTables = 32;

// GPT header and entries.
constexpr char kGptSignature[] = "EFI PART";
// Offset of the header field that holds the size of one entry in bytes. ReadGpt multiplies it by
// the entry count to size the array.
constexpr size_t kGptEntriesPerHeaderSize = 84;
constexpr size_t kGptEntryCountField = 80;
// The limits do not clamp alike: a size or count below its minimum is raised to it, while one
// above its maximum is distrusted and also becomes the minimum, so a count of 5000 gives 128, not
// 4048.
constexpr uint32_t kGptMinEntrySize = 128;
constexpr uint32_t kGptMaxEntrySize = 512;
constexpr uint32_t kGptMinEntryCount = 128;
constexpr uint32_t kGptMaxEntryCount = 4048;
constexpr size_t kGptTypeGuid = 0;
constexpr size_t kGptUniqueGuid = 16;
constexpr size_t kGptFirst = 32;
constexpr size_t kGptLast = 40;
// Row numbers in the GPT type table of partition_types.cpp. Inserting or moving a row there before
// these two changes which entries are hidden or lose their label here.
constexpr int kGptRowReserved = 3;
constexpr int kGptRowBasicData = 4;

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool AllZero(const uint8_t* p, size_t n) { return BufferIsFilledWith(p, n, 0); }

// Strips plain spaces only, and gives an empty string for blank text. An unnamed GPT entry relies
// on it, since its label is built as name, space, bracket.
std::u16string TrimW(std::u16string text) {
    const size_t b = text.find_first_not_of(u' ');
    if (b == std::u16string::npos) return {};
    return text.substr(b, text.find_last_not_of(u' ') - b + 1);
}

}  // namespace

// Decides who owns the sectors before listing anything: a RAID member's set, a single volume over
// the whole device, or the partition tables. False means the geometry is unusable; a device with
// no partitions still returns true.
bool TStorageWithPartitions::ReadPartitionTable() {
    LogTextW(u"Enumerating volumes: " + StorageName());
    // The 512-byte minimum keeps the fixed offsets used below, up to the signature at 510, inside
    // a one-sector buffer.
    if (SectorSize < 512 || SectorCount <= 0) return false;
    const bool member = IsLinuxRaidVolume(*this);
    const size_t sectorBytes = static_cast<size_t>(SectorSize);
    std::vector<uint8_t> sector0(std::max<size_t>(2048, sectorBytes), 0);
    // The result is not checked. The buffer starts zeroed, so if a failed read leaves it
    // untouched, the all-zero test below counts the MBR as missing.
    ReadSectors(sector0.data(), 1, 0);
    // A boot flag other than 0x00 or 0x80 in either of the first two entries means the bytes there
    // are not a partition table. A blank sector passes both flag tests, hence the separate check
    // for zeros.
    const bool missing = (sector0[446] != 0x00 && sector0[446] != 0x80) ||
                         (sector0[462] != 0x00 && sector0[462] != 0x80) || AllZero(sector0.data(), sectorBytes);

    std::vector<uint8_t> probe(sectorBytes, 0);
    // Eight bytes are compared, the signature without its terminating zero. The count test keeps
    // sector 1 from being read on a device of one sector.
    const bool primaryGpt = SectorCount > 1 && ReadSectors(probe.data(), 1, 1) &&
                            std::memcmp(probe.data(), kGptSignature, 8) == 0;
    const bool backupGpt = ReadSectors(probe.data(), 1, SectorCount - 1) &&
                           std::memcmp(probe.data(), kGptSignature, 8) == 0;
    const bool gpt = primaryGpt || backupGpt;

    // Every sector before a Linux md member's superblock belongs to its set:
    // a table, a volume or a lost volume found there is the set's, read
    // through the set, never a partition of the member. A partition at a
    // 64 KiB boundary that runs to the disk's end puts its own superblock
    // where the whole disk's would lie: the disk's table, holding the
    // partition that ends there, says it is the partition's.
    if (member) {
        // The tables are read once on trial, only to learn whether a partition ends at the
        // superblock. This count lets the resize below drop what the trial appended.
        const size_t before = Partitions.size();
        listOnly_ = true;
        ReadTables(primaryGpt, backupGpt);
        listOnly_ = false;
        // Must be asked while the trial entries are still in the list, so before the resize.
        const bool partitions = PartitionEndingAtRaidSuperblock() != nullptr;
        Partitions.resize(before);
        // With no such partition the whole disk is the member, and neither its tables nor lost
        // volumes are listed. Otherwise the tables are read again below, this time to stay and
        // with dropped entries logged.
        if (!partitions) {
            AddUnallocatedAreas();
            return true;
        }
    }
    if (!member && !gpt && (RemovableMedia || IsFileDevice || missing)) {
        ReadSectors(sector0.data(), 1, 0);
        const uint8_t t = FsCodeToPartitionType(DetectFsCode(*this, sector0.data()));
        bool allEmpty = false;
        // A boot sector can end in the same 0x55AA signature as an MBR. NTFS (0x07) and Ext (0x83)
        // are accepted on detection alone; another type, such as FAT 32 (0x0B), counts only if the
        // sector does not also pass as a valid MBR.
        if (t != 0 && (t == 0x07 || t == 0x83 || !IsValidMbr(sector0.data(), allEmpty))) {
            AddWholeDeviceVolume(t);
            return true;
        }
    }
    // The order matters: the lost-volume search keeps away from volumes the tables list, and the
    // free areas are what remains after both steps.
    ReadTables(primaryGpt, backupGpt);
    SearchLostPartitions();
    AddUnallocatedAreas();
    return true;
}

// The MBR is walked even when a GPT exists. Its protective entry is skipped there, and other
// entries go through AddOrMergePartition like the GPT ones. Each call starts a fresh walk, so
// numbering restarts.
void TStorageWithPartitions::ReadTables(bool primaryGpt, bool backupGpt) {
    if (primaryGpt || backupGpt) ReadGpt(primaryGpt, backupGpt);
    MbrWalk walk;
    ReadMbrChain(0, walk);
}

void TStorageWithPartitions::AddWholeDeviceVolume(uint8_t type) {
    LogEvent(kLogIo, 0, 0, kLogDebug, "Removeable disk without MBR: " + WideToUtf8(StorageName()));
    if (IsFileDevice) StorageType = stEmptyHardDriveForPartition;
    TPartitionInformation info;
    info.Kind = IsDevicePath ? kPartWholeDevicePath : kPartWholeDevice;
    info.Start = 0;
    info.Size = SectorCount;
    info.Type = info.Type2 = type;
    if (IsDevicePath && DriveLetter() != 0) {
        info.TypeText = WideToUtf8(std::u16string(1, DriveLetter())) + ":";
        info.VolumePath = info.TypeText;
    }
    AddPartition(info);
}

// Reads one table and recurses into each extended entry, with the walk carrying the table count,
// the numbering and the base of the extended partition through all levels. Returns whether the
// table had a non-empty entry, even if that entry was then dropped.
bool TStorageWithPartitions::ReadMbrChain(int64_t s, MbrWalk& walk) {
    // Counted before the read, so tables that fail to read or have a bad signature also use up the
    // limit that ends a looping chain.
    ++walk.tablesRead;
    std::vector<uint8_t> table(static_cast<size_t>(SectorSize), 0);
    if (!ReadSectors(table.data(), 1, s)) {
        LogEvent(kLogIo, kErrRead, StorageLastError(*this), kLogError,
                 FormatStr("Disk: %d  Sector: %lld  Size: %d bytes", Address[0], static_cast<long long>(s), 512));
        return false;
    }
    const uint16_t signature = Le16(table.data() + kMbrSignature);
    if (signature != 0xAA55) {
        LogEvent(kLogIo, kErrWrongBlockSignature, 0, kLogDebug,
                 FormatStr("Sector %lld: signature 0x%04X", static_cast<long long>(s), signature));
        return false;
    }
    // Kept in a constant because the recursion below raises tablesRead while this table's
    // remaining entries are still to be handled.
    const bool firstTable = walk.tablesRead == 1;
    bool any = false;
    for (size_t offset : kMbrEntryOffsets) {
        const uint8_t* e = table.data() + offset;
        const uint32_t count = Le32(e + kEntryCount);
        // The sector count alone marks a slot as empty, whatever its type byte says. Such a slot
        // takes no number.
        if (count == 0) continue;
        any = true;
        const uint8_t type = e[kEntryType];
        const int64_t start = Le32(e + kEntryStart);
        if (IsExtended(type)) {
            // An extended partition in the MBR uses up a number, but the links between later
            // tables do not. A primary followed by an extended partition get 1 and 2, and the
            // first logical partition gets 3.
            if (firstTable) ++walk.number;
            if (walk.tablesRead > kMaxPartitionTables) {
                LogEvent(kLogPTable, kErrTooManyPartitions, 0, kLogError,
                         FormatStr("Link at sector %lld not followed", static_cast<long long>(s)));
                continue;
            }
            // Links count from the start of the extended partition, not from the table holding
            // them. With the extended partition at 2048, a link of 1000 in its first table leads
            // to 3048, and a link of 5000 found there leads to 7048, not 8048.
            int64_t next = s + start;
            if (walk.tablesRead == 2) walk.extendedBase = s;
            else if (walk.tablesRead > 2) next = walk.extendedBase + start;
            ReadMbrChain(next, walk);
            continue;
        }
        TPartitionInformation info;
        info.Kind = kPartMbr;
        // Unlike a link, a partition's start counts from the table that lists it: 63 in a table at
        // sector 3048 means sector 3111.
        info.Start = s + start;
        info.Size = count;
        info.Type = info.Type2 = type;
        std::memcpy(info.MbrEntry, e, kMbrEntrySize);
        // The stored copy of the entry gets its start rewritten from table-relative to absolute,
        // so it can be read without knowing which table it came from. The field has 32 bits;
        // info.Start keeps the full value.
        const uint32_t absolute = static_cast<uint32_t>(info.Start);
        std::memcpy(info.MbrEntry + kEntryStart, &absolute, 4);
        // Numbered before the two checks below, so a protective entry or one past the end of the
        // disk still takes its number and later partitions keep theirs.
        info.Number = ++walk.number;
        if (type == kTypeGptProtective) continue;
        if (info.Start >= SectorCount) {
            // A table read only to place a superblock may be a set's, seen on a member.
            if (!listOnly_)
                LogEvent(kLogPTable, 0, 0, kLogError,
                         FormatStr("Partition at sector %lld starts past the end of the disk, dropped",
                                   static_cast<long long>(info.Start)));
            continue;
        }
        AddOrMergePartition(info);
    }
    return any;
}

// Reads each header copy that was found, primary first, and feeds both entry arrays to
// ReadGptEntries. Entries seen in both copies meet in AddOrMergePartition.
void TStorageWithPartitions::ReadGpt(bool primary, bool backup) {
    const size_t sectorBytes = static_cast<size_t>(SectorSize);
    std::vector<uint8_t> header(sectorBytes, 0);
    for (int pass = 0; pass < 2; ++pass) {
        const bool isPrimary = pass == 0;
        if (isPrimary ? !primary : !backup) continue;
        const int64_t headerSector = isPrimary ? 1 : SectorCount - 1;
        if (!ReadSectors(header.data(), 1, headerSector)) continue;
        const uint8_t* h = header.data();
        const std::pair<const char*, size_t> fields[] = {
            {"FirstGPTHeader.HeaderSize", 12}, {"FirstGPTHeader.MyLBA", 24},
            {"FirstGPTHeader.AlternateLBA", 32}, {"FirstGPTHeader.FirstUsableLBA", 40},
            {"FirstGPTHeader.LastUsableLBA", 48}, {"FirstGPTHeader.PartitionEntryLBA", 72},
            {"FirstGPTHeader.NumberOfPartitionEntries", kGptEntryCountField},
            {"FirstGPTHeader.SizeOfPartitionEntry", kGptEntriesPerHeaderSize}};
        // For the log only, and just the low 32 bits of the 64-bit sector fields. Of these values
        // the code below uses only the entry size and count.
        for (const auto& [name, at] : fields) LogTextInt(static_cast<int32_t>(Le32(h + at)), name);
        uint32_t entrySize = Le32(h + kGptEntriesPerHeaderSize);
        if (entrySize < kGptMinEntrySize) entrySize = kGptMinEntrySize;
        // A size of 256 is kept, while 260 (not a multiple of 8) and 1024 (too large) both become
        // 128.
        if (entrySize % 8 != 0 || entrySize > kGptMaxEntrySize) entrySize = kGptMinEntrySize;
        LogTextInt(entrySize, "PartitionEntry_Size ");
        uint32_t entryCount = Le32(h + kGptEntryCountField);
        if (entryCount < kGptMinEntryCount) entryCount = kGptMinEntryCount;
        if (entryCount > kGptMaxEntryCount) entryCount = kGptMinEntryCount;
        LogTextInt(entryCount, "PartitionEntry_Count ");

        // Both factors are capped above, so the array stays within 2 MiB.
        std::vector<uint8_t> entries(static_cast<size_t>(entrySize) * entryCount, 0);
        int64_t sectors = static_cast<int64_t>(entries.size() / sectorBytes);
        // The array is taken from its usual place beside the header: from sector 2, or ending just
        // before the backup header. 128 entries of 128 bytes fill 32 sectors of 512 bytes, so the
        // backup array starts at SectorCount - 33.
        int64_t first = isPrimary ? 2 : SectorCount - 1 - sectors;
        // Happens when the device is too small for the backup array. With 20 sectors and an array
        // of 32, first is -13, so 14 sectors are cut and 18 are read from sector 1, stopping short
        // of the header at 19.
        if (first < 1) {
            sectors -= 1 - first;
            first = 1;
        }
        // A truncated device keeps the entries it still holds.
        sectors = std::min(sectors, SectorCount - first);
        // One bad sector can fail the whole read, so the array is then fetched sector by sector.
        // Slots left as zeros are skipped by ReadGptEntries.
        if (sectors > 0 && !ReadSectors(entries.data(), static_cast<int32_t>(sectors), first)) {
            for (int64_t i = 0; i < sectors; ++i)
                ReadSectors(entries.data() + static_cast<size_t>(i) * sectorBytes, 1, first + i);
        }
        ReadGptEntries(entries, entrySize, entryCount);
    }
}

// Turns the used slots into partitions and returns how many AddOrMergePartition reported as added.
// That running count is also each partition's number, starting at 0.
int TStorageWithPartitions::ReadGptEntries(const std::vector<uint8_t>& entries, uint32_t entrySize, uint32_t count) {
    int added = 0;
    std::vector<uint8_t> sector(static_cast<size_t>(SectorSize), 0);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = static_cast<size_t>(i) * entrySize;
        if (at + entrySize > entries.size()) break;
        const uint8_t* e = entries.data() + at;
        if (AllZero(e + kGptTypeGuid, 16) || AllZero(e + kGptUniqueGuid, 16)) continue;
        const uint64_t firstLba = Le64(e + kGptFirst);
        const uint64_t lastLba = Le64(e + kGptLast);
        if (firstLba == 0 || lastLba == 0) continue;
        const std::u16string name = GptEntryName(e);
        const std::string guid = GuidToText(e + kGptTypeGuid);
        // The unsigned comparison also drops starts above the signed 64-bit range, so the cast to
        // info.Start below cannot go negative. An entry that starts on the disk but ends past it
        // is kept.
        if (lastLba < firstLba || firstLba >= static_cast<uint64_t>(SectorCount)) {
            if (!listOnly_)
                LogEvent(kLogPTable, 0, 0, kLogError,
                         FormatStr("GPT entry %u (%llu..%llu) lies outside the disk, dropped", i,
                                   static_cast<unsigned long long>(firstLba), static_cast<unsigned long long>(lastLba)));
            continue;
        }
        TPartitionInformation info;
        info.Kind = kPartGpt;
        info.Start = static_cast<int64_t>(firstLba);
        // lastLba >= firstLba and firstLba < SectorCount; the size fits when
        // capped at 2^63 - 1 sectors.
        const uint64_t size = lastLba - firstLba + 1;
        info.Size = size == 0 || size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
        info.Label = name + u"{" + Utf8ToWide(guid) + u"}";
        info.Number = added;
        std::memcpy(info.GptEntry, e, std::min<size_t>(entrySize, sizeof info.GptEntry));
        const bool reserved = GuidEqual(e + kGptTypeGuid, GptPartitionType(kGptRowReserved).Guid);
        if (reserved) info.Hidden = true;
        bool detected = false;
        if (ReadSectors(sector.data(), 1, info.Start)) {
            info.Type = info.Type2 = FsCodeToPartitionType(DetectFsCodeInWindow(*this, info.Start, info.Size, sector.data()));
            detected = info.Type != 0;
        }
        // This type GUID says nothing about the file system, so once one is detected the generic
        // label is dropped. Reserved partitions keep the name and GUID label set above.
        if (GuidEqual(e + kGptTypeGuid, GptPartitionType(kGptRowBasicData).Guid) && detected) {
            info.Label.clear();
        } else if (!reserved) {
            // The loop runs on after a match, so where two rows share a GUID the later one sets
            // the label: 6A898CC3 ends as the Solaris /usr partition, not the Mac OS X ZFS one.
            for (int row = 0; row < kGptTypeCount; ++row) {
                const TGPT_Part_Def& def = GptPartitionType(row);
                if (!GuidEqual(e + kGptTypeGuid, def.Guid)) continue;
                info.Label = TrimW(name + u" (" + Utf8ToWide(def.Os) + u" " + Utf8ToWide(def.Name) + u")");
                // What was detected on the disk outranks the type the GUID implies.
                if (def.TypeByte != 0 && !detected) info.Type = info.Type2 = def.TypeByte;
            }
        }
        if (AddOrMergePartition(info)) ++added;
        LogFormat("Partition %u  %s. Start: %llu  Size %llu. Name %s", i, guid.c_str(),
                  static_cast<unsigned long long>(firstLba), static_cast<unsigned long long>(lastLba - firstLba),
                  WideToUtf8(name).c_str());
    }
    return added;
}
