// NTFS volumes made by mkntfs and filled through an ntfs-3g mount for the
// reader's tests, built once per build tree and shared by the tests that
// only read them.
#pragma once

#include <cstdint>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "marlow/fs/ntfs/ntfs_reader.h"
#include "tests/marlow/fs/ext2_fixtures.h"

namespace ntfstest {

using ext2test::FileStorage;
using ext2test::LogCapture;
using ext2test::Utf8;

// The tree of the shared volume (24 MiB, 4 KiB clusters, label "MarlowTest"):
// nested folders, long and non-ASCII names, streams, a hard link, a
// fragmented file, a sparse file larger than the volume and one mixing data
// and holes inside one 16-cluster chunk, a compressed folder, a junction
// and an absolute symbolic link to \target, deleted files and a deleted
// folder. `manyFiles` adds a folder of 5,000 files.
std::filesystem::path SharedVolume(bool manyFiles);

// A file whose names and streams do not fit its record: an attribute list,
// its $FILE_NAMEs and named $DATA streams in extension records.
std::filesystem::path AttributeListVolume();

// The folder ntfs_continued_mft.sh beside this file made: a volume whose
// $MFT runs go on in an extension record, with late/ in the records only
// that record maps; empty when it could not be made.
std::filesystem::path ContinuedMftFolder();

// Builds a volume with the given mkntfs options and filling script (run in
// the mounted root, bash); an empty path when a tool failed.
std::filesystem::path BuildVolume(const std::string& name, const std::string& mkntfsOptions,
                                  const std::string& size, const std::string& fill,
                                  const std::string& mountOptions = "streams_interface=windows");

// A copy of a volume into the test's scratch folder, for patching.
std::filesystem::path CopyOf(const std::filesystem::path& image, const std::filesystem::path& folder);

std::unique_ptr<TNTFS> Mount(TStorage& storage, bool deletedMode);

struct Entry {
    uint32_t attributes = 0;
    uint64_t size = 0;
    int64_t id = 0;
    TFileRecord record;
};
// Every entry below the root by path ("dir/name"), links not followed.
std::map<std::string, Entry> ListAll(FileSystem& reader);

// Record of a path ("dir/name").
TFileRecord RecordOf(FileSystem& reader, const std::string& path);
// Bytes of a file (or one of its streams) through the block stream.
std::string ReadWhole(FileSystem& reader, const std::string& path, size_t piece = 65536,
                      const std::string& stream = "");
std::string ReadRecord(const TFileRecord& record, size_t piece = 65536, const std::string& stream = "");

// What a tool prints on standard output; fails the test when it fails.
std::string Tool(const std::string& command);

// Byte offset of an MFT record in the image (ntfsinfo -m, 1 KiB records).
uint64_t RecordOffset(const std::filesystem::path& image, uint32_t record);
// Overwrites bytes of the image in place.
void Patch(const std::filesystem::path& image, uint64_t offset, const std::vector<uint8_t>& bytes);
// Rewrites one MFT record with valid fixups after `edit` changed it.
void EditRecord(const std::filesystem::path& image, uint32_t record,
                const std::function<void(std::vector<uint8_t>&)>& edit);
void EditRecordAt(const std::filesystem::path& image, uint64_t offset,
                  const std::function<void(std::vector<uint8_t>&)>& edit);

}  // namespace ntfstest
