// Times the ISO page over one image, offscreen, for bench/ui_folder_bench.sh:
//   ui_folder_bench engine IMAGE          the document opening the image alone
//   ui_folder_bench page IMAGE FOLDER     the window opening it, showing FOLDER
//                                         and sorting it by every column
// Prints "name seconds" lines; the window's own start-up is left out.
#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>
#include <string>

#include "document/image_document.h"
#include "ui/main/iso_list_model.h"
#include "ui/main/iso_page.h"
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
        std::fprintf(stderr, "usage: ui_folder_bench engine|page IMAGE [FOLDER]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QElapsedTimer clock;
    if (std::strcmp(argv[1], "engine") == 0) {
        ImageDocument document;
        clock.start();
        if (document.OpenOrNew(argv[2]) != kErrSuccess) return 1;
        std::printf("engine_open %.3f\n", Seconds(clock));
        return 0;
    }
    TISOMakerForm window;
    window.show();
    app.processEvents();
    IsoPage& page = window.IsoView();
    clock.start();
    // The tree is built and the root shown as the document tells it opened.
    if (window.Document().OpenOrNew(argv[2]) != kErrSuccess) return 1;
    app.processEvents();
    std::printf("open_tree %.3f\n", Seconds(clock));
    const std::string folder = argc > 3 ? argv[3] : "\\";
    page.ShowFolder(folder);
    page.ListView()->scrollToBottom();
    app.processEvents();
    std::printf("show %.3f rows=%d\n", Seconds(clock), page.ListModel().rowCount());
    const char* const names[] = {"name", "size", "type", "time", "lba"};
    for (int column = 0; column <= IsoListModel::kLbaColumn; ++column) {
        page.ColumnClick(column);
        app.processEvents();
        std::printf("sort_%s %.3f\n", names[column], Seconds(clock));
    }
    return 0;
}
