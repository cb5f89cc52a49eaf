#include "marlow/devices/reader_table.h"

#include "marlow/fs/exfat/exfat_reader.h"
#include "marlow/fs/ext2/ext2_reader.h"
#include "marlow/fs/fat/fat_reader.h"
#include "marlow/fs/ntfs/ntfs_reader.h"

namespace {

template <typename Reader>
std::unique_ptr<FileSystem> Make(TStorage* storage) {
    return std::make_unique<Reader>(storage);
}

constexpr TReaderEntry kReaders[] = {
    {kFsFat, false, "TFAT_Reader", Make<TFAT_Reader>},
    {kFsFat, true, "TFAT_Garnock", Make<TFAT_Garnock>},
    {kFsNtfs, false, "TNTFS_Reader", Make<TNTFS_Reader>},
    {kFsNtfs, true, "TNTFS_Garnocker", Make<TNTFS_Garnocker>},
    {kFsExt2, false, "TExt2_Reader", Make<TExt2_Reader>},
    {kFsExt2, true, "TExt2_Garnock", Make<TExt2_Garnock>},
    {kFsHfs, false, "THFS_Reader", nullptr},
    {kFsHfs, true, "THFS_Garnock", nullptr},
    {kFsExFat, false, "TExFat_Reader", Make<TExFat_Reader>},
    {kFsExFat, true, "TExFat_Garnocker", Make<TExFat_Garnocker>},
    {kFsReiserFs, false, "TReiserFS_Reader", nullptr},
    {kFsReiserFs, true, "TReiserFS_Garnock", nullptr},
};

}  // namespace

const TReaderEntry* FindReaderEntry(int fsCode, bool deleted) {
    for (const TReaderEntry& entry : kReaders)
        if (entry.FsCode == fsCode && entry.Deleted == deleted) return &entry;
    return nullptr;
}
