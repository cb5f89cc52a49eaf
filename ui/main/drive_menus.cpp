// The File menu's drive menus, the burn and copy commands, the burn
// compilation button and Settings.
#include "ui/main/drive_menus.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include <memory>
#include <sstream>

#include "document/burner_look.h"
#include "document/drive_disc_job.h"
#include "document/image_document.h"
#include "document/optical_drives.h"
#include "document/virtual_drives.h"
#include "ui/dialogs/burn_form.h"
#include "ui/dialogs/compress_form.h"
#include "ui/dialogs/configuration_form.h"
#include "ui/dialogs/decompress_form.h"
#include "ui/dialogs/detached_calls.h"
#include "ui/dialogs/drive_scan_beside.h"
#include "ui/dialogs/job_progress_form.h"
#include "ui/dialogs/make_from_cdrom_form.h"
#include "ui/dialogs/message_box.h"
#include "ui/language/error_messages.h"
#include "ui/main/main_window.h"
#include "ui/main/window_prompts.h"

QString ShortenMiddle(const QString& text, int maximum) {
    if (text.size() <= maximum) return text;
    const int keep = (maximum - 3) / 2;
    return text.left(keep) + "..." + text.right(keep);
}

std::string MountPointOf(const std::string& device, const std::string& mountinfo) {
    std::istringstream lines(mountinfo);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field, mountPoint;
        for (int i = 0; i < 5 && fields >> field; ++i)
            if (i == 4) mountPoint = field;
        while (fields >> field && field != "-") {
        }
        std::string type, source;
        if (!(fields >> type >> source) || source != device) continue;
        std::string decoded;
        for (size_t i = 0; i < mountPoint.size(); ++i) {
            if (mountPoint[i] == '\\' && i + 3 < mountPoint.size()) {
                const std::string octal = mountPoint.substr(i + 1, 3);
                if (octal.find_first_not_of("01234567") == std::string::npos) {
                    decoded += static_cast<char>(std::stoi(octal, nullptr, 8));
                    i += 3;
                    continue;
                }
            }
            decoded += mountPoint[i];
        }
        return decoded;
    }
    return {};
}

void TISOMakerForm::BuildDriveCommands() {
    const auto bind = [this](const char* name, auto command) {
        if (QAction* item = findChild<QAction*>(name)) {
            item->setEnabled(true);
            connect(item, &QAction::triggered, this, command);
        }
    };
    // The tool bar's two buttons run the Tools menu's items.
    for (const char* name : {"BurnCDDVDwithISO1", "BurnToolButton"})
        bind(name, [this] {
            TISOBurnCDForm form(this, language_, prompts_.get());
            form.exec();
        });
    for (const char* name : {"MakeISOfromCDROM1", "MakeISOToolButton"})
        bind(name, [this] { RunDiscCopy(this, language_, prompts_.get()); });
    bind("Configuration1", [this] { ConfigurationClick(); });
    bind("CompressCDDVDimage1", [this] {
        TQuarnellCompressForm form(this, language_);
        form.exec();
    });
    bind("DecompressUIFImage1", [this] {
        TQuarnellDecompressForm form(this, language_, prompts_.get());
        form.exec();
    });
    BuildCDDriveMenus();
    BuildVirtualDriveMenu();
}

void TISOMakerForm::BindBurnCompilationButton() {
    if (!burnCompilationButton_) return;
    burnCompilationButton_->setEnabled(true);
    connect(burnCompilationButton_, &QToolButton::clicked, this, &TISOMakerForm::BurnCompilationClick);
}

void TISOMakerForm::BurnCompilationClick() {
    std::unique_ptr<TISOBurnCDForm> form(
        TISOBurnCDForm::CreateForCompilation(this, language_, prompts_.get(), *document_));
    form->exec();
}

void TISOMakerForm::ConfigurationClick() {
    // Reaching the service may start it, which takes seconds: the form opens
    // once it answered (or gave up), and a second click meanwhile adds none.
    if (configurationAsked_) return;
    configurationAsked_ = true;
    auto drives = std::make_shared<VirtualDriveState>();
    CallDriveService([drives] { *drives = ReadVirtualDriveState(); },
                     [this, drives] {
                         configurationAsked_ = false;
                         ShowConfiguration(*drives);
                     });
}

void TISOMakerForm::ShowConfiguration(const VirtualDriveState& drives) {
    TCorvinConfigurationForm form(this, language_, drives);
    form.onDrivesChosen = [this](uint32_t count, bool autoVerify, bool autoMount) {
        CallDriveService([count, autoVerify, autoMount] {
            SetVirtualDriveCount(count);
            SetVirtualDriveAutoVerify(autoVerify);
            SetVirtualDriveAutoMount(autoMount);
        });
    };
    form.onViewerChanged = [this] { UpdateViewWithCaptions(); };
    form.exec();
}

void TISOMakerForm::BuildCDDriveMenus() {
    QMenu* open = findChild<QMenu*>("OpenCDDVDDriver1");
    QMenu* append = findChild<QMenu*>("ContinueMultiSessionDisc1");
    if (!open || !append || driveScanRunning_) return;
    open->clear();
    append->clear();
    open->menuAction()->setEnabled(false);
    append->menuAction()->setEnabled(false);
    // Every drive is asked who it is and what it writes; a hung or
    // spinning-up drive answers only when its command times out, so the
    // asking runs off this thread, nobody waits for it, and the menus fill
    // once it ended.
    if (!driveScans_) driveScans_ = std::make_unique<DetachedCalls>(this);
    driveScanRunning_ = true;
    ScanDrivesBeside(*driveScans_, true, [this, openMenu = QPointer<QMenu>(open),
                                         appendMenu = QPointer<QMenu>(append)](const ScannedDrives& found) {
        driveScanRunning_ = false;
        if (!openMenu || !appendMenu) return;
        const std::vector<OpticalDrive>& drives = found.scan->Drives();
        for (size_t i = 0; i < drives.size(); ++i) {
            const QString name = QString::fromStdString(drives[i].name);
            const QString caption = QString("%1, %2").arg(i).arg(name);
            const auto choose = [this, name] { OpenDriveClick(name); };
            connect(openMenu->addAction(caption), &QAction::triggered, this, choose);
            if (i < found.recordable.size() && found.recordable[i])
                connect(appendMenu->addAction(caption), &QAction::triggered, this, choose);
        }
        openMenu->menuAction()->setEnabled(!openMenu->isEmpty());
        appendMenu->menuAction()->setEnabled(!appendMenu->isEmpty());
    });
}

void TISOMakerForm::SetOpenDiscCommand(std::function<void(const std::string& path)> open) {
    openDisc_ = std::move(open);
}

void TISOMakerForm::OpenDriveClick(const QString& driveName) {
    // The drives are opened and asked anew, off this thread behind a box
    // with Cancel, and the disc is read beside the document while the job
    // still holds them; Cancel leaves a read the drive does not answer
    // behind. Nothing after the job starts may wait on the user, so the work
    // is offered for saving first, and the search walks, which hold the
    // document, are stopped.
    if (AskToSave() == kAnswerCancel) return;
    CloseSearchWindows();
    const bool openHere = !openDisc_;
    const DialogJobRunner::JobFactory factory = [this, driveName, openHere](JobProgressSink sink) {
        auto job = std::make_unique<DriveDiscJob>(driveName.toStdString(), std::move(sink));
        if (openHere) job->OpenInto(document_.get());
        return job;
    };
    const auto ended = [this](DocumentJob& job, EngineErrorCode code) {
        const auto& asked = static_cast<DriveDiscJob&>(job);
        if (asked.DiscOpenTried()) {
            // A cancelled read left the document as it was.
            if (code == kErrCancelled) return;
            AttachImage();
            if (code != kErrSuccess)
                ShowMessageBox(this, QMessageBox::Critical, String("2", "ERROR"),
                               QString::fromStdString(ErrorMessageText(language_, code)), QMessageBox::Ok);
            return;
        }
        if (code != kErrSuccess || !asked.Found()) return;
        if (!asked.DiscIsReady()) {
            ShowMessageBox(this, QMessageBox::Information, String("156", "Insert Disk"),
                           String("155", "Please insert a disk into drive."), QMessageBox::Ok);
            return;
        }
        if (openDisc_) openDisc_(asked.DiscPath());
    };
    (void)RunWindowJob(this, QString("Opening ..."), factory, ended);
}
