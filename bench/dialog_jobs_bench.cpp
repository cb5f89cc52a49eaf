// Runs one job through Quarnell's UIF and burn dialogs, offscreen, for
// bench/dialog_jobs.sh:
//   dialog_jobs_bench compress SOURCE TARGET.uif
//   dialog_jobs_bench decompress SOURCE.uif TARGET.iso
//   dialog_jobs_bench burn IMAGE          onto the first emulated recorder
// Prints the seconds from the dialog's start of the run to its end (the
// program's start-up is left out); exits 0 when the run succeeded.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>

#include <cstdio>
#include <cstring>
#include <functional>

#include "document/engine_start.h"
#include "ui/dialogs/burn_drive_panel.h"
#include "ui/dialogs/burn_form.h"
#include "ui/dialogs/compress_form.h"
#include "ui/dialogs/decompress_form.h"
#include "ui/language/multi_language.h"

namespace {

void RunWhile(const std::function<bool()>& busy) {
    while (busy()) QApplication::processEvents(QEventLoop::AllEvents, 100);
}

void PrintSince(const QElapsedTimer& clock) { std::printf("%.3f\n", clock.nsecsElapsed() / 1e9); }

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const CorvinMultiLanguage english;
    const std::string mode = argc > 1 ? argv[1] : "";
    QElapsedTimer clock;
    if (argc == 4 && mode == "compress") {
        TQuarnellCompressForm form(nullptr, english);
        form.SrcFileEdit->setText(argv[2]);
        form.DstFileEdit->setEditText(argv[3]);
        clock.start();
        form.CompressBitBtnClick();
        RunWhile([&] { return form.Running(); });
        PrintSince(clock);
        return form.LastOutcome() == 0 ? 0 : 1;
    }
    if (argc == 4 && mode == "decompress") {
        TQuarnellDecompressForm form(nullptr, english, nullptr);
        form.SrcFileEdit->setText(argv[2]);
        form.DstFileEdit->setEditText(argv[3]);
        clock.start();
        form.CompressBitBtnClick();
        RunWhile([&] { return form.Running(); });
        PrintSince(clock);
        return form.LastOutcome() == 0 ? 0 : 1;
    }
    if (argc == 3 && mode == "burn") {
        (void)StartOpticalDrives();
        TISOBurnCDForm form(nullptr, english, nullptr);
        form.ISONameEdit->setText(argv[2]);
        form.DrivePanel->SpeedComboBox->setCurrentIndex(0);
        form.DriverComboBoxChange();
        clock.start();
        form.BurnBitBtnClick();
        RunWhile([&] { return !form.Idle(); });
        PrintSince(clock);
        StopOpticalDrives();
        return form.LastResult() == kErrSuccess ? 0 : 1;
    }
    std::fprintf(stderr, "usage: dialog_jobs_bench compress SOURCE TARGET | decompress SOURCE TARGET | burn IMAGE\n");
    return 2;
}
