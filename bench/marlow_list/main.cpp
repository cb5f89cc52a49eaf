// Times the main window listing one large folder: ListFolder until the list
// is filled, sorted and painted once, on Qt's offscreen platform; and, as
// the peer inside the same run, the device manager enumerating the same
// folder alone. Prints "key value" lines for bench/marlow_list_bench.sh.
//   bench_marlow_list MACHINE_ROOT FOLDER
// MACHINE_ROOT is a made-up machine whose /sys/block lists the disk image
// (the script makes it); FOLDER is a path inside its first ext4 partition.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "marlow/app/file_list_model.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/main_window.h"
#include "bench/marlow_bench_window.h"
#include "marlow/base/fs_text.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MACHINE_ROOT FOLDER\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const auto shown = marlowbench::OpenBenchWindow(argv[1]);
    TfmMain& window = *shown;
    TStorage* partition = marlowbench::FirstPartitionOfKind(window, {QStringLiteral("Linux native"), QStringLiteral("ext")});
    if (!partition || !window.OpenPartition(false, partition, 21)) {
        std::fprintf(stderr, "no ext4 partition to open\n");
        return 1;
    }
    window.SetViewStyle(vsDetails);
    const std::u16string folder = WithTrailingBackslash(QString::fromLocal8Bit(argv[2]).toStdU16String());

    // The peer: the device manager alone.
    const marlowbench::TEnumeration alone = marlowbench::EnumerateAlone(window.DeviceManager(), partition, folder);
    const size_t enumerated = alone.Entries;
    const double engine = alone.Seconds;

    const auto t0 = std::chrono::steady_clock::now();
    const bool listed = window.ListFolder({partition, folder});
    window.lvFiles->viewport()->repaint();
    const double list = Seconds(t0);

    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("listed %d\nrows %d\nenumerated %zu\nengine_seconds %.3f\nlist_seconds %.3f\npeak_mb %.1f\n",
                listed ? 1 : 0, window.lvFiles->FileModel()->rowCount(), enumerated, engine, list,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return listed ? 0 : 1;
}
