// Ext volumes made by e2fsprogs for the reader's tests, a storage over an
// image file (with ranges that fail to read), and walks over a mounted reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "marlow/fs/ext2/ext2_reader.h"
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

struct Entry {
    uint32_t attributes = 0;
    uint64_t size = 0;
    int64_t inode = 0;
};

// Every entry below the root by path ("dir/name", UTF-8), folders entered
// once, links not followed.
std::map<std::string, Entry> ListAll(FileSystem& reader);

// Writes every file below the root into `out` through the block stream,
// folders as folders and symbolic links as links (as debugfs rdump does).
// Answers false when a read delivered less than the size.
bool ExportAll(FileSystem& reader, const std::filesystem::path& out);

// Bytes of a file through the block stream, read in pieces of `piece`.
std::string ReadWhole(FileSystem& reader, const std::string& path, size_t piece = 65536);

std::string Utf8(const std::u16string& text);

}  // namespace ext2test
