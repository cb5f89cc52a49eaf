/*
 * Holds the fixed table that ties a file-system code and a deleted flag to the reader class that
 * serves them, and looks rows up in it. A caller gets a row and can build the reader through its
 * Create pointer.
 */
#include "marlow/devices/reader_table.h"

#include "marlow/fs/exfat/exfat_reader.h"
#include "marlow/fs/ext2/ext2_reader.h"
#include "marlow/fs/fat/fat_reader.h"
#include "marlow/fs/hfs/hfs_reader.h"
#include "marlow/fs/ntfs/ntfs_reader.h"
#include "marlow/fs/reiserfs/reiserfs_reader.h"

namespace {

// Each instantiation has the same signature, so different reader classes fit one function-pointer
// column.
template <typename Reader>
std::unique_ptr<FileSystem> Make(TStorage* storage) {
    return std::make_unique<Reader>(storage);
}

constexpr TReaderEntry kReaders[] = {
    {fsFat, false, "TFAT_Reader", Make<TFAT_Reader>},
    {fsFat, true, "TFAT_Garnock", Make<TFAT_Garnock>},
    {fsNtfs, false, "TNTFS_Reader", Make<TNTFS_Reader>},
    {fsNtfs, true, "TNTFS_Garnocker", Make<TNTFS_Garnocker>},
    {fsExt2, false, "TExt2_Reader", Make<TExt2_Reader>},
    {fsExt2, true, "TExt2_Garnock", Make<TExt2_Garnock>},
    {fsHfs, false, "THFS_Reader", Make<THFS_Reader>},
    {fsHfs, true, "THFS_Garnock", Make<THFS_Garnock>},
    {fsExFat, false, "TExFat_Reader", Make<TExFat_Reader>},
    {fsExFat, true, "TExFat_Garnocker", Make<TExFat_Garnocker>},
    {fsReiser, false, "TReiserFS_Reader", Make<TReiserFS_Reader>},
    {fsReiser, true, "TReiserFS_Garnock", Make<TReiserFS_Garnock>},
};

}  // namespace

const TReaderEntry* FindReaderEntry(int fsCode, bool deleted) {
    // Both fields must match; a missing deleted row would not fall back to the live one.
    for (const TReaderEntry& entry : kReaders)
        if (entry.FsCode == fsCode && entry.Deleted == deleted) return &entry;
    return nullptr;
}
