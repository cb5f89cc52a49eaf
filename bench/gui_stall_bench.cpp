// Engine and window program for bench/gui_stall.sh: how long Quarnell's UI
// thread goes without handling an event while the window opens an image,
// adds a host folder or extracts a file of an image, beside the time the
// engine alone takes for the same; and how soon a cancelled open ends.
// A timer ticks every 10 ms on the UI thread; the largest gap between two
// ticks is the longest stall.
//   gui_stall_bench open IMAGE | add HOST_FOLDER | extract IMAGE NODE OUT_FOLDER | cancel IMAGE
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <filesystem>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "document/image_document.h"
#include "document/transfer_jobs.h"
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

// The engine alone, on this thread: seconds, or a negative value on failure.
double EngineSeconds(const std::string& kind, const std::vector<std::string>& args) {
    ImageDocument document;
    EngineErrorCode code = kind == "add" ? document.New() : document.OpenImageFile(args[0]);
    if (kind == "open" || kind == "cancel") {
        ImageDocument again;
        const double took = Seconds([&] { code = again.OpenImageFile(args[0]); });
        return code == kErrSuccess ? took : -1;
    }
    if (code != kErrSuccess) return -1;
    double took = 0;
    if (kind == "add") took = Seconds([&] { code = document.AddHostPathsTo("\\", {args[0]}, {}).code; });
    else took = Seconds([&] { code = document.ExtractNodeAs(args[1], args[2], "engine.out"); });
    if (kind == "extract") std::filesystem::remove(std::filesystem::path(args[2]) / "engine.out");
    return code == kErrSuccess ? took : -1;
}

// Presses Cancel on the window's progress box once the open has run for a
// while, and keeps the time of the press.
void CancelOpenSoon(TISOMakerForm& window, QElapsedTimer& pressed) {
    auto* poll = new QTimer(&window);
    poll->setInterval(5);
    QElapsedTimer running;
    running.start();
    QObject::connect(poll, &QTimer::timeout, [poll, &window, &pressed, running] {
        auto* form = window.findChild<TJobProgressForm*>();
        if (!form || running.elapsed() < 300) return;
        pressed.start();
        form->CancelButton->click();
        poll->stop();
    });
    poll->start();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    const bool known = (argc == 3 && (kind == "open" || kind == "add" || kind == "cancel")) ||
                       (argc == 5 && kind == "extract");
    if (!known) {
        std::fprintf(stderr, "usage: gui_stall_bench open IMAGE | add HOST_FOLDER | extract IMAGE NODE OUT_FOLDER | "
                             "cancel IMAGE\n");
        return 2;
    }
    const std::vector<std::string> args(argv + 2, argv + argc);
    QApplication app(argc, argv);
    const double engine = EngineSeconds(kind, args);
    if (engine < 0) {
        std::fprintf(stderr, "the engine failed\n");
        return 1;
    }
    // The window doing the same as its job.
    TISOMakerForm window;
    window.show();
    if (kind == "extract" && !window.OpenImageFile(QString::fromStdString(args[0]))) return 1;
    double took = 0;
    QElapsedTimer pressed;
    const qint64 stall = LongestStall(
        window,
        [&] {
            if (kind == "open" || kind == "cancel") window.StartOpen(QString::fromStdString(args[0]));
            if (kind == "cancel") CancelOpenSoon(window, pressed);
            if (kind == "add") IsoTransfer::Of(window)->AddHostPaths("\\", {args[0]});
            if (kind == "extract")
                (void)RunWindowJob(&window, "Extracting ...", [&](JobProgressSink sink) {
                    return std::make_unique<NodeExtractAsJob>(window.Document(), args[1], args[2], "window.out",
                                                              std::move(sink));
                }, {});
        },
        took);
    if (kind == "extract") std::filesystem::remove(std::filesystem::path(args[2]) / "window.out");
    if (kind == "cancel") {
        const bool opened = window.Document().Path() == args[0];
        std::printf("cancel: engine %.2f s, window %.2f s, longest UI-thread stall %lld ms, ended %lld ms after "
                    "Cancel (%s)\n",
                    engine, took, static_cast<long long>(stall),
                    static_cast<long long>(pressed.isValid() ? pressed.elapsed() : -1),
                    opened ? "opened anyway" : "the window as it was");
        return 0;
    }
    const size_t nodes = window.Document().Children("\\").size();
    std::printf("%s: engine %.2f s, window %.2f s, longest UI-thread stall %lld ms (%zu entries at the root)\n",
                kind.c_str(), engine, took, static_cast<long long>(stall), nodes);
    return 0;
}
