// FAT volumes made by dosfstools and filled by mtools, exFAT volumes made by
// exfatprogs and filled through exfat-fuse, and what sleuthkit lists of them.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "marlow/fs/exfat/exfat_reader.h"
#include "marlow/fs/fat/fat_reader.h"
#include "marlow/storage/storage.h"

namespace fattest {

// The tree both formats are checked with: nested folders, long names of 13,
// 26 and 255 characters, non-ASCII names with a character outside the BMP,
// empty files, a fragmented file (two files grown in turn, written by
// `fragmented`), and with `manyFiles` a folder of 5,000 files.
void MakeSourceTree(const std::filesystem::path& root, bool manyFiles);

// mkfs.fat -F TYPE [options] on a new image of `kib` KiB, then mcopy -s of
// every entry of `src` (when given); fails the test when fsck.fat -n finds damage.
bool MakeFat(const std::filesystem::path& image, int type, const std::string& options, uint64_t kib,
             const std::filesystem::path& src);
// mtools on the image: "mdir", "mdel", ... with the arguments.
std::string Mtools(const std::filesystem::path& image, const std::string& command, const std::string& args);
bool FsckFat(const std::filesystem::path& image);

// mkfs.exfat [options] on a new image of `kib` KiB, filled through exfat-fuse
// on a loop device: `src` copied in, then `script` run (sh) inside the mount.
// `sectorSize` 4096 makes the loop device (and so the volume) use 4 KiB sectors.
bool MakeExFat(const std::filesystem::path& image, const std::string& options, uint64_t kib,
               const std::filesystem::path& src, const std::string& script, int sectorSize = 512);
bool FsckExFat(const std::filesystem::path& image);

// The bytes of an image file, read in one go.
std::vector<uint8_t> ReadImage(const std::filesystem::path& image);

std::unique_ptr<TFAT> MountFat(TStorage& storage, bool deletedMode);
std::unique_ptr<TExFat> MountExFat(TStorage& storage, bool deletedMode);

// fls -r (with `deleted`, fls -rd) as "path" lines, dot entries and the
// special files of sleuthkit ($MBR, $FAT1, ...) left out.
std::set<std::string> FlsPaths(const std::filesystem::path& image, bool deleted);
// fls cuts paths at 252 bytes; both sides of a comparison are cut a little
// shorter.
constexpr size_t kFlsPathBytes = 250;
std::set<std::string> CutAsFls(const std::set<std::string>& paths);

}  // namespace fattest
