// Ext volumes made by e2fsprogs for the reader's tests, a storage over an
// image file (with ranges that fail to read), and walks over a mounted reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "marlow/fs/ext2/ext2_reader.h"
#include "marlow/storage/hdd_manager.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/storage.h"

namespace ext2test {

// Reads an image file with pread; sectors in `Failing` do not read.
class FileStorage : public TStorage {
public:
    explicit FileStorage(const std::filesystem::path& image);
    ~FileStorage() override;
    bool ReadRaw(void* buffer, int32_t count, int64_t first) override;
    bool Open(bool, bool, bool) override { return fd_ >= 0; }
    void GetName(bool, std::u16string& text) override { text = u"image"; }

    std::set<int64_t> Failing;
    int64_t RawReads = 0;

private:
    int fd_ = -1;
};

// The source tree most tests use: nested folders, long and non-ASCII names,
// symbolic links kept in the inode and in a block, a FIFO, hard links, empty
// and sparse files (one starting with a hole), files through the indirect
// blocks. `manyFiles` adds a folder of 5,000 files.
void MakeSourceTree(const std::filesystem::path& root, bool manyFiles);

// mke2fs -t TYPE [options] -d SRC IMAGE SIZE; fails the test when it does not
// work or e2fsck -fn finds damage.
bool MakeVolume(const std::filesystem::path& image, const std::string& type, const std::string& options,
                const std::filesystem::path& src, const std::string& size);

std::unique_ptr<TExt2> Mount(TStorage& storage, bool deletedMode);

// A disk image of `size` (truncate) whose one partition, of sfdisk `type`,
// starts at 1 MiB and holds the volume image; false when a tool failed.
bool MakeOnePartitionDisk(const std::filesystem::path& disk, const std::string& size, const std::string& type,
                          const std::filesystem::path& volume);
// The partition starting at sector `start` of the disk the manager opens by
// path; null when the disk or the partition is not found.
TPartition* PartitionAt(THddManager& manager, const std::filesystem::path& disk, int64_t start);

struct Entry {
    uint32_t attributes = 0;
    uint64_t size = 0;
    int64_t inode = 0;
};

// The entries of a folder, dot entries left out; none when it does not list.
std::vector<TFileRecord> Children(FileSystem& reader, const TFileRecord& folder);

// Every entry below the root with its path ("dir/name", UTF-8), folders
// entered once, links not followed.
using EntryVisit = std::function<void(const std::string& path, const TFileRecord& record)>;
void VisitAll(FileSystem& reader, const EntryVisit& visit);
std::map<std::string, Entry> ListAll(FileSystem& reader);

// Writes every file below the root into `out` through the block stream,
// folders as folders and symbolic links as links (as debugfs rdump does).
// Answers false when a read delivered less than the size.
bool ExportAll(FileSystem& reader, const std::filesystem::path& out);

// Bytes of a file through the block stream, read in pieces of `piece`.
std::string ReadWhole(FileSystem& reader, const std::string& path, size_t piece = 65536);

std::string Utf8(const std::u16string& text);

// debugfs on the image (-w when `write`); its standard output.
std::string Debugfs(const std::filesystem::path& image, const std::string& request, bool write = false);
// Byte offset of an inode in the image (debugfs imap).
uint64_t InodeOffset(const std::filesystem::path& image, uint32_t inode);
// Volume block of a logical block of an inode (debugfs bmap).
uint64_t BlockOf(const std::filesystem::path& image, uint32_t inode, uint64_t logical);
// Block size of the volume (debugfs stats).
uint32_t VolumeBlockSize(const std::filesystem::path& image);
// Overwrites bytes of the image in place.
void Patch(const std::filesystem::path& image, uint64_t offset, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> Le32Bytes(uint32_t v);

// Collects log lines while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    bool Contains(const std::string& text) const;
    std::vector<std::string> lines;
};

}  // namespace ext2test
