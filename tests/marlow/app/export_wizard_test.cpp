// The export wizard end to end, offscreen: records taken from the device
// manager over the export disk, pages 1 -> 2 -> 5 -> 12 -> 13, and the output
// against what debugfs, mtools and ntfs-3g take out of the same volumes;
// failures through the recovery-error dialog; the folder history.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QLabel>
#include <QMainWindow>
#include <QRegularExpression>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include "marlow/app/export_wizard.h"
#include "marlow/app/recover_error.h"
#include "marlow/app/taskbar_progress.h"
#include "marlow/app/tree_export.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/log.h"
#include "marlow/base/settings.h"
#include "tests/marlow/app/qt_helpers.h"
#include "tests/marlow/app/session_bus.h"
#include "tests/marlow/devices/device_fixtures.h"
#include "tests/marlow/devices/export_fixtures.h"
#include "tests/support/fixtures.h"
#include "tests/support/hung_test.h"

namespace fs = std::filesystem;
using namespace exporttest;

namespace {

class ExportWizard : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("MARLOW_CONFIG_DIR", config_.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("MARLOW_CONFIG_DIR"); }

    fs::path Target(const std::string& name) {
        const fs::path dir = fs::path(QUARNELL_TEST_SCRATCH) / "export-wizard" / name;
        fs::remove_all(dir);
        return dir;
    }
    // Walks the "Save Files" road to the Result page.
    static void RunRoad(TfmExport& wizard, const fs::path& target, bool keep = true) {
        wizard.show();
        ASSERT_TRUE(PumpUntil([&] { return wizard.CurrentPage() == kPageChoose; }));
        wizard.btnNext->click();
        ASSERT_TRUE(PumpUntil([&] { return wizard.CurrentPage() == kPageFolder; }));
        wizard.cbOutputFolder->setEditText(QString::fromStdString(target.string()));
        wizard.cbSaveDirStructure->setChecked(keep);
        wizard.btnNext->click();
        ASSERT_EQ(wizard.CurrentPage(), kPageFileList);
        wizard.btnNext->click();
        ASSERT_EQ(wizard.CurrentPage(), kPageResult);
    }
    testsupport::ScratchDir config_;
};

std::vector<TChosenItem> Chosen(const OpenedVolume& v, const std::vector<std::string>& names) {
    const auto root = RootRecords(*v.manager, v.partition);
    std::vector<TChosenItem> out;
    for (const std::string& n : names) {
        EXPECT_TRUE(root.count(n)) << n;
        if (root.count(n)) out.push_back({root.at(n), {}, {}});
    }
    return out;
}

// The last page of a run stopped by Cancel, from what stands on the disk:
// the files handed to the writers and not begun when the run stopped are
// dropped, and the counts must say so. Each saved file equals the
// reference; at least `atLeast` are saved.
std::string CancelledResult(const fs::path& target, const fs::path& reference, uint64_t chosen, uint64_t failed,
                            uint64_t atLeast) {
    const auto expected = ReadHostTree(reference);
    uint64_t saved = 0;
    uint64_t folders = 0;
    for (const auto& [path, entry] : ReadHostTree(target)) {
        if (entry.data == "<dir>") {
            ++folders;
            continue;
        }
        ++saved;
        EXPECT_TRUE(expected.count(path) && expected.at(path) == entry) << path;
    }
    EXPECT_GE(saved, atLeast);
    std::string text = std::to_string(saved) + " Files and " + std::to_string(folders) + " Folders were recovered";
    if (failed > 0) text += "\n" + std::to_string(failed) + " could not be recovered (see the log)";
    return text + "\nThe export was canceled: " + std::to_string(chosen - saved - failed) + " of " +
           std::to_string(chosen) + " files were not saved";
}

struct RoadCase {
    Volume volume;
    std::vector<std::string> chosen;
    const char* reference;
    const char* result;
};
void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.reference; }

class ExportWizardRoad : public ExportWizard, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(ExportWizardRoad, SavesWhatIndependentToolsTakeOut) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    const RoadCase& c = GetParam();
    OpenedVolume v = OpenExportVolume(disk, c.volume);
    ASSERT_NE(v.partition, nullptr);
    TfmExport wizard(nullptr, *v.manager, 0, Chosen(v, c.chosen));
    const fs::path target = Target(c.reference);
    RunRoad(wizard, target);
    EXPECT_EQ(wizard.lbRecoveredResult->text().toStdString(), c.result);
    EXPECT_TRUE(wizard.lnkDestFolder->isVisible());
    auto got = ReadHostTree(target);
    got.erase("hello.txt_info");
    EXPECT_EQ(got, ReadHostTree(disk.dir / "ref" / c.reference));
    // The folders counted are those made, the chosen ones too.
    const auto folders = std::count_if(got.begin(), got.end(), [](const auto& e) { return e.second.data == "<dir>"; });
    EXPECT_NE(std::string(c.result).find(" and " + std::to_string(folders) + " Folders "), std::string::npos);
    SaveScreenshot(wizard, std::string("export_wizard_") + c.reference);
    wizard.btnNext->click();
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, ExportWizardRoad,
    ::testing::Values(RoadCase{kExt, {"hello.txt", "docs"}, "ext", "4 Files and 2 Folders were recovered"},
                      RoadCase{kFat, {"hello.txt", "sub"}, "fat", "3 Files and 1 Folders were recovered"},
                      RoadCase{kNtfs, {"hello.txt", "docs", "packed"}, "ntfs", "3 Files and 2 Folders were recovered"}),
    [](const auto& info) { return std::string(info.param.reference); });

// Cuts the data of one named file short; the first `failures` attempts only.
class ShortExport : public TExportFile {
public:
    ShortExport(TExportError e, TExportProgress p, TDeviceManager& m, int failures)
        : TExportFile(std::move(e), std::move(p), m), failures_(failures) {}

protected:
    std::unique_ptr<TBlockFileStreamStorage> OpenData(const TFileRecord& record) override {
        if (RecordName(record) != u"big.bin" || failures_-- <= 0) return TExportFile::OpenData(record);
        return std::make_unique<MemoryData>(std::string(record.Size, 'x'), 1000);
    }

private:
    int failures_;
};

// Answers every recovery-error dialog with a click of the mouse on the named
// button, after moving its folder when asked to; OnAsked sees the dialog
// and the disk first, while the question waits.
struct ErrorAnswerer {
    ErrorAnswerer(const char* button, std::string folder) : button_(button), folder_(std::move(folder)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = dynamic_cast<TfmRecoverError*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible()) return;
            texts.push_back(dialog->lbErrorDetails->text().toStdString());
            if (OnAsked) OnAsked(*dialog);
            if (!folder_.empty()) dialog->SetFolder(folder_);
            auto* button = dialog->findChild<QPushButton*>(button_);
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        });
        timer_.start(5);
    }
    std::vector<std::string> texts;
    std::function<void(TfmRecoverError&)> OnAsked;

private:
    const char* button_;
    std::string folder_;
    QTimer timer_;
};

TEST_F(ExportWizard, ShortReadReachesTheRecoveryErrorDialog) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    struct Case {
        const char* button;
        bool moveFolder;
        const char* result;  // null: a cancelled run's, from the disk
        std::string partialInFirst;  // "" when absent
    };
    const Case cases[] = {
        {"btSkip", false, "3 Files and 2 Folders were recovered\n1 could not be recovered (see the log)",
         std::string(1000, 'x')},
        {"btCancel", false, nullptr, ""},
        {"btRetry", true, "4 Files and 2 Folders were recovered", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        OpenedVolume v = OpenExportVolume(disk, kExt);
        ASSERT_NE(v.partition, nullptr);
        TfmExport wizard(nullptr, *v.manager, 0, Chosen(v, {"hello.txt", "docs"}));
        TDeviceManager& devices = *v.manager;
        wizard.SetFileExportClass([&devices](TExportError e, TExportProgress p) {
            return std::make_unique<ShortExport>(std::move(e), std::move(p), devices, 1);
        });
        const fs::path first = Target(std::string("short-") + c.button);
        const fs::path second = Target(std::string("short-moved-") + c.button);
        ErrorAnswerer answerer(c.button, c.moveFolder ? second.string() + "/" : "");
        // Were Marlow killed while the question waits, no file would stand
        // short under its own name: what was read of big.bin is marked.
        const auto reference = ReadHostTree(disk.dir / "ref/ext");
        // A writer may still end the file it had begun when the question
        // came; nothing else changes until the answer.
        answerer.OnAsked = [&](TfmRecoverError&) {
            std::string wrong;
            const auto marked = [&] {
                const auto standing = ReadHostTree(first);
                wrong.clear();
                for (const auto& [path, entry] : standing)
                    if (!path.ends_with(kPartialSuffix) && entry.data != "<dir>" &&
                        !(reference.count(path) && reference.at(path).data == entry.data))
                        wrong += " short: " + path;
                if (!standing.count("docs/big.bin.partial") ||
                    standing.at("docs/big.bin.partial").data != std::string(1000, 'x'))
                    wrong += " no docs/big.bin.partial";
                return wrong.empty();
            };
            QElapsedTimer waited;
            waited.start();
            while (!marked() && waited.elapsed() < testsupport::kHungTestMs) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_EQ(wrong, "");
        };
        RunRoad(wizard, first);
        ASSERT_EQ(answerer.texts.size(), 1u);
        // The cause and the source, not a failed save.
        EXPECT_EQ(answerer.texts[0].rfind("docs\\big.bin\r\n\r\nRead Error: the volume gave no data past byte 1000 of "
                                          "1300000 of docs\\big.bin on ", 0),
                  0u)
            << answerer.texts[0];
        // big.bin is the first entry of docs by name: the rest of docs comes
        // after the question, and Cancel keeps only what was whole before it.
        EXPECT_EQ(wizard.lbRecoveredResult->text().toStdString(),
                  c.result ? c.result : CancelledResult(first, disk.dir / "ref/ext", 4, 1, 0));
        // A cut copy never keeps the file's own name.
        EXPECT_FALSE(fs::exists(first / "docs/big.bin"));
        const fs::path partial = first / "docs/big.bin.partial";
        EXPECT_EQ(fs::exists(partial) ? ReadHostTree(first / "docs").at("big.bin.partial").data : "", c.partialInFirst);
        // Cancel ends the run: the item after the failing one is never written.
        EXPECT_EQ(fs::exists(first / "hello.txt"), std::string(c.button) == "btSkip");
        if (c.moveFolder) {
            // This and every later item go to the new folder.
            const auto moved = ReadHostTree(second);
            const auto reference = ReadHostTree(disk.dir / "ref/ext");
            EXPECT_EQ(moved.at("docs/big.bin"), reference.at("docs/big.bin"));
            EXPECT_EQ(moved.at("hello.txt"), reference.at("hello.txt"));
        }
    }
}

// mke2fs makes a volume whose folder "named" holds a file with a name of 200
// characters and no blank, as downloaded files are named; it is exported
// into a folder whose path has 170. Every page, the run and the last page
// keep the wizard and its buttons on the screen, and Finish ends it with the
// file saved as it was put in.
TEST_F(ExportWizard, LongNamesAndPathsKeepEveryPageOnTheScreen) {
    REQUIRE_TOOL("mke2fs");
    testsupport::ScratchDir dir;
    std::string name = "Downloaded_";
    while (name.size() < 196) name += "Meeting_Recording_WMV_HD_";
    name.resize(196);
    name += ".bin";
    const std::string data = testsupport::PatternBytes(70000, 3);
    fs::create_directories(dir / "src" / "named");
    testsupport::WriteTextFile(dir / "src" / "named" / name, data);
    const fs::path image = dir / "named.img";
    const auto made = testsupport::RunCommand("timeout 60 mke2fs -q -F -t ext2 -d " +
                                              testsupport::ShellQuote((dir / "src").string()) + " " +
                                              testsupport::ShellQuote(image.string()) + " 4M 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    OpenedVolume v;
    v.manager = devicetest::MakeManager();
    TStorageWithPartitions* device = devicetest::OpenByPath(*v.manager, image);
    ASSERT_NE(device, nullptr);
    v.partition = devicetest::OpenVolume(*v.manager, *device, 0);
    ASSERT_NE(v.partition, nullptr);
    fs::path target = Target("long-destination");
    target /= std::string(std::max<size_t>(170 - std::min<size_t>(target.string().size() + 1, 169), 1), 'd');
    ASSERT_GE(target.string().size(), 170u);
    // A run before this one chose it: the folder list holds it.
    SettingsWriteInt("Save", "count", 1);
    SettingsWriteString("Save", "dir0", target.string());
    TfmExport wizard(nullptr, *v.manager, 0, Chosen(v, {"named"}));

    std::vector<std::string> off;
    auto look = [&](const char* when) {
        QCoreApplication::processEvents();
        for (const std::string& part : testsupport::OffScreen(wizard)) off.push_back(std::string(when) + ": " + part);
    };
    // While it runs, as often as the run lets the window update.
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (wizard.CurrentPage() == kPageProgress) look("during the run");
    });
    during.start(1);
    wizard.show();
    ASSERT_TRUE(PumpUntil([&] { return wizard.CurrentPage() == kPageChoose; }));
    look("choose");
    wizard.btnNext->click();
    ASSERT_TRUE(PumpUntil([&] { return wizard.CurrentPage() == kPageFolder; }));
    wizard.cbOutputFolder->setEditText(QString::fromStdString(target.string()));
    look("folder");
    wizard.btnNext->click();
    ASSERT_EQ(wizard.CurrentPage(), kPageFileList);
    look("file list");
    wizard.btnNext->click();
    ASSERT_EQ(wizard.CurrentPage(), kPageResult);
    look("result");
    during.stop();
    EXPECT_EQ(off, std::vector<std::string>{});
    EXPECT_EQ(wizard.lbRecoveredResult->text().toStdString(), "1 Files and 1 Folders were recovered");
    EXPECT_EQ(testsupport::ReadTextFile(target / "named" / name), data);
    wizard.btnNext->click();
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_FALSE(wizard.isVisible());
}

// "long" of the ext4 volume holds long/a.../b.../c.../f.txt (300 letters
// without a blank), a path too long to save, beside long/a.../b.../near.txt.
// The question about it fits on the screen with its buttons, which take a
// click; whatever the answer, the last page counts f.txt as not recovered,
// and its counts are what stands on the disk and add up to the choice.
TEST_F(ExportWizard, ALongPathIsAskedOnTheScreenAndCountedAsNotSaved) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    for (const char* button : {"btSkip", "btRetry", "btCancel"}) {
        SCOPED_TRACE(button);
        OpenedVolume v = OpenExportVolume(disk, kExt);
        ASSERT_NE(v.partition, nullptr);
        TfmExport wizard(nullptr, *v.manager, 0, Chosen(v, {"long"}));
        ErrorAnswerer answerer(button, "");
        answerer.OnAsked = [](TfmRecoverError& dialog) {
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            EXPECT_TRUE(screen.contains(dialog.frameGeometry()))
                << dialog.frameGeometry().width() << "x" << dialog.frameGeometry().height() << " on "
                << screen.width() << "x" << screen.height();
            for (QPushButton* b : {dialog.btRetry, dialog.btSkip, dialog.btCancel}) {
                EXPECT_TRUE(b->isVisible() && b->isEnabled()) << b->objectName().toStdString();
                EXPECT_TRUE(screen.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())))
                    << b->objectName().toStdString();
            }
        };
        const fs::path target = Target(std::string("long-") + button);
        RunRoad(wizard, target);
        ASSERT_EQ(answerer.texts.size(), 1u);
        const std::string a(100, 'a'), b(100, 'b'), c(100, 'c');
        // The path is broken for the screen, not cut: every letter is there.
        std::string asked = answerer.texts[0];
        std::erase(asked, '\n');
        EXPECT_EQ(asked.rfind("long\\" + a + "\\" + b + "\\" + c + "\r\r", 0), 0u) << asked;
        const uint64_t chosen = wizard.Tree()->CheckedFiles();
        EXPECT_EQ(chosen, 2u) << "f.txt is chosen too";
        uint64_t files = 0, folders = 0;
        for (const auto& [path, entry] : ReadHostTree(target)) ++(entry.data == "<dir>" ? folders : files);
        EXPECT_FALSE(fs::exists(target / "long" / a / b / c));
        EXPECT_LE(files, 1u);
        std::string expected = std::to_string(files) + " Files and " + std::to_string(folders) +
                               " Folders were recovered\n1 could not be recovered (see the log)";
        if (std::string(button) == "btCancel")
            expected += "\nThe export was canceled: " + std::to_string(chosen - files - 1) + " of 2 files were not saved";
        else
            EXPECT_EQ(files + 1, chosen);
        EXPECT_EQ(wizard.lbRecoveredResult->text().toStdString(), expected);
    }
}

// The NTFS volume cut inside docs/big.bin, whose folder docs/deep is past
// the cut: the last page and the log name the folder that could not be
// read, and the read problem is logged as one.
TEST_F(ExportWizard, AFolderThatCannotBeReadIsNamed) {
    const fs::path dir = BuildCutNtfs();
    ASSERT_FALSE(dir.empty());
    OpenedVolume v;
    v.manager = devicetest::MakeManager();
    TStorageWithPartitions* device = devicetest::OpenByPath(*v.manager, dir / "cut.img");
    ASSERT_NE(device, nullptr);
    v.partition = devicetest::OpenVolume(*v.manager, *device, 0);
    ASSERT_NE(v.partition, nullptr);
    std::mutex lock;
    std::vector<std::pair<std::string, uint8_t>> logged;
    SetLogCallback([&](const std::string& line, uint8_t level) {
        std::lock_guard guard(lock);
        logged.emplace_back(line, level);
    });
    TfmExport wizard(nullptr, *v.manager, 0, Chosen(v, {"docs"}));
    ErrorAnswerer answerer("btSkip", "");
    RunRoad(wizard, Target("cut-ntfs"));
    SetLogCallback({});
    EXPECT_EQ(answerer.texts.size(), 1u);
    EXPECT_EQ(wizard.lbRecoveredResult->text().toStdString(),
              "2 Files and 2 Folders were recovered\n2 could not be recovered (see the log)\n"
              "The folder could not be read: docs\\deep");
    std::set<std::string> errors;
    for (const auto& [line, level] : logged)
        if (level == kLogError) errors.insert(line.substr(0, line.find(" past byte")));
    // The reader's own lines about the clusters come beside these.
    EXPECT_TRUE(errors.count("Read Error: the volume gave no data")) << ::testing::PrintToString(errors);
    EXPECT_TRUE(errors.count("The folder could not be read whole: docs\\deep")) << ::testing::PrintToString(errors);
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string& e) { return e.find(ErrorCodeText(kErrFileSave)) != std::string::npos; }),
              0);
}

// Holds the run in the middle of big.bin until the gate opens: its first
// piece is handed to a writer, the rest not yet read.
class GatedExport : public TExportFile {
public:
    GatedExport(TExportError e, TExportProgress p, TDeviceManager& m, std::atomic<bool>& waiting,
                std::atomic<bool>& gate)
        : TExportFile(std::move(e), Gated(std::move(p), waiting, gate), m) {}

private:
    static TExportProgress Gated(TExportProgress p, std::atomic<bool>& waiting, std::atomic<bool>& gate) {
        return [p = std::move(p), &waiting, &gate, reports = 0](int32_t percent, const std::string& text,
                                                                 int32_t kind) mutable {
            if (text.ends_with("/big.bin") && ++reports == 2) {
                waiting = true;
                testsupport::WaitUntil([&gate] { return gate.load(); });
            }
            return p(percent, text, kind);
        };
    }
};

// The files below `target` that stand under their own name with fewer bytes
// than their source in `reference`.
std::vector<std::string> ShortUnderOwnName(const fs::path& target, const fs::path& reference) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(target, error)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".partial") continue;
        const fs::path relative = fs::relative(entry.path(), target);
        if (entry.file_size() != fs::file_size(reference / relative, error))
            found.push_back(relative.string() + ": " + std::to_string(entry.file_size()));
    }
    return found;
}

// While the abort question is open, big.bin is held half written by a
// writer; it stands under its partial name only, never short under its own.
TEST_F(ExportWizard, CancelDuringTheRunAsksFirst) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    struct Case {
        QMessageBox::StandardButton answer;
        const char* result;  // null: a cancelled run's, from the disk
        bool bigWritten;
    };
    for (const Case& c : {Case{QMessageBox::Cancel, "4 Files and 2 Folders were recovered", true},
                          Case{QMessageBox::Ok, nullptr, false}}) {
        OpenedVolume v = OpenExportVolume(disk, kExt);
        ASSERT_NE(v.partition, nullptr);
        TfmExport wizard(nullptr, *v.manager, 0, Chosen(v, {"hello.txt", "docs"}));
        std::atomic<bool> waiting{false};
        std::atomic<bool> gate{false};
        TDeviceManager& devices = *v.manager;
        wizard.SetFileExportClass([&](TExportError e, TExportProgress p) {
            return std::make_unique<GatedExport>(std::move(e), std::move(p), devices, waiting, gate);
        });
        const fs::path target = Target("cancel-run");
        const auto bigBegun = [&] {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(target / "docs", error))
                if (entry.path().filename().string().starts_with("big.bin") && entry.file_size(error) >= 512 * 1024)
                    return true;
            return false;
        };
        BoxAnswerer answerer(c.answer);
        std::vector<std::string> shortFiles{"the question was not seen"};
        answerer.onOpen = [&] { shortFiles = ShortUnderOwnName(target, disk.dir / "ref/ext"); };
        QTimer press;
        QObject::connect(&press, &QTimer::timeout, [&] {
            if (!waiting || gate || !bigBegun()) return;
            wizard.btnCancelClick();
            gate = true;
        });
        press.start(5);
        RunRoad(wizard, target);
        EXPECT_EQ(answerer.texts, (std::vector<std::string>{"Abort current operation?"}));
        EXPECT_EQ(answerer.captions, (std::vector<std::string>{"Confirmation"}));
        EXPECT_EQ(shortFiles, std::vector<std::string>{});
        // The files before docs/big.bin were handed to the writers; those
        // not begun when OK came are dropped.
        EXPECT_EQ(wizard.lbRecoveredResult->text().toStdString(),
                  c.result ? c.result : CancelledResult(target, disk.dir / "ref/ext", 4, 0, 0));
        EXPECT_EQ(fs::exists(target / "docs/big.bin"), c.bigWritten);
        EXPECT_FALSE(fs::exists(target / "docs/big.bin.partial"));
    }
}

// The destination is slow to make files (5 ms each) until the question is
// answered, so the writers hold many files they have not written when it
// opens. While it is open nothing more is saved, measured twice 2 s apart.
// Cancel then lets the run go on to every file equal to what mke2fs was
// given; OK stops it at once, adds no file (the files being written when it
// opened were done before the first count), and the last page's count of
// files not saved is what is missing on the disk.
TEST_F(ExportWizard, TheAbortQuestionHoldsTheRun) {
    fs::path source;
    OpenedVolume v = OpenManyFiles(source);
    ASSERT_NE(v.partition, nullptr);
    const auto expected = ReadHostTree(source);
    ASSERT_EQ(expected.size(), kManyFiles);
    for (const QMessageBox::StandardButton answer : {QMessageBox::Cancel, QMessageBox::Ok}) {
        SCOPED_TRACE(answer == QMessageBox::Ok ? "OK" : "Cancel");
        TfmExport wizard(nullptr, *v.manager, 0, Chosen(v, {"many"}));
        SlowTargetExport* exporter = nullptr;
        TDeviceManager& devices = *v.manager;
        wizard.SetFileExportClass([&](TExportError e, TExportProgress p) {
            auto made = std::make_unique<SlowTargetExport>(std::move(e), std::move(p), devices);
            made->slowMicros = 5000;
            // However late the press comes on a busy machine, most files
            // are still to be saved when the question opens.
            made->holdAfter = 300;
            exporter = made.get();
            return made;
        });
        const fs::path target = Target(answer == QMessageBox::Ok ? "held-ok" : "held-cancel");
        const auto saved = [&] { return EntriesIn(target / "many"); };
        QTimer press;
        QObject::connect(&press, &QTimer::timeout, [&] {
            if (wizard.CurrentPage() != kPageProgress || saved() < 100) return;
            press.stop();
            exporter->LetGo();
            wizard.btnCancel->click();
        });
        press.start(2);
        size_t first = 0, second = 0;
        QElapsedTimer open, answered;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            if (!open.isValid()) open.start();
            if (first == 0 && open.elapsed() >= 200) first = saved();
            if (first == 0 || open.elapsed() < 2200) return;
            second = saved();
            exporter->slowMicros = 0;
            answered.start();
            user.stop();
            box->button(answer)->click();
        });
        user.start(20);
        RunRoad(wizard, target);
        const qint64 afterAnswer = answered.isValid() ? answered.elapsed() : -1;
        ASSERT_GT(first, 0u);
        EXPECT_LT(first, kManyFiles - 1000) << "the question came too late to show anything";
        EXPECT_EQ(second, first) << "files were saved while the question was open";
        const auto tree = ReadHostTree(target / "many");
        for (const auto& [name, entry] : tree) {
            ASSERT_TRUE(expected.count(name)) << name;
            EXPECT_EQ(entry, expected.at(name)) << name;
        }
        if (answer == QMessageBox::Cancel) {
            EXPECT_EQ(tree.size(), kManyFiles);
            EXPECT_EQ(wizard.lbRecoveredResult->text().toStdString(), "4000 Files and 1 Folders were recovered");
        } else {
            EXPECT_EQ(tree.size(), second) << "OK let the writers go on with what they held";
            EXPECT_GE(afterAnswer, 0);
            // At once on a quiet machine; the bound leaves room for a busy
            // one, and the count above shows no file was added after OK.
            EXPECT_LT(afterAnswer, 10000) << "OK stops the run at once";
            EXPECT_EQ(wizard.lbRecoveredResult->text().toStdString(),
                      std::to_string(tree.size()) + " Files and 1 Folders were recovered\nThe export was canceled: " +
                          std::to_string(kManyFiles - tree.size()) + " of 4000 files were not saved");
        }
    }
}

TEST_F(ExportWizard, RunExportWizardForwardsProgressAndMarksBusy) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    OpenedVolume v = OpenExportVolume(disk, kExt);
    ASSERT_NE(v.partition, nullptr);
    std::vector<std::string> calls;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* wizard = dynamic_cast<TfmExport*>(QApplication::activeModalWidget());
        if (wizard == nullptr) return;
        if (wizard->CurrentPage() == kPageChoose) wizard->btnNext->click();
        else wizard->btnCancel->click();
    });
    driver.start(5);
    TExportWizardHooks hooks;
    hooks.Busy = [&](bool on) { calls.push_back(on ? "busy on" : "busy off"); };
    hooks.Forwarding = [&](TfmExport* wizard) {
        calls.push_back(wizard ? "forward to wizard" : "forward to none");
    };
    EXPECT_TRUE(RunExportWizard(nullptr, *v.manager, Chosen(v, {"hello.txt"})));
    EXPECT_TRUE(calls.empty()) << "without hooks nothing is called";
    EXPECT_TRUE(RunExportWizard(nullptr, *v.manager, Chosen(v, {"hello.txt"}), hooks));
    EXPECT_EQ(calls, (std::vector<std::string>{"forward to wizard", "busy on", "busy off", "forward to none"}));
}

// The run's percentages show on the main window's caption and its task bar
// entry (the launcher signal, as dbus-monitor sees it) while the wizard
// covers the window; the end takes them off.
TEST_F(ExportWizard, TheRunShowsItsProgressOnTheMainWindow) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    OpenedVolume v = OpenExportVolume(disk, kExt);
    ASSERT_NE(v.partition, nullptr);
    marlowtest::MonitoredSessionBus bus;
    ASSERT_TRUE(bus.Start());
    QMainWindow main;
    main.setWindowTitle("Marlow");
    main.show();
    auto taskBar = CreateTaskBarProgress(&main);
    std::vector<QString> captions;
    QObject::connect(&main, &QWidget::windowTitleChanged, [&](const QString& title) { captions.push_back(title); });
    TfmExport wizard(&main, *v.manager, 0, Chosen(v, {"hello.txt", "docs"}));
    RunRoad(wizard, Target("caption"));
    ASSERT_GE(captions.size(), 3u) << "docs/big.bin alone is three blocks";
    EXPECT_EQ(captions.back(), "Marlow");
    EXPECT_EQ(captions[captions.size() - 2], "100% - Marlow");
    int last = -1;
    for (size_t i = 0; i + 1 < captions.size(); ++i) {
        const QRegularExpressionMatch m = QRegularExpression("^(\\d+)% - Marlow$").match(captions[i]);
        ASSERT_TRUE(m.hasMatch()) << captions[i].toStdString();
        EXPECT_GT(m.captured(1).toInt(), last);
        last = m.captured(1).toInt();
    }
    EXPECT_EQ(taskBar->State(), kTaskBarNone);
    ASSERT_TRUE(PumpUntil([&] { return bus.Log().find("boolean false") != std::string::npos; })) << bus.Log();
    const std::string seen = bus.Log();
    EXPECT_NE(seen.find("string \"application://marlow.desktop\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("double 1\n"), std::string::npos) << "the run's end reached the entry: " << seen;
    EXPECT_LT(seen.find("boolean true"), seen.find("boolean false"));
}

TEST_F(ExportWizard, FolderHistoryKeepsSixteenAndIgnoresCase) {
    {
        auto devices = std::make_unique<TDeviceManager>([](int32_t, const std::string&) { return true; });
        TfmExport first(nullptr, *devices, 0, {});
        first.show();
        ASSERT_TRUE(PumpUntil([&] { return first.CurrentPage() == kPageChoose; }));
        QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        EXPECT_EQ(first.cbOutputFolder->currentText(), documents.isEmpty() ? QDir::tempPath() : documents);
        EXPECT_EQ(first.cbOutputFolder->count(), 0);
    }
    SettingsWriteInt("Save", "count", 16);
    for (int i = 0; i < 16; ++i) SettingsWriteString("Save", "dir" + std::to_string(i), "/old/" + std::to_string(i));
    auto devices = std::make_unique<TDeviceManager>([](int32_t, const std::string&) { return true; });
    struct Step {
        std::string folder;
        std::string dir0;
    };
    const fs::path base = Target("history");
    const Step steps[] = {
        {(base / "New").string(), (base / "New").string()},
        {(base / "NEW").string(), (base / "New").string()},  // the same folder in other letters
    };
    for (const Step& s : steps) {
        TfmExport wizard(nullptr, *devices, 0, {});
        wizard.show();
        ASSERT_TRUE(PumpUntil([&] { return wizard.CurrentPage() == kPageChoose; }));
        EXPECT_EQ(wizard.cbOutputFolder->count(), 16);
        wizard.btnNext->click();
        ASSERT_TRUE(PumpUntil([&] { return wizard.CurrentPage() == kPageFolder; }));
        wizard.cbOutputFolder->setEditText(QString::fromStdString(s.folder));
        wizard.btnNext->click();
        EXPECT_EQ(wizard.CurrentPage(), kPageFileList);
        EXPECT_EQ(SettingsReadString("Save", "lastdir", ""), s.folder);
        EXPECT_EQ(SettingsReadInt("Save", "count", 0), 16);
        EXPECT_EQ(SettingsReadString("Save", "dir0", ""), s.dir0);
        EXPECT_EQ(SettingsReadString("Save", "dir1", ""), "/old/1");
    }
}

TEST_F(ExportWizard, BackAndNextFillTheTreeOnceAndKeepChecks) {
    ExportDisk disk;
    ASSERT_TRUE(BuildExportDisk(disk));
    OpenedVolume v = OpenExportVolume(disk, kExt);
    ASSERT_NE(v.partition, nullptr);
    TfmExport wizard(nullptr, *v.manager, 0, Chosen(v, {"hello.txt", "docs"}));
    wizard.show();
    ASSERT_TRUE(PumpUntil([&] { return wizard.CurrentPage() == kPageChoose; }));
    int busyCalls = 0;
    wizard.BusyHook = [&](bool) { ++busyCalls; };
    wizard.btnNext->click();
    ASSERT_TRUE(PumpUntil([&] { return wizard.CurrentPage() == kPageFolder; }));
    TTreeExport* tree = wizard.Tree();
    const QModelIndex hello = tree->index(1, 0);
    ASSERT_EQ(tree->data(hello, Qt::DisplayRole).toString(), "hello.txt");
    tree->setData(hello, Qt::Unchecked, Qt::CheckStateRole);
    wizard.btnBackClick();
    ASSERT_EQ(wizard.CurrentPage(), kPageChoose);
    wizard.btnNext->click();
    EXPECT_EQ(busyCalls, 2);
    EXPECT_EQ(tree->data(hello, Qt::CheckStateRole).toInt(), Qt::Unchecked);
    const fs::path target = Target("back-next");
    wizard.cbOutputFolder->setEditText(QString::fromStdString(target.string()));
    wizard.btnNext->click();
    wizard.btnNext->click();
    ASSERT_EQ(wizard.CurrentPage(), kPageResult);
    EXPECT_FALSE(fs::exists(target / "hello.txt"));
    EXPECT_TRUE(fs::exists(target / "docs/deep/leaf.txt"));
}

}  // namespace
