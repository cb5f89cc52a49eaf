// Previews drawn by the real marlow-preview of files on the previews' GPT
// disk (ext4, FAT32 with a deleted JPEG, NTFS), read through the device
// manager: the pictures shown match the originals decoded by djpeg or
// convert and scaled alike; text is shown as text, a binary file and the
// whole disk as hex. Each window leaves a screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QScrollBar>
#include <QTimer>
#include <chrono>
#include <signal.h>
#include <array>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "marlow/app/preview_side.h"
#include "marlow/app/preview_window.h"
#include "marlow/devices/device_manager.h"
#include "tests/marlow/app/preview_fixtures.h"
#include "tests/marlow/devices/device_fixtures.h"
#include "tests/support/qt/qt_harness.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

enum { kExtVolume, kFatVolume, kNtfsVolume };

struct PreviewDisk {
    fs::path dir;
    std::array<int64_t, 3> starts{};
};

// Built once per build tree; concurrent test programs wait on the lock.
bool BuildPreviewDisk(PreviewDisk& out) {
    for (const char* tool : {"convert", "cjpeg", "djpeg", "sgdisk", "mke2fs", "mkfs.fat", "mcopy", "mdel",
                             "mkntfs", "ntfs-3g"})
        if (!testsupport::RequireTool(tool)) return false;
    out.dir = testsupport::BuildCachedFixture(fs::path(QUARNELL_SOURCE_DIR) / "tests/marlow/app/preview_disk.sh",
                                              "preview-disks", "", "the previews' disk");
    if (out.dir.empty()) return false;
    std::ifstream starts(out.dir / "starts");
    for (int64_t& s : out.starts) starts >> s;
    return true;
}

// The original decoded by the given command and scaled to the size shown.
QImage Reference(const std::string& decode, QSize size) {
    // One file per test process: ctest runs the tests side by side.
    const fs::path ppm = fs::path(QUARNELL_TEST_SCRATCH) / "previews" /
                         ("reference-" + std::to_string(::getpid()) + ".ppm");
    fs::create_directories(ppm.parent_path());
    const auto r = RunCommand(decode + " | convert - -resize " + std::to_string(size.width()) + "x" +
                              std::to_string(size.height()) + "! " + ShellQuote(ppm.string()));
    EXPECT_EQ(r.status, 0) << r.output;
    const QImage image = QImage(QString::fromStdString(ppm.string())).convertToFormat(QImage::Format_RGB888);
    fs::remove(ppm);
    return image;
}

// Mean difference per channel and the share of pixels off by more than 32.
void ExpectClose(const QImage& shown, const QImage& reference, const char* what) {
    ASSERT_FALSE(shown.isNull()) << what;
    ASSERT_EQ(shown.size(), reference.size()) << what;
    const QImage a = shown.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    int64_t far = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = reference.pixelColor(x, y);
            const int d = std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                    std::abs(p.blue() - q.blue())});
            sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
            far += d > 32;
        }
    }
    const double pixels = double(a.width()) * a.height();
    EXPECT_LT(sum / (3 * pixels), 4.0) << what;
    EXPECT_LT(far / pixels, 0.01) << what;
}

struct EndToEnd : ::testing::Test {
    void SetUp() override {
        SetDefaultEnginePath(std::filesystem::path(QUARNELL_BIN_DIR) / "marlow-preview");
        ASSERT_TRUE(BuildPreviewDisk(disk));
        manager = devicetest::MakeManager();
        device = devicetest::OpenByPath(*manager, disk.dir / "disk.img");
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override { SetDefaultEnginePath({}); }
    std::map<std::string, TFileRecord> Files(int volume, uint8_t mode = 0) {
        TPartition* partition = devicetest::PartitionAt(*device, disk.starts[volume]);
        EXPECT_NE(partition, nullptr);
        if (!partition) return {};
        EXPECT_TRUE(mode ? manager->OpenFileSystem(partition, false, mode)
                         : devicetest::OpenVolume(*manager, *device, disk.starts[volume]) != nullptr);
        return devicetest::ListThroughManager(*manager, partition);
    }
    std::string Source(const char* name) { return ShellQuote((disk.dir / name).string()); }

    PreviewDisk disk;
    std::unique_ptr<TDeviceManager> manager;
    TStorageWithPartitions* device = nullptr;
};

TEST_F(EndToEnd, FullPreviewsOfAJpegAndAPngShowTheirPictures) {
    const auto ext = Files(kExtVolume);
    const struct {
        const char* path;
        std::string decode;
        const char* shot;
    } cases[] = {
        {"pics/photo.jpg", "djpeg -pnm " + Source("photo.jpg"), "full_preview_jpeg"},
        {"pics/chart.png", "convert " + Source("chart.png") + " ppm:-", "full_preview_png"},
    };
    for (const auto& c : cases) {
        TfmPreview window(nullptr, *manager);
        window.SetFile(ext.at(c.path));
        window.show();
        window.RunPreview();
        ASSERT_EQ(window.LastStatus(), kStatusOk) << c.path;
        EXPECT_TRUE(window.Memo()->toPlainText().startsWith("Ok")) << c.path;
        const QImage shown = window.PicturePanel()->Picture();
        EXPECT_LE(shown.width(), 800);
        EXPECT_LE(shown.height(), 600);
        ExpectClose(shown, Reference(c.decode, shown.size()), c.path);
        testsupport::SaveScreenshot(window, c.shot);
    }
}

TEST_F(EndToEnd, SidePreviewFillsThePanelAndTheDeletedFatPictureIsShown) {
    QMainWindow main;
    TPreviewController previews(*manager, nullptr, &main);
    main.addDockWidget(Qt::BottomDockWidgetArea, previews.Dock());
    main.resize(900, 800);
    main.show();
    previews.AutoPreview = true;
    std::vector<bool> locks;
    previews.SetUIEnabled = [&](bool on) { locks.push_back(on); };
    QImage side;
    QObject::connect(&previews, &TPreviewController::SidePicture, [&](const QImage& p) { side = p; });

    auto ext = Files(kExtVolume);
    ASSERT_TRUE(previews.PreviewRecord(ext.at("pics/photo.jpg"), true, true));
    EXPECT_EQ(locks, (std::vector<bool>{false, true}));
    EXPECT_EQ(previews.Dock()->windowTitle(), "photo.jpg");
    const QImage shown = previews.Dock()->Panel()->Picture();
    ExpectClose(shown, Reference("djpeg -pnm " + Source("photo.jpg"), shown.size()), "side preview");
    EXPECT_FALSE(side.isNull());
    testsupport::SaveScreenshot(main, "side_preview_panel");

    constexpr uint8_t kDeletedByType = 19;
    const auto fat = Files(kFatVolume, kDeletedByType);
    const TFileRecord* gone = nullptr;
    for (const auto& [path, record] : fat)
        if ((record.Attributes & kAttrDeleted) && path.find("ONE.JPG") != std::string::npos) gone = &record;
    for (const auto& [path, record] : fat)
        if (!gone && (record.Attributes & kAttrDeleted) && path.find("one.jpg") != std::string::npos) gone = &record;
    ASSERT_NE(gone, nullptr);
    TFileRecord deleted = *gone;
    ASSERT_TRUE(previews.PreviewRecord(deleted, false, true));
    const QImage restored = previews.Dock()->Panel()->Picture();
    ExpectClose(restored, Reference("djpeg -pnm " + Source("gone.jpg"), restored.size()), "deleted picture");
    testsupport::SaveScreenshot(main, "side_preview_deleted");

    // The NTFS copy of the PNG goes the same way.
    TFileRecord chart = Files(kNtfsVolume).at("chart.png");
    ASSERT_TRUE(previews.PreviewRecord(chart, false, true));
    const QImage ntfs = previews.Dock()->Panel()->Picture();
    ExpectClose(ntfs, Reference("convert " + Source("chart.png") + " ppm:-", ntfs.size()), "ntfs picture");
}

// A text of 5,000 lines (seq's) in the panel: its page is drawn at the size
// its letters were drawn, from its first line, with a scroll bar to reach
// the rest; a picture is still fitted into the panel with none. The full
// preview shows the page alike.
TEST_F(EndToEnd, TextInThePanelIsShownAtItsSizeWithAScrollBar) {
    QMainWindow main;
    TPreviewController previews(*manager, nullptr, &main);
    main.addDockWidget(Qt::BottomDockWidgetArea, previews.Dock());
    main.resize(900, 600);
    main.show();
    previews.Dock()->show();
    auto ext = Files(kExtVolume);
    ASSERT_TRUE(previews.PreviewRecord(ext.at("pics/long.txt"), false, true));
    TPreviewPicture* panel = previews.Dock()->Panel();
    const QImage page = panel->Picture();
    ASSERT_TRUE(panel->ShowsPage());
    EXPECT_EQ(panel->PictureRect(), QRect(QPoint(0, 0), page.size()));
    QScrollBar* bar = panel->verticalScrollBar();
    ASSERT_GT(page.height(), panel->viewport()->height()) << "the panel is lower than the page";
    QApplication::processEvents();  // the bar shows on a queued call
    EXPECT_TRUE(bar->isVisible());
    bar->setValue(bar->maximum());
    EXPECT_EQ(panel->PictureRect().bottom(), panel->viewport()->height() - 1) << "the page's end is reached";
    testsupport::SaveScreenshot(main, "side_preview_long_text");

    ASSERT_TRUE(previews.PreviewRecord(ext.at("pics/photo.jpg"), false, true));
    EXPECT_FALSE(panel->ShowsPage());
    QApplication::processEvents();
    EXPECT_FALSE(panel->verticalScrollBar()->isVisible());
    EXPECT_TRUE(panel->viewport()->rect().contains(panel->PictureRect()));

    TfmPreview window(nullptr, *manager);
    window.SetFile(ext.at("pics/long.txt"));
    window.show();
    ASSERT_TRUE(window.RunPreview());
    EXPECT_TRUE(window.PicturePanel()->ShowsPage());
    EXPECT_EQ(window.PicturePanel()->PictureRect().size(), window.PicturePanel()->Picture().size());
}

TEST_F(EndToEnd, TextIsTextAndBinariesAndDisksAreHex) {
    const auto ext = Files(kExtVolume);
    const struct {
        const char* path;
        bool hex;
        const char* kind;
    } cases[] = {
        {"pics/notes.txt", false, "Text"},
        {"pics/blob.bin", false, "Hex"},
        {"pics/notes.txt", true, "Hex"},  // the hex preview of a file
    };
    for (const auto& c : cases) {
        TfmPreview window(nullptr, *manager);
        window.SetFile(ext.at(c.path), c.hex);
        window.show();
        ASSERT_TRUE(window.RunPreview()) << c.path;
        EXPECT_EQ(window.Client()->Adaptor().Text2, c.kind) << c.path;
        EXPECT_FALSE(window.PicturePanel()->Picture().isNull());
        testsupport::SaveScreenshot(window, std::string("preview_") + c.kind + (c.hex ? "_forced" : ""));
    }

    TfmPreview window(nullptr, *manager);
    TFileRecord record;
    std::u16string name = u"disk.img";
    std::copy(name.begin(), name.end(), record.Name);
    window.SetDisk(record, device);
    window.show();
    ASSERT_TRUE(window.RunPreview());
    EXPECT_EQ(window.Client()->Adaptor().Text2, "Hex");
    // The size handed over is the storage's, and only the first sectors are read.
    EXPECT_NE(window.Client()->Adaptor().Text1.find(std::to_string(device->ByteSize)), std::string::npos);
    EXPECT_LT(window.Client()->Adaptor().BytesAsked.load(), 64 * 1024);
    testsupport::SaveScreenshot(window, "preview_whole_disk");
}

TEST_F(EndToEnd, ClosingTheFullPreviewWhileItLoadsEndsTheProgram) {
    SetDefaultEnginePath(MARLOW_SCRIPTED_ENGINE);
    previewtest::UseScript("hang");
    const auto ext = Files(kExtVolume);
    TfmPreview window(nullptr, *manager);
    window.SetFile(ext.at("pics/photo.jpg"));
    window.show();
    pid_t engine = 0;
    QTimer watch;
    // One close only: a later tick, before the worker has seen the cancel,
    // would find the engine already gone and take its pid as 0.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (window.Client() && window.Client()->Loading && window.Client()->EnginePid() > 0) {
            engine = window.Client()->EnginePid();
            watch.stop();
            window.reject();
        }
    });
    watch.start(20);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(window.RunPreview());
    previewtest::UseScript("ok");
    EXPECT_EQ(window.LastStatus(), kStatusCanceled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_GT(engine, 0);
    EXPECT_TRUE(::kill(engine, 0) != 0 && errno == ESRCH);
    EXPECT_EQ(window.Client()->EnginePid(), 0);
}

}  // namespace
