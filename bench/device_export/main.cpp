// Benchmark driver, not a program for users: opens a disk image through the
// device manager, puts the reader its partition type names on the partition
// starting at START, and copies every file into OUT, either through the
// manager (its enumeration, handle table, lock and TBlockFileStream) or
// through the reader directly; or opens the member files of a RAID set and
// copies every file of the set's volume through the manager.
//   bench_device_export manager|direct IMAGE START OUT
//   bench_device_export raid OUT MEMBER...
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "marlow/devices/device_manager.h"
#include "marlow/devices/device_streams.h"
#include "marlow/fs/block_file_stream.h"
#include "marlow/fs/file_system.h"
#include "marlow/base/fs_text.h"
#include "marlow/storage/storage_with_partitions.h"
#include "marlow/base/wide_text.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDepth = 256;
constexpr uint8_t kModeByType = 18;
constexpr uint32_t kAttrVolumeLabel = 0x8;

struct Totals {
    long files = 0;
    long long bytes = 0;
    long shortReads = 0;
};

// The folder's entries, through the manager or the reader; both start from
// the folder's record, the root from its path.
std::vector<TFileRecord> Children(bool viaManager, TDeviceManager& manager, FileSystem& reader,
                                  TStorage* partition, const std::u16string& path, const TFileRecord& folder) {
    std::vector<TFileRecord> out;
    TFileRecord rec;
    int32_t h = -1;
    if (!viaManager)
        h = reader.FindFirstIn(folder, rec, nullptr);
    else if (path == u"\\")
        h = manager.FindFirst(partition, path, rec);
    else
        h = manager.FindFirstIn(partition, folder, nullptr, rec);
    if (h == -1) return out;
    do {
        if (!IsDotEntry(rec)) out.push_back(rec);
    } while (viaManager ? manager.FindNext(h, rec) : reader.FindNext(h, rec));
    if (viaManager)
        manager.FindClose(h);
    else
        reader.FindClose(h);
    return out;
}

template <typename Stream>
void Copy(Stream& stream, const fs::path& target, Totals& t, std::vector<char>& buffer) {
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    int64_t left = stream.GetSize();
    while (left > 0) {
        const int64_t got = stream.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
        if (got <= 0) {
            ++t.shortReads;
            break;
        }
        file.write(buffer.data(), got);
        left -= got;
        t.bytes += got;
    }
    ++t.files;
}

void Export(bool viaManager, TDeviceManager& manager, FileSystem& reader, TStorage* partition,
            const std::u16string& path, const TFileRecord& folder, const fs::path& out, int depth, Totals& t,
            std::vector<char>& buffer) {
    if (depth > kMaxDepth) return;
    for (const TFileRecord& c : Children(viaManager, manager, reader, partition, path, folder)) {
        const std::u16string name = RecordName(c);
        if ((c.Attributes & (kAttrLink | kAttrVolumeLabel)) || name.front() == u'$') continue;
        // Record names are single safe components: never "..", "/" or empty.
        const fs::path target = out / WideToUtf8(name);
        if (c.Attributes & kAttrDirectory) {
            fs::create_directory(target);
            Export(viaManager, manager, reader, partition, (path == u"\\" ? path : path + u"\\") + name, c, target,
                   depth + 1, t, buffer);
        } else if (viaManager) {
            std::unique_ptr<TBlockFileStream> stream(TBlockFileStream::CreateFromItem(c, manager));
            Copy(*stream, target, t, buffer);
        } else {
            TFileRecord stamped = c;
            stamped.Reader = &reader;
            stamped.Partition = partition;
            TBlockFileStreamStorage stream(stamped, -1);
            Copy(stream, target, t, buffer);
        }
    }
}

}  // namespace

// The first volume of the RAID set whose members are the files.
TStorage* RaidVolume(TDeviceManager& manager, int count, char** files) {
    for (int i = 0; i < count; ++i)
        if (manager.FindDevice(Utf8ToWide(files[i])) == nullptr) return nullptr;
    manager.Rescan();
    for (int32_t i = 0; i < manager.DeviceCount(); ++i) {
        TDevice* d = manager.Device(i);
        if (d && (d->StorageKind == ssRaid || d->StorageKind == ssLdm) && d->PartitionCount() > 0) return d->Partition(0);
    }
    return nullptr;
}

int main(int argc, char** argv) {
    const std::string way = argc > 1 ? argv[1] : "";
    const bool raid = way == "raid" && argc >= 4;
    if (!raid && (argc != 5 || (way != "manager" && way != "direct"))) {
        std::fprintf(stderr, "usage: %s manager|direct IMAGE START OUT\n       %s raid OUT MEMBER...\n", argv[0], argv[0]);
        return 2;
    }
    const bool viaManager = way != "direct";
    TDeviceManager manager([](int32_t, const std::string&) { return true; });
    TStorage* partition = nullptr;
    if (raid) {
        partition = RaidVolume(manager, argc - 3, argv + 3);
    } else {
        const int64_t start = std::strtoll(argv[3], nullptr, 10);
        auto* device = dynamic_cast<TStorageWithPartitions*>(manager.FindDevice(Utf8ToWide(argv[2])));
        if (device != nullptr)
            for (const TPartitionInformation& p : device->Partitions)
                if (p.Start == start && p.Kind != kPartUnallocated) partition = p.Partition;
    }
    if (partition == nullptr || !manager.OpenFileSystem(partition, false, kModeByType)) {
        std::fprintf(stderr, "no readable volume in %s\n", raid ? "the set" : argv[2]);
        return 1;
    }
    auto& reader = static_cast<FileSystem&>(*partition->Reader);
    const char* outFolder = raid ? argv[2] : argv[4];
    fs::create_directories(outFolder);
    Totals t;
    std::vector<char> buffer(1 << 20);
    Export(viaManager, manager, reader, partition, u"\\", reader.RootRecord, outFolder, 0, t, buffer);
    std::printf("%ld files, %lld bytes, %ld short reads\n", t.files, t.bytes, t.shortReads);
    return t.shortReads == 0 ? 0 : 1;
}
