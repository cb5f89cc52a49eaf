// Benchmark driver, not a program for users: opens a disk image by path,
// mounts the volume on its first partition (or the whole image) with the
// reader named by KIND (ext, hfs or reiserfs; by default NTFS when the boot
// sector says so, else ext), lists every folder and copies every file through
// the block stream into OUT (with "list", only lists), and prints its peak
// memory.
//   bench_ext_export IMAGE OUT [list] [KIND]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "marlow/fs/block_file_stream.h"
#include "marlow/fs/ext2/ext2_reader.h"
#include "marlow/fs/ntfs/ntfs_reader.h"
#include "marlow/storage/fs_detect.h"
#include "marlow/base/fs_text.h"
#include "marlow/fs/hfs/hfs_reader.h"
#include "marlow/fs/reiserfs/reiserfs_reader.h"
#include "marlow/storage/hdd_manager.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/storage_with_partitions.h"
#include "marlow/base/wide_text.h"

namespace fs = std::filesystem;

namespace {

// Bounds the recursion if a damaged volume has folders that lead back to themselves. The root is
// depth 0, so folders at depth 256 are still listed and deeper ones are skipped without a message.
constexpr int kMaxDepth = 256;

struct Totals {
    long folders = 0;
    long files = 0;
    long long bytes = 0;
    long shortReads = 0;
};

void Export(FileSystem& reader, const TFileRecord& folder, const fs::path& out, int depth, Totals& t,
            std::vector<char>& buffer, bool listOnly) {
    if (depth > kMaxDepth) return;
    TFileRecord rec;
    // The children are collected and the search closed before any descent, so no search handle
    // stays open across the recursion.
    const int32_t h = reader.FindFirstIn(folder, rec, nullptr);
    if (h == -1) return;
    ++t.folders;
    std::vector<TFileRecord> children;
    do {
        // Without this filter the entries for the folder itself and its parent would be descended
        // into again and again, down to kMaxDepth.
        if (!IsDotEntry(rec)) children.push_back(rec);
    } while (reader.FindNext(h, rec));
    reader.FindClose(h);
    for (const TFileRecord& c : children) {
        // Record names are single safe components: never "..", "/" or empty.
        const fs::path target = out / WideToUtf8(RecordName(c));
        // Tested before the folder attribute, so a link that also carries that attribute is not
        // followed. Links don't enter the totals.
        if (c.Attributes & kAttrLink) continue;
        if (c.Attributes & kAttrDirectory) {
            if (!listOnly) fs::create_directory(target);
            Export(reader, c, target, depth + 1, t, buffer, listOnly);
            continue;
        }
        if (listOnly) {
            ++t.files;
            continue;
        }
        TBlockFileStreamStorage stream(c, -1);
        std::ofstream file(target, std::ios::binary | std::ios::trunc);
        int64_t left = stream.GetSize();
        // An empty file skips the loop but still leaves an empty target and counts as a file.
        while (left > 0) {
            const int64_t got = stream.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
            if (got <= 0) {
                // The break allows one count per file, so this is the number of incomplete files.
                // What was read before stays in the target, and the file is still counted below.
                ++t.shortReads;
                break;
            }
            file.write(buffer.data(), got);
            left -= got;
            t.bytes += got;
        }
        ++t.files;
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool listOnly = false;
    std::string kind;
    // The optional words may come in either order; anything other than "list" is taken as the
    // kind.
    for (int i = 3; i < argc; ++i) {
        if (std::string(argv[i]) == "list")
            listOnly = true;
        else
            kind = argv[i];
    }
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s IMAGE OUT [list] [ext|hfs|reiserfs]\n", argv[0]);
        return 2;
    }
    THddManager manager;
    // The cast gives null both when nothing was found and when the device is not of a partitioned
    // type, so one test below covers both.
    auto* device = dynamic_cast<TStorageWithPartitions*>(manager.FindByName(Utf8ToWide(argv[1])));
    if (device == nullptr || device->PartitionCount() == 0 || device->Partition(0) == nullptr) {
        std::fprintf(stderr, "no volume in %s\n", argv[1]);
        return 1;
    }
    TPartition* partition = device->Partition(0);
    partition->Open(true, false, false);
    // At least 512 bytes even if the sector size is smaller, and zeroed so that detection reads
    // defined bytes whatever the read delivers.
    std::vector<uint8_t> boot(static_cast<size_t>(std::max(partition->SectorSize, 512)), 0);
    partition->ReadSectors(boot.data(), 1, 0);
    std::unique_ptr<FileSystem> made;
    if (kind == "hfs")
        made = std::make_unique<THFS_Reader>(partition);
    else if (kind == "reiserfs")
        made = std::make_unique<TReiserFS_Reader>(partition);
    else if (kind.empty() && DetectFsCode(*partition, boot.data()) == fsNtfs)
        made = std::make_unique<TNTFS_Reader>(partition);
    else
        made = std::make_unique<TExt2_Reader>(partition);
    FileSystem& reader = *made;
    // Scan runs only after a successful Mount, and Export needs both, as it starts from the
    // reader's RootRecord.
    if (!reader.Mount() || !reader.Scan()) {
        std::fprintf(stderr, "not a volume of kind %s\n", kind.empty() ? "ext or ntfs" : kind.c_str());
        return 1;
    }
    if (!listOnly) fs::create_directories(argv[2]);
    Totals t;
    // One 1 MiB buffer serves the whole recursion, since each file is copied completely before the
    // next begins.
    std::vector<char> buffer(1 << 20);
    // Started after mounting and scanning, so the time covers only listing and copying.
    const auto start = std::chrono::steady_clock::now();
    Export(reader, reader.RootRecord, argv[2], 0, t, buffer, listOnly);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The peak belongs to the whole process, mounting and scanning included; Linux reports
    // ru_maxrss in KiB, as printed.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld folders, %ld files, %lld bytes, %ld short reads, %.2f s, peak %ld KiB\n", t.folders, t.files,
                t.bytes, t.shortReads, secs, usage.ru_maxrss);
    return t.shortReads == 0 ? 0 : 1;
}
