// Driver of bench/marlow_stall.sh: the longest time Marlow's UI thread goes
// without handling an event while the main window lists one large folder
// (in the details rows and in the icons grid), going up from it and back
// in, and while the folder tree
// opens the node above it, beside the device manager enumerating the same
// folder alone. A timer ticks every 10 ms on the UI thread; the largest gap
// between two ticks, less one tick, is the longest stall. Prints "key value"
// lines.
//   bench_marlow_stall MACHINE_ROOT FOLDER
// MACHINE_ROOT is a made-up machine whose /sys/block lists the disk image
// (the script makes it); FOLDER is a folder at the root of its first
// partition.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "marlow/app/file_grid_view.h"
#include "marlow/app/file_list_model.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/main_window.h"
#include "bench/marlow_bench_window.h"

namespace {

constexpr int kTickMs = 10;
// Modes of opening a partition: the reader the volume asks for.
constexpr uint8_t kModeByVolume = 21;

struct TStall {
    double Seconds = 0;
    long long StallMs = 0;
};

// Runs the work on the UI thread with the tick running; the work returns
// only when it is over (the window's reads wait in event loops of their
// own, which keep the tick going).
TStall Measure(const std::function<void()>& work) {
    QElapsedTimer sinceTick, clock;
    long long longest = 0;
    QTimer tick;
    tick.setInterval(kTickMs);
    QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max<long long>(longest, sinceTick.restart()); });
    sinceTick.start();
    clock.start();
    tick.start();
    work();
    // The gap up to the first event after the work counts too.
    QApplication::processEvents();
    longest = std::max<long long>(longest, sinceTick.elapsed());
    return {clock.nsecsElapsed() / 1e9, std::max<long long>(0, longest - kTickMs)};
}

QTreeWidgetItem* ChildNamed(QTreeWidgetItem* node, const QString& name) {
    for (int c = 0; node && c < node->childCount(); ++c)
        if (node->child(c)->text(0) == name) return node->child(c);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MACHINE_ROOT FOLDER\n", argv[0]);
        return 2;
    }
    // Offscreen unless the environment names a platform (xcb under Xvfb).
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const auto shown = marlowbench::OpenBenchWindow(argv[1]);
    TfmMain& window = *shown;
    TStorage* partition = marlowbench::FirstPartitionOfKind(
        window, {QStringLiteral("Linux native"), QStringLiteral("ext"), QStringLiteral("FAT")});
    if (!partition || !window.OpenPartition(false, partition, kModeByVolume)) {
        std::fprintf(stderr, "no partition to open\n");
        return 1;
    }
    const QString name = QString::fromLocal8Bit(argv[2]);
    const std::u16string folder = u"\\" + name.toStdU16String() + u"\\";

    // The engine alone.
    const marlowbench::TEnumeration alone = marlowbench::EnumerateAlone(window.DeviceManager(), partition, folder);
    const size_t enumerated = alone.Entries;
    const double engine = alone.Seconds;

    bool listed = true;
    window.SetViewStyle(vsDetails);
    const TStall details = Measure([&] {
        listed = window.ListFolder({partition, folder}) && listed;
        window.lvFiles->viewport()->repaint();
    });
    const int rows = window.lvFiles->FileModel()->rowCount();
    // Up to the root and back into the folder, as Backspace and Back do.
    const TStall upBack = Measure([&] {
        window.LevelUp();
        window.HistoryStep(-1);
        window.lvFiles->viewport()->repaint();
    });
    listed = listed && window.lvFiles->FileModel()->rowCount() == rows;
    window.ListFolder({partition, u"\\"});
    window.SetViewStyle(vsIcons);
    const TStall grid = Measure([&] {
        listed = window.ListFolder({partition, folder}) && listed;
        window.lvFiles->Grid()->viewport()->repaint();
    });

    // The tree: the root's node is open; opening the folder's node reads
    // the folder and looks into none of its files.
    window.SetViewStyle(vsDetails);
    window.ShowFolderTree(true);
    window.ListFolder({partition, u"\\"});
    QTreeWidgetItem* root = window.TVmain->currentItem();
    QTreeWidgetItem* node = ChildNamed(root, name);
    if (node) node->setExpanded(false);
    const TStall tree = Measure([&] {
        if (node) node->setExpanded(true);
    });

    std::printf("listed %d\nrows %d\nenumerated %zu\nengine_seconds %.3f\n", listed ? 1 : 0, rows, enumerated, engine);
    std::printf("details_seconds %.3f\ndetails_stall_ms %lld\n", details.Seconds, details.StallMs);
    std::printf("up_back_seconds %.3f\nup_back_stall_ms %lld\n", upBack.Seconds, upBack.StallMs);
    std::printf("grid_seconds %.3f\ngrid_stall_ms %lld\n", grid.Seconds, grid.StallMs);
    std::printf("tree_seconds %.3f\ntree_stall_ms %lld\ntree_node %d\n", tree.Seconds, tree.StallMs, node ? 1 : 0);
    return listed ? 0 : 1;
}
