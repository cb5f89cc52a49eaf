// Times the disk-image page over one FAT image, offscreen, for
// bench/fat_page.sh:
//   fat_page_bench IMAGE FOLDER         the window opening the image, showing
//                                       FOLDER and sorting it by every column
//   fat_page_bench drop IMAGE HOSTPATH  the window opening the image, HOSTPATH
//                                       dropped onto its root through the
//                                       page's transfer code, then saved in
//                                       place
// Prints "name seconds" lines; the window's own start-up is left out.
#include <QApplication>
#include <QElapsedTimer>
#include <QMimeData>
#include <QUrl>

#include <cstdio>
#include <cstring>
#include <string>

#include "document/disk_image_document.h"
#include "ui/main/disk_page.h"
#include "ui/main/disk_transfer.h"
#include "ui/main/iso_list_model.h"
#include "ui/main/iso_page_views.h"
#include "ui/main/main_window.h"

namespace {

double Seconds(QElapsedTimer& clock) {
    const double seconds = clock.nsecsElapsed() / 1e9;
    clock.restart();
    return seconds;
}

int ShowAndSort(QApplication& app, TISOMakerForm& window, const char* folder) {
    QElapsedTimer clock;
    clock.start();
    DiskPage& page = window.DiskView();
    page.ShowDiskImageFolder(folder);
    page.ListView()->scrollToBottom();
    app.processEvents();
    std::printf("show %.3f rows=%d\n", Seconds(clock), page.ListModel().rowCount());
    const char* const names[] = {"name", "size", "type", "time"};
    for (int column = 0; column < IsoListModel::kColumnCount; ++column) {
        page.ColumnClick(column);
        page.ListView()->scrollToBottom();
        app.processEvents();
        std::printf("sort_%s %.3f\n", names[column], Seconds(clock));
    }
    return 0;
}

// The host path arrives as a file manager's drop would bring it.
int DropAndSave(QApplication& app, TISOMakerForm& window, const char* hostPath) {
    auto* transfer = window.findChild<DiskTransfer*>("DiskTransfer");
    if (!transfer) {
        std::fprintf(stderr, "the window has no disk transfer\n");
        return 1;
    }
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromLocal8Bit(hostPath))});
    QElapsedTimer clock;
    clock.start();
    transfer->Drop(data, "\\", Qt::CopyAction);
    app.processEvents();
    std::printf("drop %.3f\n", Seconds(clock));
    DiskSaveJob save(*window.DiskDocument());
    if (save.Run() != kErrSuccess) {
        std::fprintf(stderr, "save failed: %d\n", save.DiskResult());
        return 1;
    }
    std::printf("save %.3f\n", Seconds(clock));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool drop = argc >= 2 && std::strcmp(argv[1], "drop") == 0;
    if (argc < (drop ? 4 : 3)) {
        std::fprintf(stderr, "usage: fat_page_bench IMAGE FOLDER\n       fat_page_bench drop IMAGE HOSTPATH\n");
        return 2;
    }
    const char* image = argv[drop ? 2 : 1];
    const char* target = argv[drop ? 3 : 2];
    QApplication app(argc, argv);
    TISOMakerForm window;
    window.show();
    app.processEvents();
    QElapsedTimer clock;
    clock.start();
    if (window.OpenImageQuietly(QString::fromLocal8Bit(image)) != kErrSuccess || !window.DiskDocument()) return 1;
    app.processEvents();
    std::printf("open_tree %.3f\n", Seconds(clock));
    return drop ? DropAndSave(app, window, target) : ShowAndSort(app, window, target);
}
