// Mounting, imaging and mapping disks: the sector conversion, the image copy
// against dd of the same range, the copy that keeps the old file when it
// does not finish or meets another user's swaps in a shared folder, and
// the dialogs' checks.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "marlow/app/connect_image.h"
#include "marlow/app/create_image.h"
#include "marlow/app/create_image_save.h"
#include "marlow/app/virtual_volume.h"
#include "marlow/base/settings.h"
#include "marlow/storage/storage_with_partitions.h"
#include "tests/marlow/app/drive_fixtures.h"
#include "tests/marlow/app/qt_helpers.h"
#include "tests/marlow/app/search_fixtures.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;
using namespace marlowtest;
using testsupport::ShellQuote;

namespace {

// The rows pin the rounding and the refusals. 3 MB is 3 * 1048576 / 512 = 6144 sectors, and 1 KB
// on 4096-byte sectors rounds down to 0 yet still converts. INT64_MAX / 1000 in KB is refused
// although its sector count, twice the value, would fit 64 bits: the product in bytes, 1.024 times
// INT64_MAX, does not. A sector size of 0 and the unit number 4 are refused as well.
TEST(ToSectors, ConvertsAndRefusesOverflow) {
    struct Row {
        int unit;
        int32_t sectorSize;
        int64_t value;
        bool ok;
        int64_t sectors;
    } rows[] = {
        {kUnitMb, 512, 3, true, 6144},
        {kUnitKb, 4096, 1, true, 0},  // then refused as a size below 1
        {kUnitSector, 512, 77, true, 77},
        {kUnitGb, 4096, 5, true, 1310720},
        {kUnitGb, 512, INT64_MAX / 1000, false, 0},
        {kUnitKb, 512, INT64_MAX / 1000, false, 0},
        {kUnitMb, 0, 1, false, 0},
        {4, 512, 1, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.unit) + "/" + std::to_string(r.value));
        // Starts at -1, which no row expects, so a conversion that reports success without setting
        // the result fails the comparison below.
        int64_t sectors = -1;
        EXPECT_EQ(ToSectors(r.unit, r.sectorSize, r.value, sectors), r.ok);
        if (r.ok) {
            EXPECT_EQ(sectors, r.sectors);
        }
    }
}

// Each replaced character becomes one underscore, so the length of the label is kept: the colon,
// dot, slash, backslash and question mark change, while blanks and parentheses stay. The flag
// picks the .iso ending over .dsk.
TEST(ImageNames, ProposedNameAndFolder) {
    EXPECT_EQ(ProposedImageName(u"Disk 1: a.b/c\\d?", false), "Disk 1_ a_b_c_d_.dsk");
    EXPECT_EQ(ProposedImageName(u"CD", true), "CD.iso");
    // A label read from a disk may hold control characters.
    EXPECT_EQ(ProposedImageName(u"EXT\nVOL\t(/mnt/x)\x7f", false), "EXT_VOL_(_mnt_x)_.dsk");

    testsupport::ScratchDir dir;
    fs::create_directories(dir.path() / "a b");
    const fs::path info = dir.path() / "mountinfo";
    // A read-only mount and a missing folder are passed over; the escaped
    // blank of the mount table is read back.
    testsupport::WriteTextFile(info, "20 1 0:1 / /proc ro,nosuid - proc proc rw\n"
                                     "21 1 0:2 / /no/such/folder rw - tmpfs x rw\n"
                                     "22 1 0:3 / " + (dir.path() / "a\\040b").string() + " rw - tmpfs x rw\n");
    EXPECT_EQ(FixedDriveWithMostFreeSpace("", info.string()), (dir.path() / "a b").string() + "/");
    // A folder passed in wins without the mount table, which is why the missing table does no harm
    // here. The answer ends in a slash either way; with neither a folder nor a table it is the
    // empty string.
    EXPECT_EQ(FixedDriveWithMostFreeSpace((dir.path() / "a b").string(), "/no/such/file"),
              (dir.path() / "a b").string() + "/");
    EXPECT_EQ(FixedDriveWithMostFreeSpace("", "/no/such/file"), "");
}

// Compares saved images with the suite's disk file. Targets go to a scratch folder of their own,
// so a listing of it shows exactly what a save left behind.
class ImageCopyTest : public SearchDiskSuite {
protected:
    void SetUp() override {
        SearchDiskSuite::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the next line would go through disk_ even when the disk was not set up.
        if (HasFatalFailure()) return;
        device_ = disk_->volumes[kSearchExt]->Device;
    }
    // dd's copy of the same sectors equals the file.
    void ExpectSameAsDd(const fs::path& image, int64_t first, int64_t count) {
        // A negative count leaves out dd's count=, so dd reads on to the end of the disk, matching
        // the -1 passed to the save. cmp comes last and gives the pipeline its status; it also
        // fails when one side is merely longer than the other.
        const std::string dd = "dd if=" + ShellQuote(disk_->disk.string()) + " bs=512 skip=" + std::to_string(first) +
                               (count >= 0 ? " count=" + std::to_string(count) : "") + " status=none | cmp - " +
                               ShellQuote(image.string());
        EXPECT_EQ(testsupport::RunCommand(dd).status, 0) << dd;
    }
    // Lists hidden entries too, so a leftover temporary file shows up in the comparison. Sorted
    // because a directory iterator promises no order.
    static std::vector<std::string> Names(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Borrowed from the suite's disk_; this fixture does not free it.
    TStorage* device_ = nullptr;
    testsupport::ScratchDir out_;
};


TEST_F(ImageCopyTest, WholeDiskBootSectorAndRegionEqualDd) {
    struct Row {
        const char* name;
        // In 512-byte sectors: the region starts 2048 * 512 = 1 MiB into the disk and is 4096 *
        // 512 = 2 MiB long.
        int64_t first, count;
    } rows[] = {{"whole.dsk", 0, -1}, {"boot.dsk", 0, 1}, {"region.dsk", 2048, 4096}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path target = out_.path() / r.name;
        ASSERT_EQ(SaveImageReplacing(*disk_->manager, device_, target.string(), r.first, r.count, {}),
                  TImageSave::Saved);
        ExpectSameAsDd(target, r.first, r.count);
    }
    EXPECT_EQ(Names(out_.path()), (std::vector<std::string>{"boot.dsk", "region.dsk", "whole.dsk"}));
}

TEST_F(ImageCopyTest, StoppedFailedOrSelfTargetedCopiesKeepTheOldFile) {
    const fs::path target = out_.path() / "old.dsk";
    testsupport::WriteTextFile(target, "the old image");
    // Stopped at the first progress report.
    bool stop = false;
    // Sets stop before refusing to go on, so the stop check handed to the save agrees with the
    // handler, and the result has to be Stopped rather than Failed.
    disk_->manager->SetProgressHandler([&stop](int32_t, const std::string&) {
        stop = true;
        return false;
    });
    EXPECT_EQ(SaveImageReplacing(*disk_->manager, device_, target.string(), 0, -1, [&stop] { return stop; }),
              TImageSave::Stopped);
    // The handler above refuses every report and refers to a local variable. It is replaced here
    // so that the next save fails by its range and not by being stopped.
    disk_->manager->SetProgressHandler([](int32_t, const std::string&) { return true; });
    // A range past the end.
    EXPECT_EQ(SaveImageReplacing(*disk_->manager, device_, target.string(), device_->SectorCount, 10, {}),
              TImageSave::Failed);
    // One listing after both saves: neither the stopped nor the failed one may leave a temporary
    // file beside the old image.
    EXPECT_EQ(Names(out_.path()), (std::vector<std::string>{"old.dsk"}));
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the old image");
    // The disk's own file is never the target.
    const auto before = fs::file_size(disk_->disk);
    // One sector is asked for on purpose: had the save gone through, the disk file would shrink to
    // 512 bytes and the size check would show it.
    EXPECT_EQ(SaveImageReplacing(*disk_->manager, device_, disk_->disk.string(), 0, 1, {}), TImageSave::OwnSource);
    EXPECT_EQ(fs::file_size(disk_->disk), before);
}

// Another local user's program watching a folder it may write: it renames a
// link to root's private file over each new temporary file, or swaps its own
// folder on the target's way for a link to root's private folder. Only
// system calls and stack buffers: it runs in a forked child of the test.
constexpr uid_t kOtherUser = 65534;

bool IsPartName(const char* name) {
    // The length test keeps name + n - 5 inside the string and asks for something before the
    // ending: ".part" alone has length 5 and does not count, ".a.part" with 7 does.
    const size_t n = std::strlen(name);
    return name[0] == '.' && n > 5 && std::strcmp(name + n - 5, ".part") == 0;
}

// The parent gets the child's pid, or -1 when the fork fails, and must kill and reap the child.
// The child never returns from here: it leaves through _exit, which skips the exit handlers and
// stream buffers copied from the test, or loops until it is killed.
pid_t StartWatcher(const fs::path& folder, const fs::path& victim, bool swapFolder) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The groups go first and the user id last, because giving up root's user id also gives up the
    // right to change the groups. Setting the real, effective and saved ids together leaves no way
    // back to root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
        ::_exit(2);
    // The extra 256 bytes hold a slash and an entry name: 4095 + 1 + 255 plus the closing zero is
    // exactly 4096 + 256.
    char watched[4096], link[4096], aside[4096], moved[4096 + 256];
    std::snprintf(watched, sizeof watched, "%s%s", folder.c_str(), swapFolder ? "/dd" : "");
    std::snprintf(link, sizeof link, "%s/.watcher-link", folder.c_str());
    std::snprintf(aside, sizeof aside, "%s/dd.gone", folder.c_str());
    for (;;) {
        if (DIR* dir = ::opendir(watched)) {
            while (const dirent* entry = ::readdir(dir)) {
                // Links are passed over so that a temporary name already replaced is not replaced
                // again.
                if (!IsPartName(entry->d_name) || entry->d_type == DT_LNK) continue;
                if (swapFolder) {
                    // The folder has to move aside first, since symlink does not replace an
                    // existing name. The child is done once both calls succeed; otherwise it drops
                    // this scan and looks again after the pause.
                    if (::rename(watched, aside) == 0 && ::symlink(victim.c_str(), watched) == 0) ::_exit(0);
                    break;
                }
                std::snprintf(moved, sizeof moved, "%s/%s", watched, entry->d_name);
                // The link is made under a neutral name and renamed into place because rename
                // replaces an existing file in one step, where symlink would fail on it.
                if (::symlink(victim.c_str(), link) == 0) ::rename(link, moved);
            }
            ::closedir(dir);
        }
        ::usleep(1000);
    }
}

// True once the watcher has done its part: a link under a temporary name,
// or the folder dd swapped for one. Waits a few seconds at most.
bool WatcherActed(const fs::path& folder, bool swapFolder) {
    // 5000 rounds of at least 1 ms each, so a watcher that never acts costs about five seconds or
    // somewhat more and then yields false.
    for (int i = 0; i < 5000; ++i) {
        if (swapFolder) {
            if (fs::is_symlink(folder / "dd")) return true;
        } else {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(folder, ec))
                if (IsPartName(entry.path().filename().c_str()) && entry.is_symlink()) return true;
        }
        ::usleep(1000);
    }
    return false;
}

// Goes by name alone, so a planted link counts as well as a real file. The recursive walk does not
// follow folder links: it looks into dd.gone but not through the swapped dd into priv.
bool AnyPartFileIn(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (IsPartName(entry.path().filename().c_str())) return true;
    return false;
}

TEST_F(ImageCopyTest, AnotherUsersSwapsNeverSteerTheImage) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the victim is root's, the watcher another user";
    testsupport::SharedScratchDir dir("marlow-shared-image");
    const fs::path& here = dir.path();
    const std::string secret = "root's private file\n";
    // In the first two rows the watcher may write to W and can rename over root's temporary file.
    // The sticky bit of the third forbids that, but still lets the watcher rename an entry it
    // owns, which is why dd is given to it below.
    struct Row {
        const char* what;
        mode_t mode;      // of the shared folder W
        bool swapFolder;  // else a link over each temporary file
        const char* target;
        const char* made;  // where the image lands, or nullptr when the save must fail
    } rows[] = {
        {"group folder, link over the temporary file", 02775, false, "W/out.dsk", nullptr},
        {"open folder, link over the temporary file", 0777, false, "W/out.dsk", nullptr},
        // The save goes on in the folder it walked to, now under the other name.
        {"sticky folder, folder swapped", 01777, true, "W/dd/out.dsk", "W/dd.gone/out.dsk"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from nothing, because the one before may leave links, a renamed folder
        // and a changed mode behind.
        fs::remove_all(here / "W");
        fs::remove_all(here / "priv");
        fs::create_directories(here / "priv");
        // Closed to the watcher, so it can only name this folder in a link. Any change inside
        // would have to come from the save, which runs as root.
        ASSERT_EQ(::chmod((here / "priv").c_str(), 0700), 0);
        testsupport::WriteTextFile(here / "priv" / "secret", secret);
        ASSERT_EQ(::chmod((here / "priv" / "secret").c_str(), 0600), 0);
        fs::create_directories(here / "W");
        ASSERT_EQ(::chown((here / "W").c_str(), 0, kOtherUser), 0);
        // Set explicitly because the mode of a newly created folder is cut down by the umask.
        ASSERT_EQ(::chmod((here / "W").c_str(), row.mode), 0);
        if (row.swapFolder) {
            fs::create_directories(here / "W" / "dd");
            ASSERT_EQ(::chown((here / "W" / "dd").c_str(), kOtherUser, kOtherUser), 0);
        }
        const pid_t watcher =
            StartWatcher(here / "W", row.swapFolder ? here / "priv" : here / "priv" / "secret", row.swapFolder);
        ASSERT_GT(watcher, 0);
        // The copy's first report waits for the watcher, so every run meets
        // the swap before a byte is written.
        bool acted = false;
        // Waits only until the watcher has acted, then lets later reports pass at once. It returns
        // true even when the wait ran out, so the copy finishes and the missing swap is reported
        // by the check on acted.
        disk_->manager->SetProgressHandler([&](int32_t, const std::string&) {
            if (!acted) acted = WatcherActed(here / "W", row.swapFolder);
            return true;
        });
        const TImageSave result = SaveImageReplacing(*disk_->manager, device_, (here / row.target).string(), 0, -1, {});
        // The handler refers to variables of this loop pass, so it has to be gone before they are.
        disk_->manager->SetProgressHandler([](int32_t, const std::string&) { return true; });
        ::kill(watcher, SIGKILL);
        // In the swap row the watcher has usually exited by itself. Until it is reaped here its
        // pid stays taken, so the kill above cannot hit another process.
        testsupport::WaitChild(watcher, nullptr);
        EXPECT_TRUE(acted);
        // Compared whole, not printed: a failure here holds the disk image.
        EXPECT_TRUE(testsupport::ReadTextFile(here / "priv" / "secret") == secret) << "root's private file was written";
        // Catches an image or temporary file that was written through the swapped folder link,
        // which would leave the secret itself unchanged.
        EXPECT_EQ(Names(here / "priv"), std::vector<std::string>{"secret"});
        EXPECT_FALSE(AnyPartFileIn(here / "W"));
        if (row.made == nullptr) {
            EXPECT_EQ(result, TImageSave::Failed);
            EXPECT_FALSE(fs::exists(here / row.target));
        } else {
            ASSERT_EQ(result, TImageSave::Saved);
            ExpectSameAsDd(here / row.made, 0, -1);
        }
    }
}

TEST(CreateImageDialog, RefusesBareNamesAndKeepsAFileTheUserWouldNotReplace) {
    testsupport::ScratchDir dir;
    const fs::path existing = dir.path() / "taken.dsk";
    testsupport::WriteTextFile(existing, "keep");
    TfmCreateImage dialog(nullptr);
    {
        // Each answerer lives for one block, so its texts hold the boxes of that one click.
        BoxAnswerer no(QMessageBox::Ok);
        dialog.SetFileName(QStringLiteral("bare.dsk"));
        dialog.btSave->click();
        ASSERT_EQ(no.texts.size(), 1u);
        EXPECT_EQ(no.texts[0], "Enter correct file path \"bare.dsk\"");
    }
    {
        BoxAnswerer no(QMessageBox::No);
        dialog.SetFileName(QString::fromStdString(existing.string()));
        dialog.btSave->click();
        ASSERT_EQ(no.texts.size(), 1u);
        EXPECT_EQ(no.texts[0], existing.string() + " already exists.\n\rDo you want to replace it?");
    }
    // Neither the bare name nor the declined replacement may have closed the dialog as accepted.
    EXPECT_EQ(dialog.result(), 0);
    dialog.rbRegion->click();
    dialog.edStart->setText("100");
    dialog.edSize->setText("8");
    dialog.SetFileName(QString::fromStdString((dir.path() / "new.dsk").string()));
    dialog.btSave->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.FirstSector(), 100);
    // Shown, it opens the chooser once by itself with the proposed name.
    QStringList asked;
    // The empty answer stands for a chooser that was cancelled, so the proposed name is left as it
    // was.
    dialog.OnBrowse = [&asked](const QString& proposed) {
        asked << proposed;
        return QString();
    };
    dialog.show();
    PumpUntil([&] { return !asked.isEmpty(); });
    dialog.hide();
    dialog.show();
    // The condition is never true, so this just runs the event loop for 50 ms, giving a second
    // chooser the time to show up if the second show() asked for one.
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(asked, QStringList{QString::fromStdString((dir.path() / "new.dsk").string())});
    EXPECT_EQ(dialog.SectorCount(), 8);
    std::ifstream in(existing);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    SaveScreenshot(dialog, "create_image");
}

TEST(ConnectImageDialog, NewPathsGoToTheTopAndTheTwentyFirstIsDropped) {
    testsupport::ScratchDir dir;
    ::setenv("MARLOW_CONFIG_DIR", dir.path().c_str(), 1);
    // Fills keys 0 to 19 with /img/0 to /img/19, the full list that the first dialog finds.
    for (int i = 0; i < 20; ++i) SettingsWriteString("KnowImages", std::to_string(i), "/img/" + std::to_string(i));
    {
        TfmConnectImage dialog(nullptr);
        EXPECT_EQ(dialog.cbImageName->count(), 20);
        EXPECT_TRUE(dialog.GetImageName().isEmpty());
        dialog.cbImageName->setEditText(QStringLiteral("/img/new"));
        dialog.btMount->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        SaveScreenshot(dialog, "connect_image");
    }
    EXPECT_EQ(SettingsReadString("KnowImages", "0", ""), "/img/new");
    // Every old entry moves down by one: /img/18 goes from key 18 to 19, and /img/19 has no place
    // left.
    EXPECT_EQ(SettingsReadString("KnowImages", "19", ""), "/img/18");
    {
        // A known path keeps the order.
        TfmConnectImage dialog(nullptr);
        dialog.cbImageName->setEditText(QStringLiteral("/img/5"));
        dialog.btMount->click();
    }
    EXPECT_EQ(SettingsReadString("KnowImages", "0", ""), "/img/new");
    // /img/5 had moved to key 6 when /img/new came in at the top, and choosing it again leaves it
    // there.
    EXPECT_EQ(SettingsReadString("KnowImages", "6", ""), "/img/5");
    ::unsetenv("MARLOW_CONFIG_DIR");
}

TEST_F(ImageCopyTest, VirtualVolumeDialogChecksItsInput) {
    TfmCreateVirtualVolume dialog(nullptr, *disk_->manager, device_, false);
    ASSERT_EQ(dialog.Storage(), device_);
    SaveScreenshot(dialog, "virtual_volume");
    struct Row {
        const char* first;
        int firstUnit;
        const char* size;
        int sizeUnit;
        bool accepted;
        int64_t firstSector, count;
    } rows[] = {
        {"1", kUnitMb, "3", kUnitMb, true, 2048, 6144},
        {"0", kUnitSector, "1", kUnitKb, true, 0, 2},
        {"-1", kUnitSector, "10", kUnitSector, false, 0, 0},
        {"0", kUnitSector, "0", kUnitSector, false, 0, 0},
        {"x", kUnitSector, "10", kUnitSector, false, 0, 0},
        {"0", kUnitSector, "9223372036854775807", kUnitGb, false, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.first) + "/" + r.size);
        // One dialog serves all rows, so an earlier Accepted has to be cleared or a refused row
        // would seem to pass.
        dialog.setResult(0);
        dialog.edFirstSector->setText(r.first);
        dialog.cbFirstSizeIn->setCurrentIndex(r.firstUnit);
        dialog.edVolumeSize->setText(r.size);
        dialog.cbSizeIn->setCurrentIndex(r.sizeUnit);
        BoxAnswerer ok(QMessageBox::Ok);
        dialog.btOk->click();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, r.accepted);
        // A box appears exactly when the input is refused.
        EXPECT_EQ(ok.texts.empty(), r.accepted);
        if (!r.accepted) {
            EXPECT_EQ(ok.texts.at(0), "Invalid input");
        }
        if (r.accepted) {
            EXPECT_EQ(dialog.FirstSector(), r.firstSector);
            EXPECT_EQ(dialog.SectorCount(), r.count);
        }
    }
    dialog.edFirstSector->setText("2048");
    dialog.cbFirstSizeIn->setCurrentIndex(kUnitSector);
    // The size unit still stands at kUnitGb from the last row, yet the number expected is in
    // sectors: all that remain from sector 2048 to the end of the device.
    dialog.btMax->click();
    EXPECT_EQ(dialog.edVolumeSize->text().toLongLong(), device_->SectorCount - 2048);
}

}  // namespace
