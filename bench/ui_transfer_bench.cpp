// Window program for bench/ui_transfer_bench.sh, offscreen: adds every entry
// of a host folder through the main window's insertion step, or extracts a
// whole image through the extract progress dialog, and prints the seconds.
//   ui_transfer_bench add HOST_FOLDER
//   ui_transfer_bench extract IMAGE TARGET_FOLDER
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "document/image_document.h"
#include "ui/dialogs/extract_notify_form.h"
#include "ui/main/iso_drop.h"
#include "ui/main/main_window.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool add = argc == 3 && std::strcmp(argv[1], "add") == 0;
    const bool extract = argc == 4 && std::strcmp(argv[1], "extract") == 0;
    if (!add && !extract) {
        std::fprintf(stderr, "usage: ui_transfer_bench add HOST_FOLDER | extract IMAGE TARGET_FOLDER\n");
        return 2;
    }
    TISOMakerForm window;
    const auto start = std::chrono::steady_clock::now();
    if (add) {
        std::vector<std::string> paths;
        for (const auto& entry : std::filesystem::directory_iterator(argv[2])) paths.push_back(entry.path().string());
        std::sort(paths.begin(), paths.end());
        IsoTransfer::Of(window)->AddHostPaths("\\", paths);
        std::printf("%zu entries added in ", paths.size());
    } else {
        if (window.Document().OpenOrNew(argv[2]) != 0) return 1;
        TISOExtractNotifyForm form(&window, window.Language(), window.Document(), {"\\"}, true, argv[3]);
        if (form.exec() != TISOExtractNotifyForm::mrOk || form.ImageResult() != 0) return 1;
        std::printf("extracted in ");
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f s\n", took.count());
    return 0;
}
