/*
 * Maps a user's mode number or a partition type byte to a file-system code and a live-or-deleted
 * flag. ReaderForMode looks fixed modes up in a table and sends modes 18 and 19 through
 * CodeByType; AutomaticReader uses the type alone. The pair that comes out is the key of a row in
 * the reader table.
 */
#include "marlow/devices/reader_modes.h"

#include "marlow/base/file_record.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/partition_types.h"

namespace {

struct TModeRow {
    int Mode;
    int FsCode;
    bool Deleted;
};

constexpr TModeRow kModes[] = {
    {0, fsFat, false},   {1, fsFat, true},       {3, fsNtfs, false},   {4, fsNtfs, true},
    {6, fsExt2, false},  {7, fsExt2, true},      {10, fsHfs, false},   {11, fsHfs, true},
    {12, fsExFat, false}, {13, fsExFat, true},   {14, fsReiser, false}, {15, fsReiser, true},
};

constexpr int kModeByTypeLive = 18;
constexpr int kModeByTypeDeleted = 19;
constexpr uint8_t kFsCodeMask = 0x7F;

// Modes 18 and 19: the FAT family, Ext, HFS, exFAT and ReiserFS by code,
// everything else (BitLocker's code 13 too) as NTFS.
int CodeByType(uint8_t partitionType) {
    const int code = PartitionTypeToFsCode(partitionType) & kFsCodeMask;
    // The range test takes in every code from fsFat to fsFat32, so the FAT variants share one
    // reader code.
    if (code >= fsFat && code <= fsFat32) return fsFat;
    if (code == fsExt2 || code == fsHfs || code == fsExFat || code == fsReiser) return code;
    return fsNtfs;
}

}  // namespace

bool ReaderForMode(int mode, uint8_t partitionType, TReaderChoice& choice) {
    if (mode == kModeByTypeLive || mode == kModeByTypeDeleted) {
        choice = {CodeByType(partitionType), mode == kModeByTypeDeleted};
        return true;
    }
    for (const TModeRow& row : kModes) {
        if (row.Mode != mode) continue;
        choice = {row.FsCode, row.Deleted};
        return true;
    }
    // The caller's choice is left untouched here, for example for mode 2, which has no row.
    return false;
}

TReaderChoice AutomaticReader(uint8_t partitionType) {
    const int code = PartitionTypeToFsCode(partitionType) & kFsCodeMask;
    if ((code >= fsFat && code <= fsFat32) || code == fsBitLocker) return {fsFat, false};
    if (code == fsNtfs || code == fsExt2 || code == fsHfs || code == fsExFat || code == fsReiser) return {code, false};
    // Unlike CodeByType, an unmatched code gives FsCode 0 here instead of falling back to NTFS.
    return {};
}

bool IsBitLockerVolume(TStorage& storage) {
    return dynamic_cast<TPartition*>(&storage) != nullptr && IsBitLockerPartitionType(storage.PartitionType);
}

bool IsDeletedFatItem(uint8_t partitionType, uint32_t attributes) {
    return IsFatPartitionType(partitionType) && (attributes & kAttrDeleted) != 0;
}
