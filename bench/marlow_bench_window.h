// Marlow's main window as the benches drive it: on a made-up machine (a
// root whose /sys/block lists the bench's disk image), shown offscreen,
// once its first drive search is over; and the first partition the drive
// list shows with one of the given file-system texts.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <chrono>
#include <memory>
#include <string>

#include "marlow/app/file_list_view.h"
#include "marlow/app/main_window.h"

namespace marlowbench {

inline constexpr int kStartWaitMs = 60000;

// Call after the application object is made (QT_QPA_PLATFORM=offscreen set
// before it).
inline std::unique_ptr<TfmMain> OpenBenchWindow(const char* sysRoot) {
    TMainOptions options;
    options.SysRoot = sysRoot;
    options.IncludeFloppy = false;
    options.WatchDevices = false;
    auto window = std::make_unique<TfmMain>(options);
    window->EffectiveUid = 0;
    window->Settings().AutoStartWizard = false;
    window->resize(1200, 800);
    window->show();
    QElapsedTimer waited;
    waited.start();
    while (!window->Started() && waited.elapsed() < kStartWaitMs)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return window;
}

// A kind matches a file-system text that begins with it.
inline TStorage* FirstPartitionOfKind(TfmMain& window, const QStringList& kinds) {
    QStandardItemModel* model = window.lvFiles->DriveModel();
    for (int g = 0; g < model->rowCount(); ++g)
        for (int r = 0; r < model->item(g)->rowCount(); ++r) {
            const QString text = model->item(g)->child(r, 2)->text();
            for (const QString& kind : kinds)
                if (text.startsWith(kind))
                    return reinterpret_cast<TStorage*>(model->item(g)->child(r, 0)->data(kStorageRole).value<quintptr>());
        }
    return nullptr;
}

// The peer of a listing: the device manager enumerating the folder alone.
struct TEnumeration {
    size_t Entries = 0;
    double Seconds = 0;
};
inline TEnumeration EnumerateAlone(TDeviceManager& manager, TStorage* partition, const std::u16string& folder) {
    const auto start = std::chrono::steady_clock::now();
    TEnumeration done;
    TFileRecord record;
    const int32_t h = manager.FindFirst(partition, folder, record);
    if (h != -1) {
        do ++done.Entries;
        while (manager.FindNext(h, record));
        manager.FindClose(h);
    }
    done.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return done;
}

}  // namespace marlowbench
