/*
 * Lets the user pick a drive, an output file and a format, then copies the disc or exports its
 * boot image behind a progress window. RunDiscCopy() drives the whole path: the first dialog
 * collects the choices, the progress form builds a DiscCopyJob from that dialog's getters, and a
 * failure is shown at the end. The drive list arrives through a callback, so scan_ is null until
 * then and the getters allow for that. The format box's index ties together the extension, the
 * password fields and the job's target.
 */
#include "ui/dialogs/make_from_cdrom_form.h"

#include <string.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "document/disc_copy_job.h"
#include "document/optical_drives.h"
#include "document/uif_save.h"
#include "ui/dialogs/convert_form.h"
#include "ui/dialogs/detached_calls.h"
#include "ui/dialogs/drive_scan_beside.h"
#include "ui/dialogs/message_box.h"
#include "ui/language/error_messages.h"
#include "ui/language/multi_language.h"

namespace {

// Index of the UIF entry in FormatComboBox, and the last index of the table below;
// FormatExtension() uses it as the upper bound.
constexpr int kFormatUif = 3;
// In the order of FormatComboBox's items. JobTarget() and SpeedButton1Click() test the same
// indexes, so a new or moved format has to be changed in all of them.
constexpr const char* kFormatExtensions[] = {".iso", ".bin", ".nrg", ".uif"};

constexpr const char* kTips =
    "What is Universal Image File(UIF): \n"
    "   Universal Image File(UIF) is a powerful CD/DVD image \n"
    "format that Compresses CD/DVD data, Encrypts CD/DVD \n"
    "data, Makes password protection, Ensures the intergrality \n"
    "of data and so on. \n"
    "\n"
    "What output format do you choose for your CD/DVD: \n"
    "   ISO Image - All kind of DVD disc and Data CD with single\n"
    "               track.\n"
    "   BIN/CUE - Audio CD, Video CD, Super Video CD and all CD\n"
    "               with single session.\n"
    "   NRG image - All kind of CD(including Audio CD,Video CD,\n"
    "               Super CD etc.)\n"
    "   Universal Image Format - All kind of CD and DVD\n";

QLineEdit* PasswordEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    // Counts UTF-16 units of the typed text, while ChosenPassword() returns UTF-8, which can be
    // longer.
    edit->setMaxLength(static_cast<int>(kUifPasswordMaxLength));
    return edit;
}

}  // namespace

// Finds the drive whose shown name ends in the device in parentheses, and returns the first such
// row or -1. The parentheses keep similar devices apart: "(/dev/sr1)" does not match a name ending
// in "(/dev/sr10)".
int FindDriveByDevice(const std::vector<std::string>& names, const std::string& device) {
    if (device.empty()) return -1;
    const std::string tail = "(" + device + ")";
    // The size test comes first because the subtraction is unsigned and would wrap for a name
    // shorter than the tail. For "DVD (/dev/sr0)", 14 characters, and a tail of 10, the comparison
    // starts at 4.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].size() >= tail.size() && names[i].compare(names[i].size() - tail.size(), tail.size(), tail) == 0)
            return static_cast<int>(i);
    return -1;
}

QString ReplaceFileExtension(const QString& path, const QString& extension) {
    if (path.isEmpty()) return path;
    // Without a slash lastIndexOf gives -1, so the name starts at 0.
    const qsizetype nameStart = path.lastIndexOf('/') + 1;
    const qsizetype dot = path.lastIndexOf('.');
    // A dot counts if it lies in the file name itself. "/a.b/disc" has its name at 5 and its last
    // dot at 2, so the extension is appended; "/tmp/x.iso" with ".cue" becomes "/tmp/x.cue".
    return (dot >= nameStart ? path.left(dot) : path) + extension;
}

TISOMakeFromCDRomForm::TISOMakeFromCDRomForm(QWidget* parent, const CorvinMultiLanguage& language)
    : QDialog(parent), language_(language), scans_(std::make_unique<DetachedCalls>(this)) {
    setObjectName("ISOMakeFromCDRomForm");
    setWindowTitle("Make ISO From CDRom");
    DriverComboBox = new QComboBox(this);
    DriverComboBox->setObjectName("DriverComboBox");
    auto* sourceGroup = new QGroupBox("Source CD/DVD-ROM", this);
    sourceGroup->setObjectName("GroupBox1");
    auto* sourceRow = new QHBoxLayout(sourceGroup);
    sourceRow->addWidget(new QLabel("CD/DVD-Driver:", sourceGroup));
    sourceRow->addWidget(DriverComboBox, 1);

    ISONameEdit = new QLineEdit(this);
    ISONameEdit->setObjectName("ISONameEdit");
    SpeedButton1 = MakeBrowseButton(this, "SpeedButton1");
    QGroupBox* outputGroup = MakePathGroup(this, "GroupBox2", "Output File", ISONameEdit, SpeedButton1);

    FormatComboBox = new QComboBox(this);
    FormatComboBox->setObjectName("FormatComboBox");
    FormatComboBox->addItems({"Standard ISO image file(.ISO)", "BIN image file(.BIN/.CUE)", "Nero image file(.NRG)",
                              "Universal Image Format(*.UIF)"});
    // Set before the signals are connected, so no slot runs on widgets that do not exist yet;
    // FormatComboBoxChange() is called by hand further down.
    FormatComboBox->setCurrentIndex(kFormatUif);
    SpeedButton2 = new QToolButton(this);
    SpeedButton2->setObjectName("SpeedButton2");
    SpeedButton2->setText("?");
    RegLabel = new QLabel("Why to create UIF image instead of ISO and ZIP?", this);
    RegLabel->setObjectName("RegLabel");
    RegLabel->setStyleSheet("color: navy;");
    // Its page is the implementer's choice; none is shipped.
    RegLabel->hide();
    auto* formatGroup = new QGroupBox("Output format", this);
    formatGroup->setObjectName("GroupBox3");
    auto* formatRow = new QHBoxLayout(formatGroup);
    formatRow->addWidget(FormatComboBox, 1);
    formatRow->addWidget(SpeedButton2);

    PwdCheckBox = new QCheckBox("Enable Password Protection", this);
    PwdCheckBox->setObjectName("PwdCheckBox");
    PwdLabel = new QLabel("Password(Max 31):", this);
    PwdLabel->setObjectName("Label2");
    PwdEdit = PasswordEdit(this, "PwdEdit");
    CPwdLabel = new QLabel("Confirm Password: ", this);
    CPwdLabel->setObjectName("Label3");
    CPwdEdit = PasswordEdit(this, "CPwdEdit");
    auto* passwordGroup = new QGroupBox(this);
    passwordGroup->setObjectName("GroupBox4");
    auto* passwordGrid = new QGridLayout(passwordGroup);
    passwordGrid->addWidget(PwdCheckBox, 0, 0, 1, 2);
    passwordGrid->addWidget(PwdLabel, 1, 0);
    passwordGrid->addWidget(PwdEdit, 1, 1);
    passwordGrid->addWidget(CPwdLabel, 2, 0);
    passwordGrid->addWidget(CPwdEdit, 2, 1);

    CDImageRadioButton = new QRadioButton("Make CD Image", this);
    CDImageRadioButton->setObjectName("CDImageRadioButton");
    CDImageRadioButton->setChecked(true);
    RadioButton2 = new QRadioButton("Export Boot Image", this);
    RadioButton2->setObjectName("RadioButton2");
    auto* optionGroup = new QGroupBox("Option", this);
    optionGroup->setObjectName("GroupBox5");
    auto* optionRow = new QHBoxLayout(optionGroup);
    optionRow->addWidget(CDImageRadioButton);
    optionRow->addWidget(RadioButton2);

    OKBitBtn = new QPushButton("OK", this);
    OKBitBtn->setObjectName("OKBitBtn");
    OKBitBtn->setEnabled(false);
    OKBitBtn->setDefault(true);
    CancelBitBtn = new QPushButton("Cancel", this);
    CancelBitBtn->setObjectName("BitBtn2");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBitBtn);
    buttons->addWidget(CancelBitBtn);
    auto* layout = new QVBoxLayout(this);
    // The casts give the list one element type, which the loop needs to deduce it.
    for (QWidget* w : {static_cast<QWidget*>(sourceGroup), static_cast<QWidget*>(outputGroup),
                       static_cast<QWidget*>(formatGroup), static_cast<QWidget*>(RegLabel),
                       static_cast<QWidget*>(passwordGroup), static_cast<QWidget*>(optionGroup)})
        layout->addWidget(w);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    connect(ISONameEdit, &QLineEdit::textChanged, this, &TISOMakeFromCDRomForm::ISONameEditChange);
    // Unlike the clicked signals of the radio buttons, this one also fires when code changes the
    // index.
    connect(FormatComboBox, &QComboBox::currentIndexChanged, this, &TISOMakeFromCDRomForm::FormatComboBoxChange);
    connect(CDImageRadioButton, &QRadioButton::clicked, this, &TISOMakeFromCDRomForm::CDImageRadioButtonClick);
    connect(RadioButton2, &QRadioButton::clicked, this, &TISOMakeFromCDRomForm::RadioButton2Click);
    connect(SpeedButton1, &QToolButton::clicked, this, &TISOMakeFromCDRomForm::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this,
            [this] { ShowMessageBox(this, QMessageBox::Information, "Tips", kTips, QMessageBox::Ok); });
    connect(OKBitBtn, &QPushButton::clicked, this, &TISOMakeFromCDRomForm::OKBitBtnClick);
    connect(CancelBitBtn, &QPushButton::clicked, this, &QDialog::reject);
    // Runs after the widgets have their names and English texts, and before the drive names are
    // added to the list.
    language_.TranslateForm(this);

    // Brings the password fields in line with the format chosen above.
    FormatComboBoxChange();
    ScanDrivesIntoList(*scans_, *DriverComboBox, false, [this](const ScannedDrives& found) {
        scan_ = found.scan;
        // One item per drive, in scan order: SelectedMaxTransfer() uses the row of the box
        // directly as an index into Drives().
        for (size_t i = 0; i < scan_->Drives().size(); ++i)
            DriverComboBox->addItem(QString::fromStdString(scan_->Drives()[i].name), static_cast<int>(i));
        // With no drive the row is -1, which keeps OK disabled and makes SelectedRow() answer -1.
        DriverComboBox->setCurrentIndex(scan_->Drives().empty() ? -1 : 0);
        // Applies a device asked for before the list arrived. It follows the default row, so a
        // match replaces the first drive.
        ChooseDeviceOnceListed(chosenDevice_);
        // The drive box is not connected to this check, so a name typed during the scan would
        // otherwise leave OK disabled.
        ISONameEditChange();
    });
}

TISOMakeFromCDRomForm::~TISOMakeFromCDRomForm() = default;

// May be called before or after the scan ends. Before, it just keeps the device, and the scan's
// callback calls it again; after, it selects the row at once.
void TISOMakeFromCDRomForm::ChooseDeviceOnceListed(const std::string& device) {
    chosenDevice_ = device;
    if (!scan_) return;
    std::vector<std::string> names;
    for (const OpticalDrive& drive : scan_->Drives()) names.push_back(drive.name);
    const int row = FindDriveByDevice(names, device);
    // A device that is not in the list leaves the current row as it is.
    if (row >= 0) DriverComboBox->setCurrentIndex(row);
}

// Answers -1 until the scan is in, whatever the box shows by then.
int TISOMakeFromCDRomForm::SelectedRow() const { return scan_ ? DriverComboBox->currentIndex() : -1; }

uint32_t TISOMakeFromCDRomForm::SelectedMaxTransfer() const {
    const int row = DriverComboBox->currentIndex();
    const uint32_t bytes = row >= 0 && scan_ ? scan_->Drives()[static_cast<size_t>(row)].maxTransfer : 0;
    // A drive that reports 0, like a missing row or scan, gets the default size.
    return bytes != 0 ? bytes : DefaultMaxTransfer();
}

bool TISOMakeFromCDRomForm::BootImageExport() const { return RadioButton2->isChecked(); }

// Sets the extension again from the format, because the user can type any name after choosing one.
// With the BIN format "/tmp/x.bin" becomes "/tmp/x.cue". A boot image keeps the name exactly as
// typed.
std::string TISOMakeFromCDRomForm::JobTarget() const {
    const QString path = ISONameEdit->text();
    if (BootImageExport()) return path.toStdString();
    switch (FormatComboBox->currentIndex()) {
    // The copier names the BIN after the sheet and writes both.
    case 1: return ReplaceFileExtension(path, ".cue").toStdString();
    case 2: return ReplaceFileExtension(path, ".nrg").toStdString();
    case kFormatUif: return ReplaceFileExtension(path, ".uif").toStdString();
    // Covers ISO, index 0, as well as a box with no selection.
    default: return ReplaceFileExtension(path, ".iso").toStdString();
    }
}

std::string TISOMakeFromCDRomForm::ChosenPassword() const {
    // The edits keep their text when another format or the boot export is chosen, so the password
    // counts just when all three conditions hold; an empty string means none.
    if (BootImageExport() || FormatComboBox->currentIndex() != kFormatUif || !PwdCheckBox->isChecked()) return {};
    return PwdEdit->text().toStdString();
}

void TISOMakeFromCDRomForm::ISONameEditChange() {
    OKBitBtn->setEnabled(!ISONameEdit->text().isEmpty() && DriverComboBox->currentIndex() >= 0);
}

QString TISOMakeFromCDRomForm::FormatExtension() const {
    const int index = FormatComboBox->currentIndex();
    // The bounds test guards the table against -1, the index of a box without a selection.
    return index >= 0 && index <= kFormatUif ? kFormatExtensions[index] : ".iso";
}

void TISOMakeFromCDRomForm::ReplaceExtension(const QString& extension) {
    const QString path = ISONameEdit->text();
    // An empty name stays empty; a bare ".uif" would count as a name and enable OK. The new text
    // reaches ISONameEditChange() through textChanged.
    if (!path.isEmpty()) ISONameEdit->setText(ReplaceFileExtension(path, extension));
}

void TISOMakeFromCDRomForm::FormatComboBoxChange() {
    const bool uif = FormatComboBox->currentIndex() == kFormatUif;
    // Disabled fields keep what was typed, so it is there again when the user returns to UIF.
    for (QWidget* w : std::initializer_list<QWidget*>{PwdCheckBox, PwdEdit, CPwdEdit, PwdLabel, CPwdLabel})
        w->setEnabled(uif);
    ReplaceExtension(FormatExtension());
}

void TISOMakeFromCDRomForm::CDImageRadioButtonClick() {
    FormatComboBox->setEnabled(true);
    // The format box kept its index while disabled, so the name goes back from ".bif" to the
    // extension of that format.
    ReplaceExtension(FormatExtension());
}

void TISOMakeFromCDRomForm::RadioButton2Click() {
    FormatComboBox->setEnabled(false);
    ReplaceExtension(".bif");
}

void TISOMakeFromCDRomForm::SpeedButton1Click() {
    FileDialogSetup setup{QString::fromStdString(language_.GetString("32", "ISO Image(*.iso)|*.iso")), "iso"};
    // Tested before the formats, because the format box still holds its last index during a boot
    // image export.
    if (BootImageExport()) {
        setup = {QString::fromStdString(language_.GetString("33", "Bootable Image File(*.bif)|*.bif")), "bif"};
    } else if (FormatComboBox->currentIndex() == 1) {
        setup = {"CUE/BIN image file(Cue/Bin File)|*.BIN", "bin"};
    } else if (FormatComboBox->currentIndex() == 2) {
        setup = {"Nero image file(NRG)|*.NRG", "nrg"};
    } else if (FormatComboBox->currentIndex() == kFormatUif) {
        setup = {"UIF image file(*.uif)|*.UIF", "uif"};
    }
    const QString path = ChooseFile(this, true, setup);
    // An empty answer leaves the name already in the edit alone.
    if (!path.isEmpty()) ISONameEdit->setText(path);
}

void TISOMakeFromCDRomForm::OKBitBtnClick() {
    // The same conditions as in ChosenPassword(): two unequal texts left in the edits do not block
    // a copy that uses no password.
    const bool asked = !BootImageExport() && FormatComboBox->currentIndex() == kFormatUif && PwdCheckBox->isChecked();
    if (asked && PwdEdit->text() != CPwdEdit->text()) {
        ShowMessageBox(this, QMessageBox::Critical, QString::fromStdString(language_.GetString("2", "ERROR")),
                       QString::fromStdString(language_.GetString(
                           "159", "Can not match \"Password\" and \"Confirm Password\"")),
                       QMessageBox::Ok);
        // The dialog stays open with its input, so the user can correct the passwords.
        return;
    }
    accept();
}

// Turns the choices of the closed dialog into a DiscCopyJob. The factory reads source by
// reference, so that dialog has to outlive the start of the job.
TISOCDRomProgressForm::TISOCDRomProgressForm(QWidget* parent, const CorvinMultiLanguage& language,
                                             const TISOMakeFromCDRomForm& source, DocumentPrompts* prompts)
    : TISOConvertProgressForm(parent, language, "ISOCDRomProgressForm") {
    setWindowTitle("Import ISO from CDROM ....");
    StartJob([this, &source, prompts](JobProgressSink sink) -> std::unique_ptr<DocumentJob> {
        // SelectedRow() indexes the drives that Drives() hands over, so both have to come from the
        // same scan.
        auto job = std::make_unique<DiscCopyJob>(source.Drives(), source.SelectedRow(),
                                                 source.SelectedMaxTransfer(), source.JobTarget(), std::move(sink));
        job->SetPrompts(prompts);
        job->SetBootImageExport(source.BootImageExport());
        std::string password = source.ChosenPassword();
        const bool taken = job->SetUifPassword(password);
        // Wipes this local copy on both paths, before the result is looked at.
        explicit_bzero(password.data(), password.size());
        // A password the job does not take ends the factory without a job, so no copy runs with a
        // different protection than was asked for.
        if (!taken) return nullptr;
        // A borrowed pointer for JobEnded(); ownership leaves with the return below.
        copy_ = job.get();
        return job;
    });
}

// Stops the job while this class is still whole; by the time the base destructor runs, this part
// of the object is gone.
TISOCDRomProgressForm::~TISOCDRomProgressForm() { StopJob(); }

void TISOCDRomProgressForm::JobEnded(EngineErrorCode code) {
    if (copy_ != nullptr && code != kErrSuccess && code != kErrCancelled) {
        // Joins the lines with a line break between them and none in front of the first.
        for (const std::string& line : copy_->Diagnostics()) failure_ += (failure_.empty() ? "" : "\n") + line;
        // Adds the place of a read failure to the last line: "a" and "b" with block 120 give "a",
        // then "b (block 120)".
        if (copy_->Failure() == CopyFailure::ReadFailed)
            failure_ += " (block " + std::to_string(copy_->FailedBlock()) + ")";
    }
    // Called last, so the failure text is complete when the base class handles the end.
    TISOConvertProgressForm::JobEnded(code);
}

// Returns the copy's code, or kErrCancelled when the first dialog is dismissed, in which case no
// job is made.
EngineErrorCode RunDiscCopy(QWidget* parent, const CorvinMultiLanguage& language, DocumentPrompts* prompts,
                            const std::string& device) {
    TISOMakeFromCDRomForm dialog(parent, language);
    dialog.ChooseDeviceOnceListed(device);
    if (dialog.exec() != QDialog::Accepted) return kErrCancelled;
    // The first dialog is hidden by now but still alive, and its widgets still hold the choices
    // the job is built from.
    TISOCDRomProgressForm progress(parent, language, dialog, prompts);
    progress.exec();
    const EngineErrorCode code = progress.ResultCode();
    if (code != kErrSuccess && code != kErrCancelled) {
        QString text = QString::fromStdString(progress.FailureText());
        // Without diagnostics from the job the general message for the code is shown.
        if (text.isEmpty()) text = QString::fromStdString(ErrorMessageText(language, code));
        ShowMessageBox(parent, QMessageBox::Critical, QString::fromStdString(language.GetString("2", "ERROR")), text,
                       QMessageBox::Ok);
    }
    return code;
}
