// Benchmark driver, not a program for users: opens a disk image through the
// device manager, puts the reader its file-system code names on the
// partition starting at START and runs the file search over the whole
// volume: by name mask, or by a word inside the files. Prints the number of
// entries walked and of matches.
//   bench_marlow_search name IMAGE START MASK
//   bench_marlow_search content IMAGE START WORD
#include <cstdio>
#include <cstdlib>
#include <string>

#include "marlow/app/search_core.h"
#include "marlow/devices/device_manager.h"
#include "marlow/base/fs_text.h"
#include "marlow/storage/hdd_manager.h"
#include "marlow/storage/partition.h"
#include "marlow/storage/storage_with_partitions.h"
#include "marlow/base/wide_text.h"

namespace {

constexpr uint8_t kReaderByCode = 21;

int Usage() {
    std::fprintf(stderr, "usage: bench_marlow_search name|content IMAGE START TEXT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return Usage();
    const std::string way = argv[1];
    if (way != "name" && way != "content") return Usage();
    const int64_t start = std::strtoll(argv[3], nullptr, 10);
    TDeviceManager manager([](int32_t, const std::string&) { return true; });
    auto* device = dynamic_cast<TStorageWithPartitions*>(manager.FindDevice(Utf8ToWide(argv[2])));
    if (!device) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    TPartition* partition = nullptr;
    for (const TPartitionInformation& p : device->Partitions)
        if (p.Start == start && p.Partition) partition = p.Partition;
    if (!partition || !manager.OpenFileSystem(partition, false, kReaderByCode)) {
        std::fprintf(stderr, "no volume at %lld\n", static_cast<long long>(start));
        return 1;
    }
    TSearchParams params;
    if (way == "name") {
        params.Mask = Utf8ToWide(argv[4]);
    } else {
        params.Flags = kSearchContent;
        params.Content = argv[4];
    }
    params.IncludeDeleted = false;
    long matches = 0;
    TSearchCore core(params, manager, [&matches](const TChosenItem&) { ++matches; });
    TFileRecord root;
    InitFileRecord(root, -1, -1);
    core.SearchPartition(partition, u"\\", root);
    std::printf("%ld\n", matches);
    return 0;
}
