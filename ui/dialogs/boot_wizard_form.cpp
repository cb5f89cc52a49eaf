/*
 * Builds or edits one boot menu entry, item_, in a chain of pages. The type page leads to the
 * image page, to the disk page or straight to the description page, where every path ends. Next
 * writes the current page's choice into item_ before it moves on, and history_ records the pages
 * left so that Back can retrace them. An image source may need a floppy read on a worker, so the
 * step after it is passed to TakeSource as a callback. Finish adds description and hot key and
 * accepts the dialog only if FinishBootItem reports no error text.
 */
#include "ui/dialogs/boot_wizard_form.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>

#include "document/boot_item_wizard.h"
#include "ui/dialogs/boot_hot_key_edit.h"
#include "ui/language/multi_language.h"

namespace {

QRadioButton* Radio(const char* name, const char* text) {
    auto* radio = new QRadioButton(text);
    radio->setObjectName(name);
    return radio;
}

// Makes a page with a bold heading. The layout has to remain a QVBoxLayout, since AddPathRow and
// the constructor cast page->layout() to that type without a check.
QWidget* Page(const char* name, const char* title) {
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* layout = new QVBoxLayout(page);
    auto* heading = new QLabel(title);
    heading->setObjectName(QString(name) + "Title");
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    return page;
}

void AddPathRow(QWidget* page, QLineEdit* edit, QToolButton* browse) {
    auto* row = new QHBoxLayout;
    // The left margin of 20 sets the path row in under the radio button it belongs to.
    row->setContentsMargins(20, 0, 0, 0);
    row->addWidget(edit);
    row->addWidget(browse);
    static_cast<QVBoxLayout*>(page->layout())->addLayout(row);
}

}  // namespace

TISOBootWizardForm::TISOBootWizardForm(const CorvinMultiLanguage& language, std::string workFolder,
                                       const _CORVIN_BOOT_ITEM* entry, QWidget* parent, BootNodeBrowser browseNode,
                                       BootFileChooser chooseFile)
    : QDialog(parent),
      language_(language),
      workFolder_(std::move(workFolder)),
      browseNode_(std::move(browseNode)),
      chooseFile_(std::move(chooseFile)) {
    // An entry passed in is edited through item_, so the pages work on the wizard's member and not
    // on the caller's entry. A null entry leaves item_ in its initial state.
    if (entry) {
        item_.Assign(*entry);
        item_.OwnTexts();
        chosenNode_ = entry->SourceNode;  // Next without browsing keeps the entry's own file
    }
    setObjectName("TISOBootWizardForm");
    setWindowTitle("Add Boot Item Wizard ");

    typePage_ = Page("BootTypeTabSheet", "Choose Boot Type");
    auto* typeLayout = static_cast<QVBoxLayout*>(typePage_->layout());
    bootImage_ = Radio("BBRadioBtn", "Boot from bootable image file");
    bootFloppy_ = Radio("BFRadioBtn", "Boot from floppy driver");
    bootDisk_ = Radio("BHRadioBtn", "Boot from hard disk");
    reboot_ = Radio("RebootRadioBtn", "Reboot");
    const std::pair<QRadioButton*, const char*> kinds[] = {
        {bootImage_, "Starts a boot image (floppy image or boot program) stored on the disc."},
        {bootFloppy_, "Starts the system on the floppy in drive A:."},
        {bootDisk_, "Starts the system on one of the hard disks."},
        {reboot_, "Restarts the computer."},
    };
    for (auto [radio, explanation] : kinds) {
        typeLayout->addWidget(radio);
        auto* label = new QLabel(explanation);
        label->setContentsMargins(20, 0, 0, 6);
        typeLayout->addWidget(label);
    }
    typeLayout->addStretch();

    imagePage_ = Page("BITabSheet", "Boot from bootable image file");
    auto* imageLayout = static_cast<QVBoxLayout*>(imagePage_->layout());
    noChange_ = Radio("NoChangeRadioBtn", "Don't change");
    fromFile_ = Radio("FromFileRadioBtn", "From the current opened image file.");
    fromFile_->setChecked(true);
    fileEdit_ = BootEdit("ImageFileEdit");
    fileBrowse_ = BootBrowseButton("ImageFileBrwBtn");
    fromComputer_ = Radio("FromCompRadioBtn", "From Local Computer");
    computerEdit_ = BootEdit("FromCompEdit");
    computerBrowse_ = BootBrowseButton("FromCompBrwBtn");
    fromImage_ = Radio("FromImageRadioBtn", "Exported from bootable CD/DVD image file");
    imageEdit_ = BootEdit("FromImageEdit");
    imageBrowse_ = BootBrowseButton("FromImageFileBrwBtn");
    fromFloppy_ = Radio("FromFloppyRadioBtn", "From bootable floppy driver.");
    imageLayout->addWidget(noChange_);
    imageLayout->addWidget(fromFile_);
    AddPathRow(imagePage_, fileEdit_, fileBrowse_);
    imageLayout->addWidget(fromComputer_);
    AddPathRow(imagePage_, computerEdit_, computerBrowse_);
    imageLayout->addWidget(fromImage_);
    AddPathRow(imagePage_, imageEdit_, imageBrowse_);
    imageLayout->addWidget(fromFloppy_);
    imageLayout->addStretch();

    descPage_ = Page("DescTabSheet", "Description and hot key");
    auto* descLayout = static_cast<QVBoxLayout*>(descPage_->layout());
    descLayout->addWidget(new QLabel("The description is the menu's line of this entry, for example:\n"
                                     "a) Install Linux OS.\nb) reboot"));
    description_ = BootEdit("BootDescEdit");
    hotKey_ = new BootHotKeyEdit;
    auto* descForm = new QFormLayout;
    descForm->addRow("Description:", description_);
    descForm->addRow("Hot Key: ", hotKey_);
    descLayout->addLayout(descForm);
    descLayout->addStretch();

    diskPage_ = Page("BootDiskTabSheet", "Boot from disk");
    drive_ = new QComboBox;
    drive_->setObjectName("BootFromComboBox");
    drive_->addItems({"A: floppy driver", "B: floppy driver", "1st hard disk", "2nd hard disk", "3rd hard disk",
                      "4th hard disk"});
    // Row 2 is the first hard disk, which stays selected unless ShowItem finds a row for the
    // entry's drive.
    drive_->setCurrentIndex(2);
    auto* diskForm = new QFormLayout;
    diskForm->addRow("Boot from: ", drive_);
    static_cast<QVBoxLayout*>(diskPage_->layout())->addLayout(diskForm);
    static_cast<QVBoxLayout*>(diskPage_->layout())->addStretch();

    pages_ = new QStackedWidget;
    pages_->setObjectName("BWPageControl");
    // Pages are switched by pointer and not by index, so this order does not decide which page
    // follows which.
    for (QWidget* page : {typePage_, imagePage_, descPage_, diskPage_}) pages_->addWidget(page);

    back_ = new QPushButton("Back");
    back_->setObjectName("BackBtn");
    next_ = new QPushButton("Next");
    next_->setObjectName("NextBtn");
    next_->setDefault(true);
    finish_ = new QPushButton("Finish");
    finish_->setObjectName("FinishBtn");
    finish_->setEnabled(false);
    auto* cancel = new QPushButton("Cancel");
    cancel->setObjectName("Cancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* button : {back_, next_, finish_, cancel}) {
        // Without this a push button in a dialog becomes the default when it gets the focus; with
        // it Next stays the one that Enter presses.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_);
    layout->addLayout(buttons);
    resize(480, 340);

    for (QRadioButton* radio : {noChange_, fromFile_, fromComputer_, fromImage_, fromFloppy_})
        connect(radio, &QRadioButton::clicked, this, &TISOBootWizardForm::SourceClicked);
    connect(description_, &QLineEdit::textChanged, this, &TISOBootWizardForm::PageChanged);
    connect(back_, &QPushButton::clicked, this, &TISOBootWizardForm::BackBtnClick);
    connect(next_, &QPushButton::clicked, this, &TISOBootWizardForm::NextBtnClick);
    connect(finish_, &QPushButton::clicked, this, &TISOBootWizardForm::FinishBtnClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(fileBrowse_, &QToolButton::clicked, this, [this] {
        // The caller may pass no node browser; SourceClicked then keeps this button disabled as
        // well.
        if (!browseNode_) return;
        const BootNodePick pick = browseNode_(this);
        chosenNode_ = pick.node;
        if (pick.node) fileEdit_->setText(pick.path);
    });
    connect(computerBrowse_, &QToolButton::clicked, this, [this] {
        const QString file = chooseFile_(this, false, "Boot Image File(*.*) (*)", {});
        if (!file.isEmpty()) computerEdit_->setText(file);
    });
    connect(imageBrowse_, &QToolButton::clicked, this, [this] {
        const QString file = chooseFile_(this, false, "CD/DVD Image Files (*.iso *.bin *.img *.nrg);;All Files (*)", {});
        if (!file.isEmpty()) imageEdit_->setText(file);
    });

    language_.TranslateForm(this);
    ShowPage(typePage_);
    // Comes last because it fills widgets whose signals are already connected: setting the
    // description calls PageChanged, which needs the pages and buttons to exist.
    ShowItem();
}

// Carries item_ into the controls. Don't change is offered only when the entry already has a data
// index, and is then preselected; with an index of -1 the path goes to the computer edit or to the
// opened image's edit, as FromHostFile says.
void TISOBootWizardForm::ShowItem() {
    noChange_->setEnabled(false);
    if (item_.Kind == kBootItemImage) {
        bootImage_->setChecked(true);
        if (item_.DataIndex != -1) {
            noChange_->setEnabled(true);
            noChange_->setChecked(true);
        } else if (item_.FromHostFile == 1) {
            fromComputer_->setChecked(true);
            computerEdit_->setText(item_.ImagePath.Text());
        } else {
            fromFile_->setChecked(true);
            fileEdit_->setText(item_.ImagePath.Text());
        }
    } else if (item_.Kind == kBootItemDrive) {
        // Drive 0 is shown as the floppy type. Any other number belongs to the disk page, where a
        // number without a row leaves the preset first hard disk selected.
        if (item_.DriveNumber == 0) {
            bootFloppy_->setChecked(true);
        } else {
            bootDisk_->setChecked(true);
            if (const int row = DriveItemForNumber(item_.DriveNumber); row >= 0) drive_->setCurrentIndex(row);
        }
    } else if (item_.Kind == kBootItemReboot) {
        reboot_->setChecked(true);
    }
    description_->setText(item_.Description.Text());
    // A key of 0 means none has been set, and the control keeps the 'A' it starts with.
    if (item_.HotKey) hotKey_->SetKey(item_.HotKey);
    // The radios were set by code, which sends no clicked signal, so the edits are enabled or
    // disabled here.
    SourceClicked();
}

// Changes only the control and not item_, and does nothing for an entry that has its own key, so a
// proposal cannot replace a key the user chose earlier.
void TISOBootWizardForm::ProposeHotKey(uint16_t key) {
    if (!item_.HotKey) hotKey_->SetKey(key);
}

// Pages should be changed through here, because no signal of the stack is connected and the
// buttons would otherwise keep the state of the page before.
void TISOBootWizardForm::ShowPage(QWidget* page) {
    pages_->setCurrentWidget(page);
    PageChanged();
}

// Also runs on each edit of the description. Finish needs both the description page and some text,
// so clearing the text disables it again; Next is off there because that page is the last.
void TISOBootWizardForm::PageChanged() {
    QWidget* page = pages_->currentWidget();
    back_->setEnabled(page != typePage_);
    next_->setEnabled(page != descPage_);
    finish_->setEnabled(page == descPage_ && !description_->text().isEmpty());
}

void TISOBootWizardForm::SourceClicked() {
    fileEdit_->setEnabled(fromFile_->isChecked());
    // An empty browseNode_ tests as false, which leaves the user to type the path.
    fileBrowse_->setEnabled(fromFile_->isChecked() && browseNode_);
    computerEdit_->setEnabled(fromComputer_->isChecked());
    computerBrowse_->setEnabled(fromComputer_->isChecked());
    imageEdit_->setEnabled(fromImage_->isChecked());
    imageBrowse_->setEnabled(fromImage_->isChecked());
}

void TISOBootWizardForm::Fail(int textId, const char* english) {
    ShowBootError(this, language_, BootDialogText(language_, textId, english));
}

// Takes the image source chosen on the image page and calls taken once it has been accepted. For a
// floppy that call comes after this method has returned; for the other sources it comes before.
// After an error, or when no target file is picked, taken is not called and the wizard stays on
// its page.
void TISOBootWizardForm::TakeSource(const std::function<void()>& taken) {
    ImageSourceRequest request;
    if (noChange_->isChecked()) {
        request.choice = ImageSourceChoice::NoChange;
    } else if (fromFile_->isChecked()) {
        request.choice = ImageSourceChoice::OpenImageFile;
        request.path = fileEdit_->text().toStdString();
        request.node = chosenNode_;
    } else if (fromComputer_->isChecked()) {
        request.choice = ImageSourceChoice::HostFile;
        request.path = computerEdit_->text().toStdString();
    } else if (fromImage_->isChecked()) {
        request.choice = ImageSourceChoice::ExportedFromImage;
        request.path = imageEdit_->text().toStdString();
    } else {
        request.choice = ImageSourceChoice::Floppy;
        // The floppy's content needs a file to be saved in, so the target is asked for before the
        // read starts. A name typed without a suffix gets bif.
        const QString target = chooseFile_(this, true, "Boot Image File(*.bif) (*.bif);;All Files(*.*) (*)", "bif");
        if (target.isEmpty()) return;
        request.path = target.toStdString();
        request.floppyDevice = BootFloppyDevice();
    }
    if (request.choice != ImageSourceChoice::Floppy) {
        const bool wait = request.choice == ImageSourceChoice::ExportedFromImage;
        // Only the export from a CD/DVD image shows the wait cursor. It is restored before
        // SourceTaken, which may open an error box.
        if (wait) QApplication::setOverrideCursor(Qt::WaitCursor);
        const WizardOutcome outcome = TakeImageSource(item_, request, workFolder_.c_str());
        if (wait) QApplication::restoreOverrideCursor();
        if (SourceTaken(outcome, false)) taken();
        return;
    }
    // The floppy is read as a window job; the wizard goes on once it ended.
    auto outcome = std::make_shared<WizardOutcome>();
    (void)StartFloppyWork(
        this, language_,
        [&item = item_, folder = workFolder_, request, outcome](FloppyProgress progress, void* user,
                                                                const std::atomic<bool>* cancel) mutable {
            request.progress = progress;
            request.progressUser = user;
            request.cancel = cancel;
            *outcome = TakeImageSource(item, request, folder.c_str());
        },
        [this, outcome, taken](bool cancelled) {
            if (SourceTaken(*outcome, cancelled)) taken();
        });
}

// Shows what went wrong, if anything, and tells whether the wizard may go on. A text id comes
// first and is shown even after a cancel, while an engine code after a cancel stays silent.
bool TISOBootWizardForm::SourceTaken(const WizardOutcome& outcome, bool cancelled) {
    if (outcome.textId) Fail(outcome.textId, WizardText(outcome.textId));
    else if (outcome.code && !cancelled) ShowBootCodeError(this, language_, outcome.code);
    // Once the entry has no data index there is nothing left to keep, so Don't change is switched
    // off for a user who comes back to this page.
    if (item_.DataIndex == -1) noChange_->setEnabled(false);
    return outcome.Taken();
}

void TISOBootWizardForm::NextBtnClick() {
    QWidget* page = pages_->currentWidget();
    QWidget* next = nullptr;
    if (page == typePage_) {
        // None stands if no radio is checked, and ChooseBootType then decides whether that is an
        // error. Any text id other than 0 is shown and the page stays.
        BootTypeChoice choice = BootTypeChoice::None;
        if (bootImage_->isChecked()) choice = BootTypeChoice::ImageFile, next = imagePage_;
        else if (bootFloppy_->isChecked()) choice = BootTypeChoice::Floppy, next = descPage_;
        else if (bootDisk_->isChecked()) choice = BootTypeChoice::HardDisk, next = diskPage_;
        else if (reboot_->isChecked()) choice = BootTypeChoice::Reboot, next = descPage_;
        if (const int text = ChooseBootType(item_, choice)) return Fail(text, WizardText(text));
    } else if (page == imagePage_) {
        // The history grows inside the callback, so a source that fails or is cancelled leaves
        // both page and history alone. The page is captured because a floppy read ends long after
        // this method has returned.
        TakeSource([this, page] {
            history_.push_back(page);
            ShowPage(descPage_);
        });
        return;
    } else if (page == diskPage_) {
        item_.Kind = kBootItemDrive;
        // The combo's row is translated to a drive number here, and DriveItemForNumber turns it
        // back into a row when ShowItem fills the page.
        item_.DriveNumber = DriveNumberForItem(drive_->currentIndex());
        next = descPage_;
    } else {
        return;
    }
    history_.push_back(page);
    ShowPage(next);
}

// Returns to the page the user came from, not to a fixed one: with a hard disk Back leads from the
// description to the disk page and then to the type page, with Reboot straight to the type page.
// Values already written to item_ are not undone; the next press of Next writes them anew.
void TISOBootWizardForm::BackBtnClick() {
    if (history_.empty()) return;
    QWidget* page = history_.back();
    history_.pop_back();
    ShowPage(page);
}

void TISOBootWizardForm::FinishBtnClick() {
    // A text id other than 0 means the entry was refused; the dialog then stays open with the
    // user's input for another try.
    if (const int text = FinishBootItem(item_, description_->text().toStdString(), hotKey_->Key()))
        return Fail(text, WizardText(text));
    accept();
}
