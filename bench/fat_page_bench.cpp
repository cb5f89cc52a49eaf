// Times the disk-image page over one FAT image, offscreen, for
// bench/fat_page.sh:
//   fat_page_bench IMAGE FOLDER    the window opening the image, showing
//                                  FOLDER and sorting it by every column
// Prints "name seconds" lines; the window's own start-up is left out.
#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <string>

#include "ui/main/disk_page.h"
#include "ui/main/iso_list_model.h"
#include "ui/main/iso_page_views.h"
#include "ui/main/main_window.h"

namespace {

double Seconds(QElapsedTimer& clock) {
    const double seconds = clock.nsecsElapsed() / 1e9;
    clock.restart();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fat_page_bench IMAGE FOLDER\n");
        return 2;
    }
    QApplication app(argc, argv);
    TISOMakerForm window;
    window.show();
    app.processEvents();
    QElapsedTimer clock;
    clock.start();
    if (window.OpenImageQuietly(QString::fromLocal8Bit(argv[1])) != kErrSuccess || !window.DiskDocument()) return 1;
    app.processEvents();
    std::printf("open_tree %.3f\n", Seconds(clock));
    DiskPage& page = window.DiskView();
    page.ShowDiskImageFolder(argv[2]);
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
