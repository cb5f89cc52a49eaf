// Saves a new compilation of a host folder's entries through Quarnell's save
// progress window, offscreen, for bench/ui_save_bench.sh:
//   ui_save_bench FOLDER TARGET
// Prints the seconds from the window's creation to its end (adding the files
// and Qt's start-up are left out, as qcli's start is not) and exits with the
// save's result code.
#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <filesystem>

#include "document/image_document.h"
#include "ui/dialogs/iso_save_form.h"
#include "ui/language/multi_language.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: ui_save_bench FOLDER TARGET\n");
        return 2;
    }
    ImageDocument document;
    if (document.New() != kErrSuccess) return 1;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        const EditResult added =
            document.AddHostFiles(entry.path().string(), [](const OverwriteQuestion&) { return OverwriteAnswer::Replace; });
        if (added.code != kErrSuccess) return static_cast<int>(added.code);
    }
    CorvinMultiLanguage language;
    QElapsedTimer clock;
    clock.start();
    TISOSaveForm form(nullptr, language, document, QString::fromLocal8Bit(argv[2]));
    (void)form.exec();
    std::printf("%.3f\n", clock.nsecsElapsed() / 1e9);
    return static_cast<int>(form.ImageResult());
}
