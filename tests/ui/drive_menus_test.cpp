// The virtual-drive menu's helpers and dialogs, offscreen: shortened image
// paths, the mount point of a loop device in a mountinfo text, the letters
// the letter dialog offers; and, as root, the drive service itself through
// the dialogs' calls: count, letter, a mounted xorriso ISO read back from
// its loop device, a protected UIF refused after three wrong passwords, a
// corrupt one refused while the drive keeps its image, and Unmount All; and
// the window's menu, which opens at once while the service is stopped.
#include <signal.h>
#include <unistd.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "containers/corvin_file.h"
#include "containers/uif_writer.h"
#include "document/virtual_drives.h"
#include "optical/virtual_drive.h"
#include "tests/optical/optical_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/qt/menu_tool_tip.h"
#include "tests/support/qt/qt_harness.h"
#include "tests/support/qvd_runtime.h"
#include "ui/dialogs/configuration_form.h"
#include "ui/dialogs/more_driver_form.h"
#include "ui/dialogs/uif_verify_form.h"
#include "ui/language/multi_language.h"
#include "ui/main/drive_menus.h"
#include "ui/main/main_window.h"

namespace fs = std::filesystem;

namespace {

const CorvinMultiLanguage kEnglish;

class WrongPasswords : public DocumentPrompts {
public:
    bool AskPassword(uint32_t, char* buffer, size_t bytes) override {
        ++asked;
        std::snprintf(buffer, bytes, "wrong");
        return true;
    }
    int asked = 0;
};

void WriteUif(const fs::path& iso, const fs::path& uif, const char* password) {
    UIFSaveOptions options;
    InitUIFSaveOptions(options);
    if (password) {
        options.flags = 1;
        std::strcpy(options.password, password);
    }
    CorvinFile source, output;
    ASSERT_TRUE(source.Open(iso.c_str(), "rb"));
    ASSERT_TRUE(output.Create(uif.c_str()));
    ASSERT_TRUE(WriteUIFImage(&source, &output, options));
    output.Close();
}

// The menu's items as shown: submenus by their title, separators empty.
QStringList MenuTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* item : menu.actions()) texts << (item->menu() ? item->menu()->title() : item->text());
    return texts;
}

// The first item of that text in the menu or its submenus.
QAction* MenuItem(const QMenu& menu, const QString& text) {
    for (QAction* item : menu.actions()) {
        if (item->menu()) {
            if (QAction* inside = MenuItem(*item->menu(), text)) return inside;
        } else if (item->text() == text) {
            return item;
        }
    }
    return nullptr;
}

// How long triggering the item keeps the window's thread.
qint64 TriggerTimed(QAction* item) {
    QElapsedTimer took;
    took.start();
    item->trigger();
    return took.elapsed();
}

// A stopped service answers only after its time-outs (seconds); the window
// hands each request on at once.
constexpr qint64 kAtOnceMs = 2000;

EngineErrorCode Mount(uint32_t drive, const fs::path& image, DocumentPrompts* prompts, DriveJobProblem& problem) {
    MountJob* job = nullptr;
    TCorvinUIFVerifyProcForm form(nullptr, kEnglish, [&](JobProgressSink sink) {
        auto made = std::make_unique<MountJob>(drive, image.string(), prompts, std::move(sink));
        job = made.get();
        return made;
    });
    QSignalSpy ended(&form, &QDialog::finished);
    form.show();
    testsupport::SaveScreenshot(form, "verifying");
    if (ended.isEmpty()) {
        EXPECT_TRUE(ended.wait(120000));
    }
    problem = job ? job->Problem() : DriveJobProblem::Failed;
    return form.ResultCode();
}

}  // namespace

TEST(DriveMenus, ShortensPathsAndFindsMountPoints) {
    const QString sixty = QString(30, 'a') + QString(30, 'b');
    EXPECT_EQ(ShortenMiddle(sixty, 35), QString(16, 'a') + "..." + QString(16, 'b'));
    EXPECT_EQ(ShortenMiddle("short", 35), "short");
    const std::string mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "90 22 7:3 / /media/my\\040disc ro,relatime shared:50 - iso9660 /dev/loop3 ro\n"
        "91 22 7:4 / /mnt/x ro - iso9660 /dev/loop31 ro\n";
    EXPECT_EQ(MountPointOf("/dev/loop3", mountinfo), "/media/my disc");
    EXPECT_EQ(MountPointOf("/dev/loop31", mountinfo), "/mnt/x");
    EXPECT_EQ(MountPointOf("/dev/loop5", mountinfo), "");
}

TEST(DriveMenus, LetterDialogOffersItsOwnAndFreeLetters) {
    std::vector<VirtualDriveEntry> drives(3);
    drives[0] = {1, true, 'G', "", ""};
    drives[1] = {2, true, 'E', "", ""};
    drives[2] = {3, false, 'H', "", ""};
    TCorvinCDLForm form(nullptr, kEnglish, 1, drives);
    QStringList offered;
    for (int i = 0; i < form.DLComboBox->count(); ++i) offered << form.DLComboBox->itemText(i);
    EXPECT_EQ(offered.size(), 22);  // D: to Z: without E:
    EXPECT_FALSE(offered.contains("E:"));
    EXPECT_FALSE(offered.contains("C:"));
    EXPECT_EQ(form.DLComboBox->currentText(), "G:");
    testsupport::SaveScreenshot(form, "letter");
    form.DLComboBox->setCurrentIndex(offered.indexOf("K:"));
    form.OkBitBtnClick();
    EXPECT_EQ(form.ChosenLetter(), 'K');

    TCorvinCDLForm unknown(nullptr, kEnglish, 9, drives);
    EXPECT_EQ(unknown.DLComboBox->count(), 0);
    EXPECT_FALSE(unknown.OkBitBtn->isEnabled());

    TMoreDriverForm more(nullptr, kEnglish, 3);
    EXPECT_EQ(more.DriveComboBox->count(), 16);
    EXPECT_EQ(more.DriveComboBox->currentText(), "3");
    EXPECT_EQ(more.DriveComboBox->itemText(0), "Disable");
    testsupport::SaveScreenshot(more, "more");
}

TEST(DriveMenus, VirtualDrivesAsRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices and /dev/fuse need root; run as root to test mounting";
    REQUIRE_TOOL("xorriso");
    testsupport::QvdRuntime runtime;
    testsupport::ScratchDir dir;
    setenv("QUARNELL_QVDD", (std::string(QUARNELL_BIN_DIR) + "/qvdd").c_str(), 1);
    std::string problem;
    ASSERT_TRUE(ConnectVirtualDrives(problem)) << problem;
    {
        TMoreDriverForm more(nullptr, kEnglish, 0);
        more.DriveComboBox->setCurrentIndex(2);
        more.BitBtn2Click();
        EXPECT_EQ(more.ChosenCount(), 2u);
        ASSERT_TRUE(SetVirtualDriveCount(more.ChosenCount()));
    }
    std::vector<VirtualDriveEntry> drives;
    ASSERT_TRUE(ListVirtualDrives(drives));
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_TRUE(SetVirtualDriveLetter(drives[0].id, 'k'));
    ASSERT_TRUE(ListVirtualDrives(drives));
    EXPECT_EQ(drives[0].letter, 'K');

    const fs::path iso = opticaltest::MakeIso(dir, "disc.iso");
    DriveJobProblem why = DriveJobProblem::None;
    ASSERT_EQ(Mount(drives[0].id, iso, nullptr, why), kErrSuccess);
    ASSERT_TRUE(ListVirtualDrives(drives));
    ASSERT_FALSE(drives[0].device.empty());
    EXPECT_EQ(testsupport::RunCommand("cmp -n " + std::to_string(fs::file_size(iso)) + " " +
                                      testsupport::ShellQuote(iso.string()) + " " + drives[0].device)
                  .status,
              0);

    const fs::path locked = dir.path() / "locked.uif";
    WriteUif(iso, locked, "secret");
    WrongPasswords wrong;
    EXPECT_NE(Mount(drives[1].id, locked, &wrong, why), kErrSuccess);
    EXPECT_EQ(why, DriveJobProblem::NotOpened);
    EXPECT_EQ(wrong.asked, 3);

    const fs::path corrupt = dir.path() / "corrupt.uif";
    WriteUif(iso, corrupt, nullptr);
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(corrupt);
    bytes[bytes.size() / 3] ^= 0xFF;
    testsupport::WriteFileBytes(corrupt, bytes);
    EXPECT_NE(Mount(drives[0].id, corrupt, nullptr, why), kErrSuccess);
    EXPECT_EQ(why, DriveJobProblem::DamagedImage);
    ASSERT_TRUE(ListVirtualDrives(drives));
    EXPECT_EQ(drives[0].imagePath, iso.string());
    EXPECT_TRUE(drives[1].imagePath.empty());

    EXPECT_TRUE(UnmountAllVirtualDrives());
    ASSERT_TRUE(ListVirtualDrives(drives));
    EXPECT_TRUE(drives[0].imagePath.empty());
    SetVirtualDriveCount(0);
    unsetenv("QUARNELL_QVDD");
}

// The menu opens at once whatever the service does: it shows what was last
// read while the service is read anew off the window's thread (started on
// the first open), and takes what comes back. A stopped service answers
// nothing for seconds.
TEST(DriveMenus, TheVirtualDriveMenuNeverWaitsForTheService) {
    testsupport::QvdRuntime runtime;
    setenv("QUARNELL_QVDD", (std::string(QUARNELL_BIN_DIR) + "/qvdd").c_str(), 1);
    TISOMakerForm window;
    QMenu* menu = window.findChild<QMenu*>("VirtualCDDVDROM1");
    ASSERT_NE(menu, nullptr);
    const QStringList tail = {"Set Number of Drives", "Unmount All Drives", "", "Options"};
    const QStringList oneDrive = QStringList{"D: No Media    ", ""} + tail;
    const QStringList twoDrives = QStringList{"D: No Media    ", "E: No Media    ", ""} + tail;
    const auto shows = [&](const QStringList& texts) {
        return QTest::qWaitFor([&] { return MenuTexts(*menu) == texts; }, 20000);
    };
    emit menu->aboutToShow();
    EXPECT_TRUE(shows(oneDrive)) << MenuTexts(*menu).join("|").toStdString();
    ASSERT_TRUE(SetVirtualDriveCount(2));
    emit menu->aboutToShow();
    EXPECT_TRUE(shows(twoDrives)) << MenuTexts(*menu).join("|").toStdString();

    const pid_t service = runtime.ServicePid();
    ASSERT_GT(service, 0);
    ASSERT_EQ(kill(service, SIGSTOP), 0);
    QElapsedTimer shown;
    shown.start();
    emit menu->aboutToShow();
    const qint64 took = shown.elapsed();
    const QStringList whileStopped = MenuTexts(*menu);
    ASSERT_EQ(kill(service, SIGCONT), 0);
    EXPECT_LT(took, 1000);
    EXPECT_EQ(whileStopped, twoDrives);
    SetVirtualDriveCount(0);
    unsetenv("QUARNELL_QVDD");
}

// Without a service to reach, the menu holds only the greyed install item,
// and resting the pointer on it tells why.
TEST(DriveMenus, TheGreyedInstallItemSaysWhy) {
    testsupport::QvdRuntime runtime;
    testsupport::ScratchDir dir;
    const std::string missing = (dir.path() / "no-such-service").string();
    setenv("QUARNELL_QVDD", missing.c_str(), 1);
    VirtualDriveClose();
    TISOMakerForm window;
    QMenu* menu = window.findChild<QMenu*>("VirtualCDDVDROM1");
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->actions().size() == 1; }, 20000))
        << MenuTexts(*menu).join("|").toStdString();
    QAction* install = menu->actions().front();
    EXPECT_FALSE(install->isEnabled());
    EXPECT_EQ(testsupport::MenuToolTipAt(*menu, install).toStdString(),
              "the drive service " + missing + " is missing");
    unsetenv("QUARNELL_QVDD");
}

// The menu's commands and Settings ask a stopped service without waiting for
// it, in the order given: once it runs on, the count is set and Settings
// opens with it; the count chosen there reaches the service after OK.
TEST(DriveMenus, CommandsAndSettingsNeverWaitForTheService) {
    testsupport::QvdRuntime runtime;
    setenv("QUARNELL_QVDD", (std::string(QUARNELL_BIN_DIR) + "/qvdd").c_str(), 1);
    TISOMakerForm window;
    QMenu* menu = window.findChild<QMenu*>("VirtualCDDVDROM1");
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return MenuItem(*menu, "3 Drives") != nullptr; }, 20000));
    const pid_t service = runtime.ServicePid();
    ASSERT_GT(service, 0);

    ASSERT_EQ(kill(service, SIGSTOP), 0);
    const qint64 countTook = TriggerTimed(MenuItem(*menu, "3 Drives"));
    int shownCount = -1;
    testsupport::HandleNextModal([&](QWidget& dialog) {
        auto& form = static_cast<TCorvinConfigurationForm&>(dialog);
        shownCount = form.DriveComboBox->isEnabled() ? form.DriveComboBox->currentIndex() : -2;
        form.DriveComboBox->setCurrentIndex(1);
        form.OkBtnClick();
    });
    const qint64 settingsTook = TriggerTimed(window.findChild<QAction*>("Configuration1"));
    ASSERT_EQ(kill(service, SIGCONT), 0);
    EXPECT_LT(countTook, kAtOnceMs);
    EXPECT_LT(settingsTook, kAtOnceMs);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownCount != -1; }, 20000));
    EXPECT_EQ(shownCount, 3);
    std::vector<VirtualDriveEntry> drives;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ListVirtualDrives(drives) && drives.size() == 1; }, 20000))
        << drives.size();
    SetVirtualDriveCount(0);
    unsetenv("QUARNELL_QVDD");
}

// Unmount and Unmount All take the images out of a stopped service's drives
// once it runs on, and the window goes on meanwhile.
TEST(DriveMenus, UnmountsNeverWaitForTheService) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices and /dev/fuse need root; run as root to test mounting";
    REQUIRE_TOOL("xorriso");
    testsupport::QvdRuntime runtime;
    testsupport::ScratchDir dir;
    setenv("QUARNELL_QVDD", (std::string(QUARNELL_BIN_DIR) + "/qvdd").c_str(), 1);
    std::string problem;
    ASSERT_TRUE(ConnectVirtualDrives(problem)) << problem;
    ASSERT_TRUE(SetVirtualDriveCount(2));
    std::vector<VirtualDriveEntry> drives;
    ASSERT_TRUE(ListVirtualDrives(drives));
    ASSERT_EQ(drives.size(), 2u);
    const fs::path iso = opticaltest::MakeIso(dir, "disc.iso");
    DriveJobProblem why = DriveJobProblem::None;
    for (const VirtualDriveEntry& drive : drives) ASSERT_EQ(Mount(drive.id, iso, nullptr, why), kErrSuccess);

    TISOMakerForm window;
    QMenu* menu = window.findChild<QMenu*>("VirtualCDDVDROM1");
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return MenuItem(*menu, "Browse CD") != nullptr; }, 20000));
    const pid_t service = runtime.ServicePid();
    ASSERT_GT(service, 0);
    const auto mounted = [&] {
        std::vector<bool> shown;
        if (ListVirtualDrives(drives))
            for (const VirtualDriveEntry& drive : drives) shown.push_back(!drive.imagePath.empty());
        return shown;
    };
    ASSERT_EQ(mounted(), (std::vector<bool>{true, true}));

    // The first drive's own Unmount.
    ASSERT_EQ(kill(service, SIGSTOP), 0);
    const qint64 unmountTook = TriggerTimed(MenuItem(*menu, "Unmount   "));
    ASSERT_EQ(kill(service, SIGCONT), 0);
    EXPECT_LT(unmountTook, kAtOnceMs);
    EXPECT_TRUE(QTest::qWaitFor([&] { return mounted() == std::vector<bool>{false, true}; }, 20000));

    ASSERT_EQ(kill(service, SIGSTOP), 0);
    const qint64 allTook = TriggerTimed(MenuItem(*menu, "Unmount All Drives"));
    ASSERT_EQ(kill(service, SIGCONT), 0);
    EXPECT_LT(allTook, kAtOnceMs);
    EXPECT_TRUE(QTest::qWaitFor([&] { return mounted() == std::vector<bool>{false, false}; }, 20000));
    SetVirtualDriveCount(0);
    unsetenv("QUARNELL_QVDD");
}
