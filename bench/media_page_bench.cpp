// The Video-CD and audio pages' adds, offscreen, for bench/media_page.sh:
//   media_page_bench scan FILE...   MPEG files through the scan dialog into a new Video CD
//   media_page_bench audio FILE...  WAV or MP3 files added to a new audio CD
// Prints the seconds from the first add to the last (start-up left out) and
// exits with 0 when every file was taken.
#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "document/audio_document.h"
#include "document/vcd_document.h"
#include "ui/dialogs/vcd_track_add_form.h"
#include "ui/language/multi_language.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3 || (std::strcmp(argv[1], "scan") != 0 && std::strcmp(argv[1], "audio") != 0)) {
        std::fprintf(stderr, "usage: media_page_bench scan|audio FILE...\n");
        return 2;
    }
    const std::vector<std::string> files(argv + 2, argv + argc);
    QElapsedTimer clock;
    clock.start();
    bool taken = true;
    if (std::strcmp(argv[1], "scan") == 0) {
        const CorvinMultiLanguage english;
        VideoCdDocument document(kVideoCdKind);
        auto form = TVCDTrackAddForm::CreateForFiles(nullptr, english, document, files);
        form->exec();
        taken = form->ScanResult() == 0 && document.TrackCount() == static_cast<int>(files.size());
    } else {
        AudioCdDocument document;
        for (const std::string& file : files) taken = document.AddFile(file) && taken;
    }
    std::printf("%.3f\n", clock.nsecsElapsed() / 1e9);
    return taken ? 0 : 1;
}
