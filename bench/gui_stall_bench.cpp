// Engine and window program for bench/gui_stall.sh: how long Quarnell's UI
// thread goes without handling an event while the window opens an image and
// adds a host folder, beside the time the engine alone takes for the same.
// A timer ticks every 10 ms on the UI thread; the largest gap between two
// ticks is the longest stall.
//   gui_stall_bench open IMAGE | add HOST_FOLDER
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "document/image_document.h"
#include "ui/dialogs/job_progress_form.h"
#include "ui/main/iso_drop.h"
#include "ui/main/main_window.h"

namespace {

constexpr int kTickMs = 10;

double Seconds(const std::function<void()>& work) {
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed() / 1e9;
}

// Runs start on the UI thread and lets the event loop run until the window's
// job has ended; the longest gap between two ticks, in milliseconds.
qint64 LongestStall(TISOMakerForm& window, const std::function<void()>& start, double& took) {
    QElapsedTimer sinceTick, clock;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(kTickMs);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.restart());
    });
    QEventLoop loop;
    QTimer done;
    done.setInterval(kTickMs);
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (!WindowJobRunning(&window)) loop.quit();
    });
    sinceTick.start();
    clock.start();
    tick.start();
    start();
    done.start();
    loop.exec();
    took = clock.nsecsElapsed() / 1e9;
    // A gap of one tick is no stall.
    return std::max<qint64>(0, longest - kTickMs);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "open") != 0 && std::strcmp(argv[1], "add") != 0)) {
        std::fprintf(stderr, "usage: gui_stall_bench open IMAGE | add HOST_FOLDER\n");
        return 2;
    }
    const bool open = std::strcmp(argv[1], "open") == 0;
    const std::string path = argv[2];
    QApplication app(argc, argv);

    // The engine alone, on this thread.
    double engine = 0;
    {
        ImageDocument document;
        EngineErrorCode code = open ? kErrSuccess : document.New();
        if (code == kErrSuccess) engine = Seconds([&] {
            code = open ? document.OpenImageFile(path) : document.AddHostPathsTo("\\", {path}, {}).code;
        });
        if (code != kErrSuccess) {
            std::fprintf(stderr, "the engine failed: %d\n", static_cast<int>(code));
            return 1;
        }
    }
    // The window doing the same as its job.
    TISOMakerForm window;
    window.show();
    double took = 0;
    const qint64 stall = LongestStall(
        window,
        [&] {
            if (open) window.StartOpen(QString::fromStdString(path));
            else IsoTransfer::Of(window)->AddHostPaths("\\", {path});
        },
        took);
    const size_t nodes = window.Document().Children("\\").size();
    std::printf("%s: engine %.2f s, window %.2f s, longest UI-thread stall %lld ms (%zu entries at the root)\n",
                open ? "open" : "add", engine, took, static_cast<long long>(stall), nodes);
    return 0;
}
