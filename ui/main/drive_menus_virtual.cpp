// The Tools menu's "Virtual CD/DVD-ROM": the drive service's drives with
// their images, mount, unmount, browse and letter commands, the number of
// drives and the two options. The service is read each time the menu opens,
// so it is reached (and started) only when the user asks for it; the read
// runs off the window's thread and fills the menu when it ends, and so do
// the commands, which may wait as long for a busy service.
#include <QAction>
#include <QActionGroup>
#include <QFileDialog>
#include <QMenu>
#include <QThread>

#include <fstream>
#include <sstream>

#include "document/virtual_drives.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/more_driver_form.h"
#include "ui/dialogs/uif_verify_form.h"
#include "ui/language/error_messages.h"
#include "ui/main/drive_menus.h"
#include "ui/main/folder_opening.h"
#include "ui/main/main_window.h"
#include "ui/main/window_prompts.h"

namespace {

// ShortenMiddle keeps (35 - 3) / 2 = 16 characters from each end, so a 50-character path shows as
// 16 + 3 + 16 = 35.
constexpr int kShownPathLength = 35;
// The highest count with a row of its own; the id and text tables in FillVirtualDriveMenu need one
// entry more, for zero.
constexpr uint32_t kMenuDriveCounts = 4;

// Gives an empty text when the file can't be opened, which MountPointOf then answers as not
// mounted.
std::string ReadMountInfo() {
    std::ifstream file("/proc/self/mountinfo");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

void TISOMakerForm::BuildVirtualDriveMenu() {
    QMenu* menu = findChild<QMenu*>("VirtualCDDVDROM1");
    if (!menu) return;
    menu->menuAction()->setEnabled(true);
    static const char* const kFilled = "quarnellFilled";
    // The mark lives on the menu itself, so a repeated call enables the menu again but doesn't
    // connect aboutToShow twice, which would fill it twice per opening.
    if (menu->property(kFilled).toBool()) return;
    menu->setProperty(kFilled, true);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        // What was read last shows at once, in the language in force; the
        // service is read anew off this thread, as a stopped or busy one
        // answers only after its time-outs.
        if (driveState_) FillVirtualDriveMenu(menu, *driveState_);
        ReadVirtualDrivesForMenu(menu);
    });
}

// Starts at most one read at a time; driveReader_ is set from here until the finished handler
// clears it.
void TISOMakerForm::ReadVirtualDrivesForMenu(QMenu* menu) {
    // The state on its way fills the menu.
    if (driveReader_) return;
    // Shared by the thread, which writes it, and the finished handler, which reads it only after
    // the thread has ended, so it needs no lock.
    auto state = std::make_shared<VirtualDriveState>();
    QThread* reader = QThread::create([state] { *state = ReadVirtualDriveState(); });
    reader->setParent(this);
    driveReader_ = reader;
    // The guarded pointer turns null if the menu is destroyed during the read; the state is then
    // still kept for later.
    connect(reader, &QThread::finished, this, [this, reader, shown = QPointer<QMenu>(menu), state] {
        reader->deleteLater();
        driveReader_ = nullptr;
        // An equal state leaves the menu alone, as a refill would clear the items the user may be
        // pointing at.
        const bool changed = !driveState_ || !(*driveState_ == *state);
        driveState_ = state;
        if (shown && changed) FillVirtualDriveMenu(shown, *state);
    });
    reader->start();
}

// Rebuilds the whole menu from one state and must run on the window's thread. The actions hold
// copies of ids and counts, not references into the state, because a later read replaces it.
void TISOMakerForm::FillVirtualDriveMenu(QMenu* menu, const VirtualDriveState& state) {
    menu->clear();
    if (!state.reached) {
        QAction* item = menu->addAction(String("149", "Install CorvinDisc Virtual CD/DVD Manager(Freeware)..."));
        item->setEnabled(false);
        item->setToolTip(QString::fromStdString(state.problem));
        return;
    }
    const std::vector<VirtualDriveEntry>& drives = state.drives;
    for (const VirtualDriveEntry& drive : drives) {
        // A drive without a description gets no submenu but still counts below: with three drives,
        // one of them undescribed, two submenus appear and "3 Drives" is checked.
        if (!drive.described) continue;
        const QString image =
            drive.imagePath.empty() ? String("134", "No Media  ") : QString::fromStdString(drive.imagePath);
        const QString letter = drive.letter ? QString(QChar(drive.letter)) : QString("?");
        QMenu* item = menu->addMenu(QString("%1: %2  ").arg(letter, ShortenMiddle(image, kShownPathLength)));
        item->setToolTip(QString("%1: %2  ").arg(letter, image));
        item->setToolTipsVisible(true);
        const uint32_t id = drive.id;
        // The name is kept as a bare pointer until the action is triggered, so callers must pass
        // string literals. VirtualDriveCommand compares the same words.
        const auto command = [this, item, id](const QString& text, const char* name) {
            connect(item->addAction(text), &QAction::triggered, this, [this, id, name] {
                VirtualDriveCommand(name, id);
            });
        };
        command(String("135", "Mount ...   "), "mount");
        command(String("280", "Unmount   "), "unmount");
        if (!drive.imagePath.empty()) {
            item->addSeparator();
            command(String("136", "Browse CD"), "browse");
        }
        item->addSeparator();
        command(String("137", "Change Drive Letter ..."), "letter");
    }
    if (!drives.empty()) menu->addSeparator();
    QMenu* count = menu->addMenu(String("138", "Set Number of Drives"));
    auto* group = new QActionGroup(count);
    const char* const kCountIds[] = {"139", "140", "141", "142", "143"};
    const char* const kCountTexts[] = {"Disable", "1 Drive", "2 Drives", "3 Drives", "4 Drives"};
    // The row number is both the table index and the count to set, so the order of the tables
    // matters.
    for (uint32_t n = 0; n <= kMenuDriveCounts; ++n) {
        QAction* row = count->addAction(String(kCountIds[n], kCountTexts[n]));
        row->setCheckable(true);
        // At most one row matches. With six drives none does, and "More ..." takes the check mark
        // instead.
        row->setChecked(drives.size() == n);
        group->addAction(row);
        connect(row, &QAction::triggered, this, [this, n] { CallDriveService([n] { SetVirtualDriveCount(n); }); });
        if (n == 0) count->addSeparator();
    }
    count->addSeparator();
    QAction* more = count->addAction(String("144", "More ... "));
    more->setCheckable(true);
    more->setChecked(drives.size() > kMenuDriveCounts);
    group->addAction(more);
    // The count is the one of this fill, copied because the state may be gone by the time of the
    // click.
    connect(more, &QAction::triggered, this, [this, n = drives.size()] {
        TMoreDriverForm form(this, language_, static_cast<uint32_t>(n));
        if (form.exec() != QDialog::Accepted) return;
        // The menu read anew shows what the service made of it.
        CallDriveService([count = form.ChosenCount()] { SetVirtualDriveCount(count); });
    });
    connect(menu->addAction(String("145", "Unmount All Drives")), &QAction::triggered, this,
            [this] { CallDriveService([] { UnmountAllVirtualDrives(); }); });
    menu->addSeparator();
    QMenu* options = menu->addMenu(String("146", "Options"));
    QAction* automount = options->addAction(String("147", "Automount"));
    automount->setCheckable(true);
    automount->setChecked(state.autoMount);
    // The new value is the opposite of what the service holds when the call runs, not of the check
    // mark, which dates from the last fill. Reading and writing in one queued call keeps other
    // queued calls from coming between them.
    connect(automount, &QAction::triggered, this,
            [this] { CallDriveService([] { SetVirtualDriveAutoMount(!VirtualDriveAutoMount()); }); });
    QAction* autoverify = options->addAction(String("148", "Autoverify"));
    autoverify->setCheckable(true);
    autoverify->setChecked(state.autoVerify);
    connect(autoverify, &QAction::triggered, this,
            [this] { CallDriveService([] { SetVirtualDriveAutoVerify(!VirtualDriveAutoVerify()); }); });
}

// Queues work for the service. call runs on a thread of its own and must not touch widgets; then,
// which may be empty, runs afterwards on the window's thread. Calls start in the order they were
// queued, one after another, so a mount option set after a drive count reaches the service after
// it.
void TISOMakerForm::CallDriveService(std::function<void()> call, std::function<void()> then) {
    driveCalls_.emplace_back(std::move(call), std::move(then));
    StartNextDriveCall();
}

// driveCaller_ doubles as the busy mark. This runs after each queuing and after each finished
// call, so the queue empties itself without a waiting loop.
void TISOMakerForm::StartNextDriveCall() {
    if (driveCaller_ || driveCalls_.empty()) return;
    // Both functions are moved out before pop_front destroys their entry.
    auto [call, then] = std::move(driveCalls_.front());
    driveCalls_.pop_front();
    QThread* caller = QThread::create(std::move(call));
    caller->setParent(this);
    driveCaller_ = caller;
    connect(caller, &QThread::finished, this, [this, caller, then = std::move(then)] {
        caller->deleteLater();
        // Cleared before then runs, because then may open a modal form with its own event loop,
        // and a call queued from there must be able to start. If one did, the StartNextDriveCall
        // below finds the mark set and returns.
        driveCaller_ = nullptr;
        if (then) then();
        StartNextDriveCall();
    });
    caller->start();
}

// Blocks until the running call has ended, then runs the queued ones here, in their order, on the
// caller's thread.
void TISOMakerForm::FinishDriveCalls() {
    if (driveCaller_) driveCaller_->wait();
    // What was asked is still done; only what would have followed on this
    // window is not.
    for (auto& [call, then] : driveCalls_) call();
    driveCalls_.clear();
}

// Unmount, letter and browse go through the call queue; mount runs its job behind a progress form
// instead. A word that matches none of them does nothing.
void TISOMakerForm::VirtualDriveCommand(const QString& command, uint32_t drive) {
    if (command == "unmount") {
        CallDriveService([drive] { UnmountJob(drive).Run(); });
    } else if (command == "letter" || command == "browse") {
        // Both go by the drives as the service lists them now.
        auto drives = std::make_shared<std::vector<VirtualDriveEntry>>();
        CallDriveService([drives] { ListVirtualDrives(*drives); },
                         [this, command, drive, drives] { VirtualDriveListedCommand(command, drive, *drives); });
    } else if (command == "mount") {
        MountVirtualDrive(drive);
    }
}

// Second half of "letter" and "browse", on the window's thread with the fresh list. The drive may
// have vanished since the menu was filled, which leaves entry null.
void TISOMakerForm::VirtualDriveListedCommand(const QString& command, uint32_t drive,
                                              const std::vector<VirtualDriveEntry>& drives) {
    const QString error = String("2", "ERROR");
    const VirtualDriveEntry* entry = nullptr;
    for (const VirtualDriveEntry& d : drives)
        if (d.id == drive && d.described) entry = &d;
    if (command == "letter") {
        TCorvinCDLForm form(this, language_, drive, drives);
        if (form.exec() != QDialog::Accepted) return;
        // Copied out, as the queued call may run after the form is gone.
        const char letter = form.ChosenLetter();
        CallDriveService([drive, letter] { SetVirtualDriveLetter(drive, letter); });
    } else if (command == "browse") {
        // A vanished drive and one without an image get the same message.
        if (!entry || entry->imagePath.empty()) {
            ShowMessageBox(this, QMessageBox::Critical, error, String("154", "You hasn't mounted CD/DVD image yet!"),
                           QMessageBox::Ok);
            return;
        }
        // An image in the drive doesn't mean its file system is mounted, so the device is looked
        // up in the mount table as it is at this click.
        const std::string where = MountPointOf(entry->device, ReadMountInfo());
        if (where.empty()) {
            ShowMessageBox(this, QMessageBox::Information, error,
                           QString("%1 is not mounted; mount it first (for instance through the desktop's file "
                                   "manager) to browse it.")
                               .arg(QString::fromStdString(entry->device)),
                           QMessageBox::Ok);
            return;
        }
        OpenFolderWatched(this, error, QString::fromStdString(where));
    }
}

void TISOMakerForm::MountVirtualDrive(uint32_t drive) {
    const QString error = String("2", "ERROR");
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                      "CD/DVD images (*.iso *.bin *.cue *.nrg *.mds *.mdf *.ccd "
                                                      "*.img *.cif *.uif *.daa *.dmg);;All Files (*)");
    // The file dialog answers an empty path when cancelled.
    if (path.isEmpty()) return;
    // Tested before any job exists, so such an image never reaches the drive.
    if (IsNewerUifFormat(path.toStdString())) {
        ShowMessageBox(this, QMessageBox::Critical, "ERROR",
                       "This version doesn't support this UIF file, Please update to the latest version.",
                       QMessageBox::Ok);
        return;
    }
    // The factory gives the job away; this bare pointer only lets its problem be read after the
    // form has run. It stays null if the factory was never called, which counts as no problem.
    MountJob* job = nullptr;
    TCorvinUIFVerifyProcForm form(this, language_, [&](JobProgressSink sink) {
        auto made = std::make_unique<MountJob>(drive, path.toStdString(), prompts_.get(), std::move(sink));
        job = made.get();
        return made;
    });
    form.exec();
    const DriveJobProblem problem = job ? job->Problem() : DriveJobProblem::None;
    // Success, a cancel and an image that was not opened end without a message here.
    if (form.ResultCode() == kErrSuccess || form.CancelRequested() || problem == DriveJobProblem::NotOpened) return;
    QString text = String("151", "Failed to mount CD/DVD image!");
    // A damaged image replaces the general text, while missing root rights only add a line to it.
    if (problem == DriveJobProblem::DamagedImage)
        text = String("152", "Failed to verify UIF image, The UIF image may be corrupt!");
    else if (problem == DriveJobProblem::NeedsRoot)
        text += "\nMounting an image needs root here (loop devices and /dev/fuse belong to root).";
    ShowMessageBox(this, QMessageBox::Critical, error, text, QMessageBox::Ok);
}
