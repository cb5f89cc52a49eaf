// Runs one conversion through Quarnell's conversion dialogs, offscreen, for
// bench/convert_gui.sh:
//   convert_gui_bench dialog iso|cue|nrg SOURCE TARGET   the conversion dialog
//   convert_gui_bench iso2bin SOURCE TARGET              the ISO-to-BIN converter
// Prints the seconds from the dialog's creation to its end (the program's
// start-up, the same for every run, is left out) and exits with the job's
// result code.
#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <cstdio>
#include <cstring>

#include "document/simple_convert.h"
#include "ui/dialogs/convert_image_form.h"
#include "ui/dialogs/convert_progress_form.h"
#include "ui/dialogs/image_process_form.h"
#include "ui/language/multi_language.h"

namespace {

int Wait(TISOConvertProgressForm& form, const QElapsedTimer& clock) {
    QSignalSpy ended(&form, &QDialog::finished);
    form.show();
    while (ended.isEmpty()) ended.wait(1000);
    std::printf("%.3f\n", clock.nsecsElapsed() / 1e9);
    return static_cast<int>(form.ResultCode());
}

int FormatIndex(const char* name) {
    for (int i = 0; i < 3; ++i)
        if (std::strcmp(kConversionFormats[i], name) == 0) return i;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const CorvinMultiLanguage english;
    QElapsedTimer clock;
    clock.start();
    if (argc == 5 && std::strcmp(argv[1], "dialog") == 0 && FormatIndex(argv[2]) >= 0) {
        TCorvinImageProcessForm form(nullptr, english, argv[3], argv[4], FormatIndex(argv[2]), nullptr);
        return Wait(form, clock);
    }
    if (argc == 4 && std::strcmp(argv[1], "iso2bin") == 0) {
        const std::string source = argv[2], target = argv[3];
        TISOConvertProgressForm form(nullptr, english, [&](JobProgressSink sink) {
            return MakeSimpleConvertJob(SimpleConversion::IsoToBin, source, target, nullptr, std::move(sink));
        });
        return Wait(form, clock);
    }
    std::fprintf(stderr, "usage: convert_gui_bench dialog iso|cue|nrg SOURCE TARGET | iso2bin SOURCE TARGET\n");
    return 2;
}
