// The export tests' disk (export_disk.sh): ext4, FAT32 and NTFS volumes in a
// GPT disk, with what debugfs, mtools and ntfs-3g take out of them beside
// it; host trees read back for comparison; and an in-memory byte source
// that can stop short.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "marlow/devices/device_manager.h"
#include "marlow/devices/export_stream.h"
#include "marlow/fs/block_file_stream.h"

namespace exporttest {

enum Volume { kExt = 0, kFat = 1, kNtfs = 2 };

struct ExportDisk {
    std::filesystem::path dir;  // disk.img, ref/ext, ref/fat, ref/ntfs, ref/hello.txt_info
    std::filesystem::path disk;
    std::array<int64_t, 3> starts{};
};

// Built once per build tree; fails the test when a tool is missing or fails.
bool BuildExportDisk(ExportDisk& out);

// An NTFS volume cut short inside docs/big.bin (ntfs_cut_volume.sh), built
// once per build tree: cut.img, and ref_big.bin with what icat reads of the
// file on it. Answers the folder, or an empty path with the test failed.
std::filesystem::path BuildCutNtfs();

// A manager over the disk with the volume opened; the partition comes back.
struct OpenedVolume {
    std::unique_ptr<TDeviceManager> manager;
    TStorage* partition = nullptr;
};
// A manager over an image file that is one volume, the volume opened.
OpenedVolume OpenImageVolume(const std::filesystem::path& image);

// The NTFS volume of long_names_ntfs.sh, built once per build tree: nt.img,
// with names past what a Linux folder entry holds, and icat/ with what icat
// reads of each of its files and named streams. Answers the folder, or an
// empty path with the test failed.
std::filesystem::path BuildLongNamesNtfs();

// The NTFS volume of meeting_folders_ntfs.sh, built once per build tree:
// nt.img, whose root folders meet on the host under one name (two of 270
// bytes that share their first 255, two that differ by ':' and '?'), ids with
// each folder's MFT record by label, and icat/label with the bytes of the
// folder's in1.bin. Answers the folder, or an empty path with the test failed.
std::filesystem::path BuildMeetingFoldersNtfs();

// The NTFS volume of long_paths_ntfs.sh, built once per build tree: nt.img,
// whose names and folder paths pass what a file record's name holds and
// whose folders meet on the host; files ("address<TAB>path" of every file in
// use, as fls -p lists it) and icat/address. Answers the folder, or an empty
// path with the test failed.
std::filesystem::path BuildLongPathsNtfs();
// What icat reads of each file of such a fixture, by its fls path.
std::map<std::string, std::string> IcatByPath(const std::filesystem::path& fixture);

// The volume of many_files.sh, built once per build tree: 4,000 files of
// 1,000 bytes in "many", more than the writers take ahead of the walk.
// `source` gets the folder mke2fs was given for "many".
constexpr size_t kManyFiles = 4000;
OpenedVolume OpenManyFiles(std::filesystem::path& source);
// How many entries the host folder holds now (0 when it is not there).
size_t EntriesIn(const std::filesystem::path& folder);
// Mode 18 reads the volume as it stands, 19 with its deleted entries.
OpenedVolume OpenExportVolume(const ExportDisk& disk, Volume volume, uint8_t mode = 18);
// The root's entries, in the reader's order.
std::vector<TFileRecord> RootEntries(TDeviceManager& manager, TStorage* partition);
// The root's entries by UTF-8 name.
std::map<std::string, TFileRecord> RootRecords(TDeviceManager& manager, TStorage* partition);

// A host tree by "/"-separated relative path: "<dir>" for folders, else the
// bytes, and the modification time in seconds for files (folders 0).
struct HostEntry {
    std::string data;
    int64_t mtime = 0;
    bool operator==(const HostEntry&) const = default;
};
// For failure messages: the bytes (the first 40) and the time.
void PrintTo(const HostEntry& entry, std::ostream* os);
std::map<std::string, HostEntry> ReadHostTree(const std::filesystem::path& root);
// Every path below the root with its type, size, mode and bytes folded in:
// equal before and after means nothing there changed.
std::string HashTree(const std::filesystem::path& root);

// Bytes from memory; after `deliver` bytes every read gives nothing.
class MemoryData : public TBlockFileStreamStorage {
public:
    MemoryData(std::string data, int64_t deliver);

protected:
    int32_t OpenFileHandle(const TFileRecord& record, int32_t kind) override;
    uint32_t ReadRaw(int32_t handle, void* buffer, uint32_t count) override;
    int64_t SeekRaw(int32_t handle, int64_t offset, int origin) override;
    bool CloseHandle(int32_t handle) override;
    int64_t HandleSize(int32_t handle) override;

private:
    std::string data_;
    int64_t deliver_;
    int64_t position_ = 0;
};

// An export object whose records' data come from a table by name (a name
// missing from it does not open) and whose free space can be set.
class TableExport : public TExportFile {
public:
    struct Source {
        std::string data;
        int64_t deliver = -1;  // -1: all of it
    };
    TableExport(TExportError onError, TExportProgress onProgress, TDeviceManager& manager);
    std::map<std::u16string, Source> sources;
    uint64_t freeSpace = UINT64_MAX;
    int opened = 0;

protected:
    uint64_t FreeSpaceAt(int folderFd) override;
    std::unique_ptr<TBlockFileStreamStorage> OpenData(const TFileRecord& record) override;
};

// An export to a slow destination (a network share, a slow stick): every
// new file takes `slowMicros` longer to make, on the walk's thread and the
// writers' alike. The test may change it while the export runs. With
// `holdAfter` set, the files past that many wait until LetGo, so a test that
// acts while most files are still to come is not outrun by a busy machine.
class SlowTargetExport : public TExportFile {
public:
    using TExportFile::TExportFile;
    std::atomic<int> slowMicros{0};
    std::atomic<size_t> holdAfter{0};  // 0: none waits
    void LetGo();
    // The files begun so far, held ones included.
    size_t Made() const { return made_; }

protected:
    int32_t CreateTargetFile(const TFolderFd& folder, const std::string& name, int& fd,
                             std::string& created) override;

private:
    std::atomic<size_t> made_{0};
    std::mutex lock_;
    std::condition_variable goes_;
    bool letGo_ = false;
};

// A file record of the given name and size, times set to 2003-04-05.
TFileRecord MemoryRecord(const std::u16string& name, uint64_t size, uint32_t attributes = 0);

}  // namespace exporttest
