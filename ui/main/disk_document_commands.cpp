// The window's side of the disk-image page: its document (opened, new or
// attached), the five new floppies of the "Disk Image" menu, Save and Save As
// of a disk image, its close question and its size gauge.
#include <QAction>
#include <QFileDialog>
#include <QMenu>

#include "boot/disk_image_codes.h"
#include "document/disk_image_document.h"
#include "document/image_document.h"
#include "ui/dialogs/image_folder_model.h"
#include "ui/dialogs/iso_save_form.h"
#include "ui/dialogs/message_box.h"
#include "ui/language/error_messages.h"
#include "ui/language/text_format.h"
#include "ui/main/disk_page.h"
#include "ui/main/disk_transfer.h"
#include "ui/main/main_menu.h"
#include "ui/main/main_window.h"
#include "ui/main/transfer_support.h"

namespace {

struct FloppyItem {
    const char* name;
    const char* hint;
    int kind;
};

constexpr FloppyItem kFloppyItems[] = {
    {"N288MB1", "Create 3.5\" 2.88MB 512bytes/sector disk image", 1},
    {"N144MB1", "Create 3.5\" 1.44MB 512bytes/sector disk image", 0},
    {"N12MB1", "Create 5.25\" 1.2MB 512bytes/sector disk image", 2},
    {"N760KB1", "Create 5.25\" 720KB 512bytes/sector disk image", 3},
    {"N31", "Create 5.25\" 360KB 512bytes/sector disk image", 4},
};

constexpr char kDiskFilter[] = "Disk Image files (*.flp *.ima *.bif *.wbt *.img);;All Files (*)";

QString AskDiskFileName(QWidget* owner) {
    QFileDialog dialog(owner, "Save disk image file");
    dialog.setObjectName("DiskSaveDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(kDiskFilter);
    dialog.setDefaultSuffix("ima");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

}  // namespace

void TISOMakerForm::BuildDiskPage() {
    diskView_ = std::make_unique<DiskPage>(*this);
    for (const FloppyItem& item : kFloppyItems) {
        QAction* action = findChild<QAction*>(item.name);
        if (!action) continue;
        action->setEnabled(true);
        action->setToolTip(item.hint);
        action->setStatusTip(item.hint);
        connect(action, &QAction::triggered, this, [this, kind = item.kind] { NewDiskImage(kind); });
    }
    if (QMenu* menu = FindMenu(*this, "DiskImage1")) menu->menuAction()->setEnabled(true);
    // Adding, extracting and drag and drop: one transfer object per window,
    // a child of it.
    auto* transfer = new DiskTransfer(
        *this, language_, [this] { return diskDocument_.get(); }, [] { return DefaultWorkBase(); },
        [this](const std::string& folder) { AddExitCleanupFolder(folder); },
        DiskPageCallbacks{[this] { return diskView_->CurrentFolder(); },
                          [this] {
                              std::vector<std::string> paths;
                              for (const NodeView& row : diskView_->SelectedRows()) paths.push_back(row.path);
                              return paths;
                          },
                          [this] {
                              diskView_->SyncViews();
                              UpdateCapacityDisplay();
                          }});
    diskView_->SetTransferHooks(MakeDiskPageTransferHooks(*transfer));
    diskView_->SetDragHooks(MakeDiskViewDragHooks(*transfer));
    AddCloseQuestion({[this] { return diskDocument_ && diskDocument_->IsModified(); },
                      [this] {
                          return diskDocument_ && !diskDocument_->IsNew() ? QString::fromStdString(diskDocument_->Path())
                                                                          : QString();
                      },
                      [this] { return SaveDiskImage(); }});
}

std::unique_ptr<DiskImageDocument> TISOMakerForm::OpenDiskImage(const std::string& path) {
    auto document = std::make_unique<DiskImageDocument>();
    if (document->Open(path) != kDiOk) return nullptr;
    return document;
}

void TISOMakerForm::ShowDiskCaption() {
    const bool fresh = !diskDocument_ || diskDocument_->IsNew();
    // The language texts' string 1 names a new ISO image: this caption has
    // no string of its own.
    setWindowTitle(fresh ? QString("Quarnell Maker - New Disk image file")
                         : QString::fromStdString(FormatText(String("94", "Quarnell Maker - %s").toStdString(),
                                                             "Quarnell Maker - %s", {diskDocument_->Path()})));
    titleMarked_ = false;
}

void TISOMakerForm::AttachDiskImage(std::unique_ptr<DiskImageDocument> document) {
    if (!document) return;
    ShowPage(kDiskPage);
    // Search windows list nodes of the ISO document.
    CloseSearchWindows();
    std::unique_ptr<DiskImageDocument> old = std::move(diskDocument_);
    diskDocument_ = std::move(document);
    ShowDiskCaption();
    diskView_->SetDocument(diskDocument_.get());
    UpdateCapacityDisplay();
    // Told at once, not first at a save that cannot be done.
    if (diskDocument_->IsShortFile())
        ShowMessageBox(this, QMessageBox::Warning, String("2", "ERROR"),
                       QString::fromStdString(ErrorMessageText(language_, kErrImageTruncated)), QMessageBox::Ok);
    // Closing a large image frees its whole tree: not on the window's thread.
    if (old) diskDisposers_.emplace_back([gone = std::move(old)]() mutable { gone.reset(); });
}

void TISOMakerForm::JoinDiskDisposers() {
    for (std::thread& disposer : diskDisposers_)
        if (disposer.joinable()) disposer.join();
    diskDisposers_.clear();
}

void TISOMakerForm::NewDiskImage(int kind) {
    if (AskToSave() == kAnswerCancel) return;
    auto document = std::make_unique<DiskImageDocument>();
    // A floppy that cannot be made changes nothing and says nothing.
    if (document->NewImage(kind) != kDiOk) return;
    (void)document_->New();
    AttachImage();
    AttachDiskImage(std::move(document));
}

bool TISOMakerForm::RunDiskSave(const QString& path) {
    TISOSaveForm form(this, language_, *diskDocument_, path);
    (void)form.exec();
    if (form.ImageResult() == kErrSuccess) return true;
    const int code = form.DiskResult();
    const QString text = code != kDiOk ? QString::fromStdString(DiskResultText(code))
                                       : QString::fromStdString(ErrorMessageText(language_, form.ImageResult()));
    ShowMessageBox(this, QMessageBox::Critical, String("2", "ERROR"), text, QMessageBox::Ok);
    return false;
}

bool TISOMakerForm::SaveDiskImage() {
    if (!diskDocument_) return false;
    if (diskDocument_->IsNew()) return SaveDiskImageAs();
    // An unmodified image is not written.
    if (!diskDocument_->IsModified()) return true;
    if (!RunDiskSave({})) return false;
    // What is shown is what the file now holds; a reopen that fails keeps
    // the saved document.
    if (auto reopened = OpenDiskImage(diskDocument_->Path())) AttachDiskImage(std::move(reopened));
    return true;
}

bool TISOMakerForm::SaveDiskImageAs() {
    if (!diskDocument_) return false;
    const QString path = diskNameQuestion ? diskNameQuestion(this) : AskDiskFileName(this);
    if (path.isEmpty() || !RunDiskSave(path)) return false;
    if (auto reopened = OpenDiskImage(path.toStdString())) {
        AddRecentFile(path.toStdString());
        AttachDiskImage(std::move(reopened));
    }
    return true;
}

std::optional<bool> TISOMakerForm::SaveDiskDocument(bool saveAs) {
    if (!diskDocument_ || CurrentPageKind() != kDiskPage) return std::nullopt;
    return saveAs ? SaveDiskImageAs() : SaveDiskImage();
}

bool TISOMakerForm::DiskCapacity(CapacityView& view, bool& modified) {
    uint64_t used = 0;
    uint64_t total = 0;
    if (!diskDocument_ || !diskDocument_->Usage(used, total) || total == 0) return false;
    view.shown = true;
    view.sizeText = QString::fromStdString(FormatText(String("90", "Total Size: %sK").toStdString(), "Total Size: %sK",
                                                      {FormatWithThousands(used / 1024).toStdString()}));
    view.limitText = QString::fromStdString(FormatText(String("89", "Max. %sK").toStdString(), "Max. %sK",
                                                       {FormatWithThousands(total / 1024).toStdString()}));
    // The gauge is scaled: a volume's byte count overflows its int range.
    view.maximum = 1000;
    view.position = static_cast<int>(used * 1000 / total);
    modified = diskDocument_->IsModified();
    return true;
}
