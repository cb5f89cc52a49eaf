// Times thumbnails of every file in the root folder of a volume through the
// thumbnail manager and marlow-preview, a cold and a warm full preview, and
// the store's memory once it holds 10,000 thumbnails (the run's pictures
// added ten times). Prints "key value" lines for bench/marlow_thumb_bench.sh.
//   bench_marlow_thumb IMAGE START MARLOW_PREVIEW
#include <QCoreApplication>
#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "marlow/app/preview_client.h"
#include "marlow/app/thumbnail_manager.h"
#include "marlow/devices/device_manager.h"
#include "marlow/fs/file_system.h"
#include "marlow/base/fs_text.h"
#include "marlow/storage/storage_with_partitions.h"
#include "marlow/base/wide_text.h"

namespace {

// Reader mode: by partition type, live files only.
constexpr uint8_t kModeByType = 18;

// Uses the steady clock, so a change of the system time during a run cannot distort the result.
double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes one level only: folders are dropped, not entered. FindFirst already fills rec with the
// first entry, so the loop body runs before FindNext; a handle of -1 gives an empty list and has
// nothing to close.
std::vector<TFileRecord> RootFiles(TDeviceManager& manager, TStorage* partition) {
    std::vector<TFileRecord> out;
    TFileRecord rec;
    const int32_t h = manager.FindFirst(partition, u"\\", rec);
    if (h == -1) return out;
    do {
        if (!IsDotEntry(rec) && !(rec.Attributes & kAttrDirectory)) out.push_back(rec);
    } while (manager.FindNext(h, rec));
    manager.FindClose(h);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IMAGE START MARLOW_PREVIEW\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt picks its platform plugin while this object is built, so the variable has to be set
    // before it.
    QGuiApplication app(argc, argv);
    SetDefaultEnginePath(argv[3]);
    TDeviceManager manager([](int32_t, const std::string&) { return true; });
    TStorage* partition = nullptr;
    // Text that is not a number parses as 0 and is then looked up as start 0.
    const int64_t start = std::strtoll(argv[2], nullptr, 10);
    // A storage that is not a TStorageWithPartitions leaves partition null, which ends in the
    // error below.
    if (auto* device = dynamic_cast<TStorageWithPartitions*>(manager.FindDevice(Utf8ToWide(argv[1]))))
        for (const TPartitionInformation& p : device->Partitions)
            if (p.Start == start && p.Kind != kPartUnallocated) partition = p.Partition;
    if (partition == nullptr || !manager.OpenFileSystem(partition, false, kModeByType)) {
        std::fprintf(stderr, "no readable volume in %s\n", argv[1]);
        return 1;
    }
    std::vector<TFileRecord> files = RootFiles(manager, partition);
    for (TFileRecord& f : files) SetThumbOf(f, kThumbUnknown);

    TThumbnailManager thumbs(TThumbnailManager::DeviceOpener(manager));
    bool finished = false;
    int pictures = 0;
    // Both handlers are connected before Start so that no signal is missed. The |= keeps finished
    // set once any state has matched.
    QObject::connect(&thumbs, &TThumbnailManager::RunProgress, [&](int state, int) { finished |= state == kThumbFinished; });
    // Only results with n of 0 or more count as pictures; a negative n adds nothing.
    QObject::connect(&thumbs, &TThumbnailManager::ThumbnailReady, [&](quint64, int, int n) { pictures += n >= 0; });
    const auto t0 = std::chrono::steady_clock::now();
    thumbs.Start(1, files);
    while (!finished) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double run = Seconds(t0);
    // The rate counts pictures, not files: 100 files giving 80 pictures in 4 seconds print 20.0.
    std::printf("files %zu\npictures %d\nthumb_seconds %.3f\nthumbs_per_second %.1f\n", files.size(), pictures, run,
                pictures / run);

    TPreviewOptions full;
    full.Embed = 1;
    full.Flag2 = 1;
    full.Background = 0xFFFFFF;
    // One client serves both passes; a new one for each would take away what sets the warm pass
    // apart from the cold.
    TRemotePreviewClient client;
    for (const char* which : {"cold", "warm"}) {
        // Opened before the clock starts, so the time covers the preview and the detach but not
        // the opening.
        auto stream = OpenPreviewStream(files.front(), manager);
        const auto t = std::chrono::steady_clock::now();
        const uint8_t status = client.Preview(stream.get(), u"photo", full, files.front().Size);
        // The client was handed a bare pointer, and the stream is destroyed at the end of this
        // pass, so it must let go first.
        client.DetachStream();
        std::printf("preview_%s_ms %.1f\npreview_%s_status %d\n", which, Seconds(t) * 1000, which, status);
    }

    TLargeImageList store(180, 180);
    store.SetRing(kThumbnailRing);
    // Fetched up front, so the rounds below add the same images again without going back to the
    // manager's store.
    std::vector<QImage> decoded;
    for (int32_t n = 0; n < pictures; ++n) decoded.push_back(thumbs.Store().GetBitmap(n));
    for (int round = 0; round < 10; ++round)
        for (const QImage& picture : decoded) store.Add(picture);
    // The count is worked out, not asked of the store: 1,000 pictures give 10,000, while 250 give
    // 2,500.
    std::printf("store_thumbnails %d\nstore_mb %.1f\n", 10 * pictures,
                static_cast<double>(store.MemoryBytes()) / (1 << 20));
    return 0;
}
