/*
 * Prepares what the export tests read from and compare against. The builders check for the tools
 * they run, then hand a shell script to the fixture cache and return its folder, empty on failure.
 * The openers turn an image into a manager plus a raw partition pointer, and a null partition
 * tells the caller that something on the way failed. Host trees are read into maps or text so that
 * two states can be compared with ==. The classes at the end replace single steps of the real
 * export: where a record's bytes come from, how much space is free, and how fast target files
 * appear.
 */
#include "tests/marlow/devices/export_fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "marlow/base/fs_text.h"
#include "marlow/storage/storage_with_partitions.h"
#include "tests/marlow/devices/device_fixtures.h"
#include "tests/support/fixtures.h"
#include "tests/support/hung_test.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace exporttest {

namespace {

fs::path ScriptPath() { return fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/devices/export_disk.sh"; }

// A file that does not open yields an empty string, just as an empty file does.
std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool BuildExportDisk(ExportDisk& out) {
    for (const char* tool : {"sgdisk", "mke2fs", "debugfs", "dumpe2fs", "mkfs.fat", "mcopy", "mkntfs", "ntfs-3g",
                             "setfattr", "getfattr", "perl"})
        if (!testsupport::RequireTool(tool)) return false;
    out.dir = testsupport::BuildCachedFixture(ScriptPath(), "export-disks", "", "the export disk");
    if (out.dir.empty()) return false;
    out.disk = out.dir / "disk.img";
    // The numbers in the file must stand in the order of the Volume enum (ext, FAT, NTFS), because
    // OpenExportVolume uses that enum as the index into this array.
    std::ifstream starts(out.dir / "starts");
    for (int64_t& s : out.starts) starts >> s;
    return true;
}

fs::path BuildCutNtfs() {
    for (const char* tool : {"mkntfs", "ntfs-3g", "fls", "istat", "icat"})
        if (!testsupport::RequireTool(tool)) return {};
    return testsupport::BuildCachedFixture(fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/devices/ntfs_cut_volume.sh",
                                           "ntfs-cut", "", "the cut NTFS volume", "ref_big.bin");
}

fs::path BuildLongNamesNtfs() {
    for (const char* tool : {"mkntfs", "ntfscp", "ntfs-3g", "fls", "icat"})
        if (!testsupport::RequireTool(tool)) return {};
    return testsupport::BuildCachedFixture(fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/devices/long_names_ntfs.sh",
                                           "ntfs-long-names", "", "the NTFS volume of long names", "nt.img");
}

fs::path BuildMeetingFoldersNtfs() {
    for (const char* tool : {"mkntfs", "ntfscp", "ntfs-3g", "fls", "icat"})
        if (!testsupport::RequireTool(tool)) return {};
    return testsupport::BuildCachedFixture(fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/devices/meeting_folders_ntfs.sh",
                                           "ntfs-meeting-folders", "", "the NTFS volume of meeting folders", "ids");
}

fs::path BuildLongPathsNtfs() {
    for (const char* tool : {"mkntfs", "ntfs-3g", "fls", "icat"})
        if (!testsupport::RequireTool(tool)) return {};
    return testsupport::BuildCachedFixture(fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/devices/long_paths_ntfs.sh",
                                           "ntfs-long-paths", "", "the NTFS volume of long paths", "files");
}

std::map<std::string, std::string> IcatByPath(const fs::path& fixture) {
    std::map<std::string, std::string> bytes;
    std::ifstream files(fixture / "files");
    std::string line;
    while (std::getline(files, line)) {
        const size_t tab = line.find('\t');
        // A line "64-128-2<TAB>docs/a.txt" stores the text of icat/64-128-2 under the key
        // docs/a.txt. The split is at the first tab, so further tabs stay in the path; a line
        // without one is skipped.
        if (tab != std::string::npos) bytes[line.substr(tab + 1)] = testsupport::ReadTextFile(fixture / "icat" / line.substr(0, tab));
    }
    return bytes;
}

OpenedVolume OpenImageVolume(const fs::path& image) {
    OpenedVolume v;
    v.manager = devicetest::MakeManager();
    TStorageWithPartitions* device = devicetest::OpenByPath(*v.manager, image);
    if (device != nullptr) v.partition = devicetest::OpenVolume(*v.manager, *device, 0);
    return v;
}

// Failures are recorded with EXPECT_NE and ADD_FAILURE because gtest's ASSERT macros cannot be
// used in a function that returns a value. The caller must therefore check the partition itself
// before going on.
OpenedVolume OpenExportVolume(const ExportDisk& disk, Volume volume, uint8_t mode) {
    OpenedVolume out;
    out.manager = devicetest::MakeManager();
    TStorageWithPartitions* device = devicetest::OpenByPath(*out.manager, disk.disk);
    EXPECT_NE(device, nullptr);
    if (device == nullptr) return out;
    out.partition = devicetest::PartitionAt(*device, disk.starts[volume]);
    EXPECT_NE(out.partition, nullptr);
    if (out.partition != nullptr && !out.manager->OpenFileSystem(out.partition, false, mode)) {
        ADD_FAILURE() << "the volume at " << disk.starts[volume] << " does not open in mode " << int(mode);
        // Clears the pointer so that a partition whose file system did not open looks the same to
        // the caller as one that was not found.
        out.partition = nullptr;
    }
    return out;
}

std::vector<TFileRecord> RootEntries(TDeviceManager& manager, TStorage* partition) {
    std::vector<TFileRecord> out;
    TFileRecord record;
    const int32_t h = manager.FindFirst(partition, u"\\", record);
    if (h == -1) return out;
    // FindFirst has already filled the record with the first entry, so it is handled before
    // FindNext overwrites it. A handle of -1 returns earlier and never reaches FindClose.
    do {
        if (!IsDotEntry(record)) out.push_back(record);
    } while (manager.FindNext(h, record));
    manager.FindClose(h);
    return out;
}

std::map<std::string, TFileRecord> RootRecords(TDeviceManager& manager, TStorage* partition) {
    std::map<std::string, TFileRecord> out;
    // Of entries that share a name, the last one read stays, so the map can be smaller than the
    // RootEntries list.
    for (const TFileRecord& record : RootEntries(manager, partition)) out[devicetest::Utf8Name(record)] = record;
    return out;
}

void PrintTo(const HostEntry& entry, std::ostream* os) {
    *os << "{\"" << entry.data.substr(0, 40) << (entry.data.size() > 40 ? "...\"" : "\"") << ", mtime " << entry.mtime
        << "}";
}

std::map<std::string, HostEntry> ReadHostTree(const fs::path& root) {
    std::map<std::string, HostEntry> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = fs::relative(it->path(), root).string();
        if (it->is_directory()) {
            // Folders get a fixed time of 0, so two trees whose folders were made at different
            // moments still compare equal.
            out[path] = {"<dir>", 0};
            continue;
        }
        struct stat st {};
        lstat(it->path().c_str(), &st);
        out[path] = {FileText(it->path()), static_cast<int64_t>(st.st_mtim.tv_sec)};
    }
    return out;
}

std::string HashTree(const fs::path& root) {
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        lstat(it->path().c_str(), &st);
        std::string line = it->path().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size);
        if (S_ISREG(st.st_mode)) line += " " + std::to_string(std::hash<std::string>{}(FileText(it->path())));
        lines.push_back(line);
    }
    // Directory iteration has no fixed order; without the sort, two passes over an unchanged tree
    // could differ. Lines hold the path with its root and a std::hash value, so compare only
    // results for the same root, taken within one run of the program.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// OpenMain is called here and not left to the base constructor: while the base is being built,
// virtual calls do not reach the overrides below, and data_ is not yet set.
MemoryData::MemoryData(std::string data, int64_t deliver)
    : TBlockFileStreamStorage(TFileRecord{}, Deferred{}), data_(std::move(data)), deliver_(deliver) {
    OpenMain();
}

// Any number serves, since the other overrides ignore the handle they are given.
int32_t MemoryData::OpenFileHandle(const TFileRecord&, int32_t) { return 7; }

// A `deliver` of 0 or more replaces the data's size as the end, so it must not exceed that size.
// With 10 bytes, deliver 6 and position 4, a request for 8 copies 2, and the next one returns 0. A
// position past the end makes the difference negative, which is clamped to 0.
uint32_t MemoryData::ReadRaw(int32_t, void* buffer, uint32_t count) {
    const int64_t end = deliver_ < 0 ? static_cast<int64_t>(data_.size()) : deliver_;
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, end - position_));
    if (n > 0) std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return static_cast<uint32_t>(n);
}

// Origins follow lseek: 0 from the start, 1 from the current position, otherwise from the end. The
// end is that of the whole data, not the point where delivery stops.
int64_t MemoryData::SeekRaw(int32_t, int64_t offset, int origin) {
    position_ = origin == 0 ? offset : origin == 1 ? position_ + offset : static_cast<int64_t>(data_.size()) + offset;
    return position_;
}

bool MemoryData::CloseHandle(int32_t) { return true; }

// Reports the full size even when `deliver` is smaller, so a reader learns of the shortage only
// when a read comes back short.
int64_t MemoryData::HandleSize(int32_t) { return static_cast<int64_t>(data_.size()); }

TableExport::TableExport(TExportError onError, TExportProgress onProgress, TDeviceManager& manager)
    : TExportFile(std::move(onError), std::move(onProgress), manager) {}

uint64_t TableExport::FreeSpaceAt(int) { return freeSpace; }

// The stream gets its own copy of the bytes, so one table entry can be opened repeatedly. `opened`
// counts only the names found.
std::unique_ptr<TBlockFileStreamStorage> TableExport::OpenData(const TFileRecord& record) {
    const auto it = sources.find(RecordName(record));
    if (it == sources.end()) return nullptr;
    ++opened;
    return std::make_unique<MemoryData>(it->second.data, it->second.deliver);
}

// `source` is left untouched when the tool or the fixture is missing.
OpenedVolume OpenManyFiles(fs::path& source) {
    OpenedVolume v;
    if (!testsupport::RequireTool("mke2fs")) return v;
    const fs::path dir = testsupport::BuildCachedFixture(fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/devices/many_files.sh",
                                                         "marlow-many-files", "", "the volume of many files");
    if (dir.empty()) return v;
    source = dir / "source/many";
    return OpenImageVolume(dir / "many.img");
}

// Counts one level only, without descending. The error_code form keeps a folder that does not
// exist from throwing.
size_t EntriesIn(const fs::path& folder) {
    std::error_code error;
    auto it = fs::directory_iterator(folder, error);
    return error ? 0 : static_cast<size_t>(std::distance(it, fs::directory_iterator()));
}

int32_t SlowTargetExport::CreateTargetFile(const TFolderFd& folder, const std::string& name, int& fd,
                                           std::string& created) {
    // The atomic increment gives each calling thread its own number: with holdAfter 10, files 1 to
    // 10 pass and the 11th waits. The wait ends at LetGo or after kHungTestMs, and the file is
    // then made either way. The lock is released before the sleep below, so slowed threads do not
    // queue behind each other.
    if (const size_t made = ++made_, after = holdAfter; after != 0 && made > after) {
        std::unique_lock hold(lock_);
        goes_.wait_for(hold, std::chrono::milliseconds(testsupport::kHungTestMs), [&] { return letGo_; });
    }
    if (const int micros = slowMicros; micros > 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
    return TExportFile::CreateTargetFile(folder, name, fd, created);
}

// The flag is set under the lock so that a thread between testing it and falling asleep cannot
// miss the wake-up. It is never reset, so later files pass without waiting.
void SlowTargetExport::LetGo() {
    std::lock_guard hold(lock_);
    letGo_ = true;
    goes_.notify_all();
}

TFileRecord MemoryRecord(const std::u16string& name, uint64_t size, uint32_t attributes) {
    TFileRecord record;
    SetRecordName(record, name);
    record.Size = size;
    record.Attributes = attributes;
    // 1049515200 seconds is 04:00 UTC on that day; a fixed time lets a test compare the exported
    // file's time with a known value.
    record.LastWriteTime = UnixTimeToFileTime(1049515200);
    record.LastAccessTime = record.LastWriteTime;
    return record;
}

}  // namespace exporttest
