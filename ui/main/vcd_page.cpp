/*
 * Shows a Video-CD document's tracks in a list and runs the add, delete, extract, burn and save
 * commands on it. The page observes the document and refills the list from its rows, so a list
 * row's index is also the track's index in the document. Adding goes through a modal scan form,
 * while extracting and saving go through the runJob hook. Hooks for burning and for the extract
 * options may be unset, and the commands test for that. The page borrows the window, owns the
 * document and places one button in the window's tool bar.
 */
#include "ui/main/vcd_page.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "document/vcd_document.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/vcd_track_add_form.h"
#include "ui/language/error_messages.h"
#include "ui/language/text_format.h"
#include "ui/main/file_drop.h"
#include "ui/main/folder_opening.h"
#include "ui/main/iso_page.h"
#include "ui/main/main_window.h"
#include "ui/main/media_page_hooks.h"
#include "ui/main/theme_icon.h"
#include "ui/main/track_list_view.h"

namespace {

struct Column {
    const char* title;
    int width;
};
constexpr Column kColumns[] = {{"Track", 75}, {"Title", 225}, {"Duration", 100}, {"Pause", 100}, {"Size", 100}};

}  // namespace

// The order matters: the menu's state is read from the list, so BuildList precedes BuildMenu, and
// the first refresh comes last because it touches the list, the menu items and the burn button.
// The refresh also rebuilds the window's folder tree, so IsoView has to be usable by then.
VideoCdPage::VideoCdPage(TISOMakerForm& window, std::unique_ptr<VideoCdDocument> document, QWidget* parent)
    : QWidget(parent), window_(window), document_(std::move(document)) {
    setObjectName("VCDTrackPanel");
    BuildList();
    BuildMenu();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    // A window without this tool bar gets no burn button; later code tests burnButton_ for that
    // reason.
    if (auto* bar = window_.findChild<QToolBar*>("ToolBar2")) {
        burnButton_ = new QToolButton(bar);
        burnButton_->setObjectName("VCDBurnButton");
        burnButton_->setIcon(ThemeIcon(*this, "media-optical-burn", QStyle::SP_DriveCDIcon));
        const QString hint = window_.String("113", "Burn the current VCD/SVCD image on the fly ...");
        burnButton_->setToolTip(hint);
        burnButton_->setStatusTip(hint);
        burnButton_->setEnabled(false);
        connect(burnButton_, &QToolButton::clicked, this, &VideoCdPage::BurnVCDimageonthefly1Click);
        burnButtonAction_ = bar->addWidget(burnButton_);
    }
    document_->AddObserver(this);
    RefreshVCDTrackList();
}

// The observer is removed first so that the document can't call a page that is being torn down.
// The button lives in the window's tool bar and would otherwise outlast the page; when none was
// made the delete has no effect.
VideoCdPage::~VideoCdPage() {
    document_->RemoveObserver(this);
    // The tool bar's action owns the button.
    delete burnButtonAction_.data();
}

void VideoCdPage::BuildList() {
    QStringList titles;
    std::vector<int> widths;
    for (const Column& column : kColumns) {
        titles << column.title;
        widths.push_back(column.width);
    }
    list_ = MakeTrackListView(this, "VCDTrackListView", titles, widths, QAbstractItemView::SingleSelection);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &VideoCdPage::VCDTrackListViewChange);
    // The item states are brought up to date just before the menu opens. The position arrives in
    // viewport coordinates and is mapped to the screen for popup.
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        VCDPopupMenuPopup();
        popup_->popup(list_->viewport()->mapToGlobal(at));
    });
}

void VideoCdPage::BuildMenu() {
    popup_ = new QMenu(this);
    popup_->setObjectName("VCDPopupMenu");
    const auto add = [this](const char* name, const char* caption, void (VideoCdPage::*handler)()) {
        QAction* action = popup_->addAction(caption);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    addItem_ = add("AddVideoFile1", "Add Video File ...", &VideoCdPage::AddVideoFile1Click);
    extractItem_ = add("Extract4", "Extract ...", &VideoCdPage::Extract4Click);
    deleteItem_ = add("Delete3", "Delete", &VideoCdPage::Delete3Click);
    popup_->addSeparator();
    burnItem_ = add("BurnVCDimageonthefly1", "Burn VCD image on the fly ...", &VideoCdPage::BurnVCDimageonthefly1Click);
    VCDPopupMenuPopup();
}

// The index of the selected track, or -1 with no selection. Single selection mode makes the first
// entry the only one.
int VideoCdPage::SelectedRow() const {
    const QList<QTreeWidgetItem*> rows = list_->selectedItems();
    return rows.isEmpty() ? -1 : list_->indexOfTopLevelItem(rows.front());
}

// Refilling clears the list and with it the selection. The change handler is called directly
// because a refill that alters no selection sends no signal, yet the track count behind the burn
// button may have changed.
void VideoCdPage::RefreshVCDTrackList() {
    FillTrackRows(*list_, document_->Rows());
    VCDTrackListViewChange();
    // The track files and the structure files' sizes follow the tracks.
    window_.IsoView().BuildFolderTree();
    window_.UpdateCapacityDisplay();
}

// Burning needs at least one track and an installed burn hook; VCDPopupMenuPopup applies the same
// test to the menu item.
void VideoCdPage::VCDTrackListViewChange() {
    const bool burnable = list_->topLevelItemCount() > 0 && MediaHooks().burnVideoCd;
    if (burnButton_) burnButton_->setEnabled(burnable);
    VCDPopupMenuPopup();
}

void VideoCdPage::VCDPopupMenuPopup() {
    const bool selected = SelectedRow() >= 0;
    deleteItem_->setEnabled(selected);
    extractItem_->setEnabled(selected);
    burnItem_->setEnabled(list_->topLevelItemCount() > 0 && MediaHooks().burnVideoCd);
}

void VideoCdPage::AddVideoFile1Click() {
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, QString(), QString(), "Video File(*.mpg *.mpeg);;Data File(*.dat);;All Files(*)");
    if (!paths.isEmpty()) AddFiles(paths, false);
}

// Runs the scan form over the files and reports the one it failed on. The strings are copied into
// their own list for the form, and paths stays here to name that file afterwards.
void VideoCdPage::AddFiles(const QStringList& paths, bool dropped) {
    std::vector<std::string> list;
    for (const QString& path : paths) list.push_back(path.toStdString());
    auto form = TVCDTrackAddForm::CreateForFiles(&window_, window_.Language(), *document_, std::move(list));
    form->exec();
    // The results are read before the form is destroyed, and the document hears that the scan
    // ended only once the form is gone.
    const int result = form->ScanResult();
    const uint32_t index = form->CurrentIndex();
    const bool cancelled = form->CancelRequested();
    form.reset();
    document_->ScanEnded();
    if (cancelled) {
        // A stop the user asked for is no fault of the file.
        window_.statusBar()->showMessage("Scanning cancelled");
        return;
    }
    // Zero means no failure, and an index past the list names no file to blame. For two files with
    // index 1 and kScanCannotOpen, the message below names the second file.
    if (result == 0 || index >= static_cast<uint32_t>(paths.size())) return;
    const std::string path = paths[static_cast<int>(index)].toStdString();
    std::string text;
    if (result == kScanCannotOpen)
        text = FormatText(window_.String(dropped ? "130" : "115", "Can't open '%s' file").toStdString(),
                          "Can't open '%s' file", {path});
    else
        text = FormatText(
            window_.String("116", "'%s' is an invalid VCD file or this mpeg file was not encoded in VCD format!")
                .toStdString(),
            "'%s' is an invalid VCD file or this mpeg file was not encoded in VCD format!", {path});
    ShowMessageBox(&window_, QMessageBox::Critical, window_.String("2", "ERROR"), QString::fromStdString(text),
                   QMessageBox::Ok);
}

// False when the data holds no local files, so the filter can tell that nothing was taken.
// Otherwise the scan form runs modally inside the drop.
bool VideoCdPage::DropMimeData(const QMimeData& data) {
    const QStringList paths = DroppedLocalFiles(data);
    if (paths.isEmpty()) return false;
    AddFiles(paths, true);
    return true;
}

// Only the list's viewport is watched for drops; events that FilterFileDrop does not consume
// continue to the base class.
bool VideoCdPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() &&
        FilterFileDrop(event, [this](const QMimeData& data) { return DropMimeData(data); }))
        return true;
    return QWidget::eventFilter(watched, event);
}

// The list is not touched here, as the page is registered as the document's observer.
void VideoCdPage::Delete3Click() {
    const int row = SelectedRow();
    if (row < 0) return;
    (void)document_->RemoveTrack(row);
}

void VideoCdPage::Extract4Click() {
    const int row = SelectedRow();
    // The row is checked against the document as well as the list before the job uses it as a
    // track index.
    if (row < 0 || row >= document_->TrackCount()) return;
    MediaExtractChoice choice;
    if (!MediaHooks().askExtract || !MediaHooks().askExtract(&window_, false, true, choice)) return;
    // The factory captures row and choice by reference, so runJob has to call it before returning.
    const EngineErrorCode code = MediaHooks().runJob(&window_, [&](JobProgressSink sink) -> std::unique_ptr<DocumentJob> {
        return std::make_unique<VcdExtractJob>(*document_, row, choice.folder, choice.overwrite, std::move(sink));
    });
    // A cancelled extraction ends quietly, without an error box and without opening the folder.
    if (code == kErrCancelled) return;
    if (code != kErrSuccess) {
        ShowMessageBox(&window_, QMessageBox::Critical, window_.String("2", "ERROR"),
                       QString::fromStdString(ErrorMessageText(window_.Language(), code)), QMessageBox::Ok);
        return;
    }
    if (choice.openFolder)
        OpenFolderWatched(&window_, window_.String("2", "ERROR"), QString::fromStdString(choice.folder));
}

void VideoCdPage::BurnVCDimageonthefly1Click() {
    // Tested again at the click, whatever state the button and menu item were last given.
    if (document_->TrackCount() > 0 && MediaHooks().burnVideoCd) MediaHooks().burnVideoCd(&window_, *document_);
}

// True only once the image is written; an empty track list, a dialog left without a choice, a
// cancelled job and a failed one all give false.
bool VideoCdPage::SaveVideoCdImage() {
    if (document_->TrackCount() == 0) {
        ShowMessageBox(&window_, QMessageBox::Critical, window_.String("2", "ERROR"),
                       window_.String("99", "There is no track in the video image file!"), QMessageBox::Ok);
        return false;
    }
    QFileDialog dialog(this, "Save VCD image file ...", QString(), "*.CUE(Cue/Bin File) (*.cue)");
    dialog.setObjectName("VCDSaveDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets ".cue".
    dialog.setDefaultSuffix("cue");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    return SaveVideoCdImageAs(dialog.selectedFiles().front());
}

// Saves to a given path without showing a file dialog. Cancelling returns false silently, while
// other failures show their message first.
bool VideoCdPage::SaveVideoCdImageAs(const QString& cuePath) {
    const std::string path = cuePath.toStdString();
    const EngineErrorCode code = MediaHooks().runJob(&window_, [&](JobProgressSink sink) -> std::unique_ptr<DocumentJob> {
        return std::make_unique<VcdSaveJob>(*document_, path, std::move(sink));
    });
    if (code == kErrCancelled) return false;
    if (code != kErrSuccess) {
        ShowMessageBox(&window_, QMessageBox::Critical, window_.String("2", "ERROR"),
                       QString::fromStdString(ErrorMessageText(window_.Language(), code)), QMessageBox::Ok);
        return false;
    }
    // Reached only after success, so a failed or cancelled save leaves the recent files and the
    // caption alone.
    window_.AddRecentFile(path);
    // The saved disc is unmodified: the caption names its file, unmarked.
    window_.ShowVideoCdCaption(path);
    return true;
}
