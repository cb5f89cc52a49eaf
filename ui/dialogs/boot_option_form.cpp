/*
 * Lets the user pick where a boot image comes from and applies the choice to the open image
 * through BootEditing. The three source radios steer which edits, browse buttons and expert
 * settings are usable, and every such change ends in ImageFileEditChange, which decides whether OK
 * is enabled. OK then takes one of three ways: a multi-boot file is applied and the dialog closes,
 * an image file is set at once, and a floppy is read by a worker. The last two meet in Finish,
 * which shows an error or accepts the dialog.
 */
#include "ui/dialogs/boot_option_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>

#include "document/boot_editing.h"
#include "ui/dialogs/boot_dialog_support.h"
#include "ui/language/multi_language.h"

TISOBootOptionForm::TISOBootOptionForm(const CorvinMultiLanguage& language, BootEditing& boot, QWidget* parent)
    : QDialog(parent), language_(language), boot_(boot) {
    setObjectName("TISOBootOptionForm");
    setWindowTitle("Bootable Option");

    auto* source = new QGroupBox("Source of boot image  From");
    source->setObjectName("GroupBox1");
    fromFloppy_ = new QRadioButton("From bootable floppy driver. ");
    fromFloppy_->setObjectName("FromFloppyBtn");
    fromMbi_ = new QRadioButton("From multi-bootable image file. ");
    fromMbi_->setObjectName("FromMBIFileBtn");
    fromFile_ = new QRadioButton("From bootable Image File");
    fromFile_->setObjectName("FromFileBtn");
    fromFile_->setChecked(true);
    mbiEdit_ = BootEdit("MBIFileEdit");
    mbiBrowse_ = BootBrowseButton("MBIFileBrwBtn");
    imageEdit_ = BootEdit("ImageFileEdit");
    imageBrowse_ = BootBrowseButton("ImageFileBrwBtn");
    auto* sourceLayout = new QVBoxLayout(source);
    sourceLayout->addWidget(fromFloppy_);
    sourceLayout->addWidget(fromMbi_);
    auto* mbiRow = new QHBoxLayout;
    mbiRow->addWidget(mbiEdit_);
    mbiRow->addWidget(mbiBrowse_);
    sourceLayout->addLayout(mbiRow);
    sourceLayout->addWidget(fromFile_);
    auto* imageRow = new QHBoxLayout;
    imageRow->addWidget(imageEdit_);
    imageRow->addWidget(imageBrowse_);
    sourceLayout->addLayout(imageRow);

    expert_ = new QCheckBox("Enable Expert Settings (For advanced  users only!)");
    expert_->setObjectName("ExpertCheckBox");
    expertGroup_ = new QGroupBox("Expert Settings");
    expertGroup_->setObjectName("ExpertGroupBox");
    emulation_ = new QComboBox;
    emulation_->setObjectName("EnumComboBox");
    emulation_->addItems({"No Enumlation", "Floppy Enumlation 1.20MB", "Floppy Enumlation 1.44MB",
                          "Floppy Enumlation 2.88MB", "Harddisk Enumlation"});
    emulation_->setCurrentIndex(2);
    loadSegment_ = BootEdit("LSEdit", "7C0");
    sectorCount_ = BootEdit("SectorCountEdit", "1");
    auto* expertLayout = new QFormLayout(expertGroup_);
    expertLayout->addRow("Kind of", emulation_);
    expertLayout->addRow("Load segment", loadSegment_);
    expertLayout->addRow("Sector Count", sectorCount_);

    auto* buttons = new QDialogButtonBox;
    ok_ = buttons->addButton(QDialogButtonBox::Ok);
    ok_->setObjectName("OkBtn");
    ok_->setEnabled(false);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName("CancelBtn");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(source);
    layout->addWidget(expert_);
    layout->addWidget(expertGroup_);
    layout->addStretch();
    layout->addWidget(buttons);
    // The fixed size follows the layout's size hint, so the dialog grows and shrinks as the expert
    // group is shown or hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // clicked is sent for user clicks but not for setChecked, so code that changes a radio or the
    // expert box has to call the handler itself, as the end of this constructor does.
    for (QRadioButton* radio : {fromFloppy_, fromMbi_, fromFile_})
        connect(radio, &QRadioButton::clicked, this, &TISOBootOptionForm::FromFloppyBtnClick);
    connect(expert_, &QCheckBox::clicked, this, &TISOBootOptionForm::ExpertCheckBoxClick);
    connect(imageEdit_, &QLineEdit::textChanged, this, &TISOBootOptionForm::ImageFileEditChange);
    connect(mbiEdit_, &QLineEdit::textChanged, this, &TISOBootOptionForm::ImageFileEditChange);
    connect(imageBrowse_, &QToolButton::clicked, this,
            [this] { BrowseInto(imageEdit_, "Boot Image File(*.*) (*)", {}); });
    connect(mbiBrowse_, &QToolButton::clicked, this,
            [this] { BrowseInto(mbiEdit_, "Multi-Boot Image File(*.mbi) (*.mbi);;All Files(*.*) (*)", "mbi"); });
    connect(ok_, &QPushButton::clicked, this, &TISOBootOptionForm::OkBtnClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    language_.TranslateForm(this);
    expert_->setChecked(false);
    // Brings all enabled states into line with the preset image file source, which also hides the
    // expert group and leaves OK disabled while the edit is empty.
    FromFloppyBtnClick();
}

// Hidden expert controls keep their values, and OkBtnClick sends those along with the expert flag.
void TISOBootOptionForm::ExpertCheckBoxClick() {
    const bool on = expert_->isChecked();
    for (QWidget* control : {static_cast<QWidget*>(emulation_), static_cast<QWidget*>(loadSegment_),
                             static_cast<QWidget*>(sectorCount_)})
        control->setEnabled(on);
    expertGroup_->setVisible(on);
}

void TISOBootOptionForm::FromFloppyBtnClick() {
    imageEdit_->setEnabled(fromFile_->isChecked());
    imageBrowse_->setEnabled(fromFile_->isChecked());
    mbiEdit_->setEnabled(fromMbi_->isChecked());
    mbiBrowse_->setEnabled(fromMbi_->isChecked());
    // A multi-boot file allows no expert settings, so the box is cleared before it is disabled;
    // ExpertCheckBoxClick must come after this to hide the group. Going back to another source
    // enables the box again but does not restore its check mark.
    if (fromMbi_->isChecked()) expert_->setChecked(false);
    expert_->setEnabled(!fromMbi_->isChecked());
    ExpertCheckBoxClick();
    // Choosing the floppy selects row 2, the 1.44MB floppy, over an earlier choice; with expert
    // settings on, the user can still change it afterwards.
    if (fromFloppy_->isChecked()) emulation_->setCurrentIndex(2);
    ImageFileEditChange();
}

// A floppy needs no path, while the other two sources need text in their own edit. Only emptiness
// is checked here; whether the file is usable shows up when OK applies it.
void TISOBootOptionForm::ImageFileEditChange() {
    ok_->setEnabled(fromFloppy_->isChecked() || (fromMbi_->isChecked() && !mbiEdit_->text().isEmpty()) ||
                    (fromFile_->isChecked() && !imageEdit_->text().isEmpty()));
}

void TISOBootOptionForm::BrowseInto(QLineEdit* edit, const QString& filter, const QString& suffix) {
    const QString chosen = ChooseBootFile(this, false, filter, suffix);
    // A cancelled picker returns an empty name, and the path already in the edit stays.
    if (!chosen.isEmpty()) edit->setText(chosen);
}

void TISOBootOptionForm::ApplyMultiBootFile() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const MultiBootApplyResult result = boot_.ApplyMultiBootFile(mbiEdit_->text().toStdString());
    // The cursor is restored before the error box opens, so the box is not shown under a wait
    // cursor.
    QApplication::restoreOverrideCursor();
    if (result.code) ShowBootCodeError(this, language_, result.code);
}

void TISOBootOptionForm::OkBtnClick() {
    if (fromMbi_->isChecked()) {
        // Its errors have been shown; the dialog ends either way.
        ApplyMultiBootFile();
        accept();
        return;
    }
    BootOptionRequest request;
    request.fromFloppy = fromFloppy_->isChecked();
    request.imageFile = imageEdit_->text().toStdString();
    request.floppyDevice = BootFloppyDevice();
    request.expert = expert_->isChecked();
    request.loadSegment = loadSegment_->text().toStdString();
    request.sectorCount = sectorCount_->text().toStdString();
    // The row index is sent unchanged as the media type, so the order of the combo's rows carries
    // meaning: row 0 is no emulation, 2 the 1.44MB floppy and 4 the hard disk. Reordering the rows
    // would change what gets written to the request.
    request.mediaType = uint32_t(emulation_->currentIndex());

    if (!request.fromFloppy) {
        Finish(boot_.SetBootOption(request), false);
        return;
    }
    // The floppy is read as a window job; the dialog answers meanwhile and
    // goes on once the read ended.
    auto outcome = std::make_shared<BootOptionOutcome>();
    // Keeps a second OK from starting while the read runs. Both the end callback and a failed
    // start turn the button on again through ImageFileEditChange.
    ok_->setEnabled(false);
    const bool started = StartFloppyWork(
        this, language_,
        [&boot = boot_, request, outcome](FloppyProgress progress, void* user, const std::atomic<bool>* cancel) mutable {
            request.progress = progress;
            request.progressUser = user;
            request.cancel = cancel;
            *outcome = boot.SetBootOption(request);
        },
        [this, outcome](bool cancelled) {
            // Comes before Finish because an error or a cancel leaves the dialog open, and the
            // user must be able to try again.
            ImageFileEditChange();
            Finish(*outcome, cancelled);
        });
    if (!started) ImageFileEditChange();
}

void TISOBootOptionForm::Finish(const BootOptionOutcome& outcome, bool cancelled) {
    // A text id takes precedence over an engine code and is shown even after a cancel.
    if (outcome.textId)
        return ShowBootError(this, language_, BootDialogText(language_, outcome.textId, BootOptionText(outcome.textId)));
    if (outcome.code) {
        // A read the user cancelled says nothing; the dialog stays open.
        if (!cancelled) ShowBootCodeError(this, language_, outcome.code);
        return;
    }
    // Reached whenever the outcome holds no error, so a cancel that came too late to stop the work
    // still closes the dialog as done.
    accept();
}
