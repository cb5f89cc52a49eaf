// Benchmark driver, not a program for users: opens a disk or volume image
// through the device manager, reads the volume starting at START (sector)
// and exports every entry of its root (or the one named PATH in the root)
// into OUT through the export engine, structure kept. Prints the counts;
// fails when anything was asked about.
//   bench_marlow_export IMAGE START OUT [NAME]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "marlow/base/chosen_item.h"
#include "marlow/devices/device_manager.h"
#include "marlow/devices/export_manager.h"
#include "marlow/base/fs_text.h"
#include "marlow/storage/storage_with_partitions.h"
#include "marlow/base/wide_text.h"

namespace {

constexpr uint8_t kModeByType = 18;

TStorage* VolumeAt(TDeviceManager& manager, const char* image, int64_t start) {
    TStorage* storage = manager.FindDevice(Utf8ToWide(image));
    auto* device = dynamic_cast<TStorageWithPartitions*>(storage);
    if (device != nullptr)
        for (const TPartitionInformation& p : device->Partitions)
            if (p.Start == start && p.Kind != kPartUnallocated) return p.Partition;
    return start == 0 ? storage : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s IMAGE START OUT [NAME]\n", argv[0]);
        return 2;
    }
    TDeviceManager manager([](int32_t, const std::string&) { return true; });
    TStorage* partition = VolumeAt(manager, argv[1], std::strtoll(argv[2], nullptr, 10));
    if (partition == nullptr || !manager.OpenFileSystem(partition, false, kModeByType)) {
        std::fprintf(stderr, "no readable volume in %s\n", argv[1]);
        return 1;
    }
    std::vector<TFileRecord> list;
    TFileRecord record;
    const int32_t h = manager.FindFirst(partition, u"\\", record);
    if (h != -1) {
        do {
            const std::string name = WideToUtf8(RecordName(record));
            // sleuthkit and debugfs leave the readers' own system entries out too.
            if (IsDotEntry(record) || name.empty() || name[0] == '$' || name == "lost+found") continue;
            if (argc == 5 && name != argv[4]) continue;
            list.push_back(record);
        } while (manager.FindNext(h, record));
        manager.FindClose(h);
    }
    int asked = 0;
    TExportManager exporter(
        [&asked](int32_t code, const std::u16string& name, int32_t, const std::string&, std::string&) {
            std::fprintf(stderr, "error %d: %s\n", code, WideToUtf8(name).c_str());
            ++asked;
            return kExportSkip;
        },
        nullptr);
    exporter.SetExportClass([&manager](TExportError e, TExportProgress p) {
        return std::make_unique<TExportFile>(std::move(e), std::move(p), manager);
    });
    if (!exporter.Open({argv[3], true, true, {}})) {
        std::fprintf(stderr, "cannot open %s\n", argv[3]);
        return 1;
    }
    const std::vector<TChosenItem> items = ChosenAtRoot(list);
    exporter.SetList(&items, 0);
    exporter.Run();
    std::printf("%llu files, %llu folders, %llu bytes\n",
                static_cast<unsigned long long>(exporter.Exporter()->FilesExported),
                static_cast<unsigned long long>(exporter.Exporter()->FoldersExported),
                static_cast<unsigned long long>(exporter.Exporter()->BytesDone));
    return asked == 0 ? 0 : 1;
}
