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
#include "marlow/base/fs_text.h"

namespace {

constexpr int kStartWaitMs = 60000;

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TStorage* FirstExtPartition(TfmMain& window) {
    QStandardItemModel* model = window.lvFiles->DriveModel();
    for (int g = 0; g < model->rowCount(); ++g)
        for (int r = 0; r < model->item(g)->rowCount(); ++r)
            if (model->item(g)->child(r, 2)->text() == QStringLiteral("Linux native"))
                return reinterpret_cast<TStorage*>(model->item(g)->child(r, 0)->data(kStorageRole).value<quintptr>());
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MACHINE_ROOT FOLDER\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    TMainOptions options;
    options.SysRoot = argv[1];
    options.IncludeFloppy = false;
    options.WatchDevices = false;
    TfmMain window(options);
    window.EffectiveUid = 0;
    window.Settings().AutoStartWizard = false;
    window.resize(1200, 800);
    window.show();
    QElapsedTimer waited;
    waited.start();
    while (!window.Started() && waited.elapsed() < kStartWaitMs) QApplication::processEvents(QEventLoop::AllEvents, 20);
    TStorage* partition = FirstExtPartition(window);
    if (!partition || !window.OpenPartition(false, partition, 21)) {
        std::fprintf(stderr, "no ext4 partition to open\n");
        return 1;
    }
    window.SetViewStyle(vsDetails);
    const std::u16string folder = WithTrailingBackslash(QString::fromLocal8Bit(argv[2]).toStdU16String());

    // The peer: the device manager alone.
    TDeviceManager& manager = window.DeviceManager();
    auto t0 = std::chrono::steady_clock::now();
    size_t enumerated = 0;
    TFileRecord record;
    const int32_t h = manager.FindFirst(partition, folder, record);
    if (h != -1) {
        do ++enumerated;
        while (manager.FindNext(h, record));
        manager.FindClose(h);
    }
    const double engine = Seconds(t0);

    t0 = std::chrono::steady_clock::now();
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
