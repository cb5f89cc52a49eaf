/*
 * Two small modal dialogs built alike: one picks a number of drives, the other a letter for one
 * drive. Each constructor connects its signals, has the form translated and only then fills its
 * combo box, whose item data holds the real value beside the shown text. OK is enabled only while
 * a row is selected, and its handler stores that row's data before accepting; Cancel just rejects.
 */
#include "ui/dialogs/more_driver_form.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "document/virtual_drives.h"
#include "ui/language/multi_language.h"

namespace {

constexpr uint32_t kMaxDrives = 15;

// Giving the outer layout the dialog as parent installs it there, and addLayout hands both rows to
// it, so nothing here needs deleting.
QVBoxLayout* LabelledRow(QDialog* dialog, const char* label, QComboBox* box, QPushButton* ok, QPushButton* cancel) {
    auto* text = new QLabel(label, dialog);
    text->setObjectName("Label1");
    auto* row = new QHBoxLayout;
    row->addWidget(text);
    row->addWidget(box, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(row);
    layout->addLayout(buttons);
    return layout;
}

QPushButton* Button(QDialog* dialog, const char* name, const char* text) {
    auto* button = new QPushButton(text, dialog);
    button->setObjectName(name);
    return button;
}

// Changes ASCII letters only; a zero letter stays zero and so never equals one of D to Z.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

TMoreDriverForm::TMoreDriverForm(QWidget* parent, const CorvinMultiLanguage& language, uint32_t current)
    : QDialog(parent) {
    setObjectName("MoreDriverForm");
    setWindowTitle("More Drives");
    DriveComboBox = new QComboBox(this);
    DriveComboBox->setObjectName("DriveComboBox");
    BitBtn2 = Button(this, "BitBtn2", "OK");
    BitBtn2->setEnabled(false);
    BitBtn1 = Button(this, "BitBtn1", "Cancel");
    LabelledRow(this, "Drives Count", DriveComboBox, BitBtn2, BitBtn1);
    connect(DriveComboBox, &QComboBox::currentIndexChanged, this, &TMoreDriverForm::DriveComboBoxChange);
    connect(BitBtn2, &QPushButton::clicked, this, &TMoreDriverForm::BitBtn2Click);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::reject);
    language.TranslateForm(this);
    DriveComboBox->addItem(QString::fromStdString(language.GetString("228", "Disable")), 0u);
    for (uint32_t n = 1; n <= kMaxDrives; ++n) DriveComboBox->addItem(QString::number(n), n);
    // Row and count coincide because "Disable" is row 0: a current of 3 selects row 3, while 16 or
    // more selects nothing and leaves OK disabled.
    DriveComboBox->setCurrentIndex(current <= kMaxDrives ? static_cast<int>(current) : -1);
    DriveComboBoxChange();
}

void TMoreDriverForm::DriveComboBoxChange() { BitBtn2->setEnabled(DriveComboBox->currentIndex() >= 0); }

void TMoreDriverForm::BitBtn2Click() {
    if (DriveComboBox->currentIndex() < 0) return;
    // Read from the item data, as row 0 shows a word instead of a number; Cancel never reaches
    // this assignment.
    chosenCount_ = DriveComboBox->currentData().toUInt();
    accept();
}

TCorvinCDLForm::TCorvinCDLForm(QWidget* parent, const CorvinMultiLanguage& language, uint32_t driveId,
                               const std::vector<VirtualDriveEntry>& drives)
    : QDialog(parent) {
    setObjectName("CorvinCDLForm");
    setWindowTitle("Change Drive Letter");
    DLComboBox = new QComboBox(this);
    DLComboBox->setObjectName("DLComboBox");
    OkBitBtn = Button(this, "OkBitBtn", "OK");
    OkBitBtn->setEnabled(false);
    BitBtn2 = Button(this, "BitBtn2", "Cancel");
    LabelledRow(this, "Drive Letter:", DLComboBox, OkBitBtn, BitBtn2);
    connect(DLComboBox, &QComboBox::currentIndexChanged, this, &TCorvinCDLForm::DLComboBoxChange);
    connect(OkBitBtn, &QPushButton::clicked, this, &TCorvinCDLForm::OkBitBtnClick);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    language.TranslateForm(this);

    // Stays null when no described entry has the id; the box is then left empty and OK disabled.
    const VirtualDriveEntry* self = nullptr;
    for (const VirtualDriveEntry& entry : drives)
        if (entry.id == driveId && entry.described) self = &entry;
    if (driveId != 0 && self != nullptr) {
        const char own = Upper(self->letter);
        for (char letter = 'D'; letter <= 'Z'; ++letter) {
            bool taken = false;
            // Compares addresses, so the drive's own entry never marks its letter as taken.
            for (const VirtualDriveEntry& other : drives)
                if (&other != self && other.described && Upper(other.letter) == letter) taken = true;
            // The drive's present letter is offered even if another entry has it too. With own E
            // and another drive on F, the list runs D:, E:, G: and E: is selected.
            if (taken && letter != own) continue;
            DLComboBox->addItem(QString("%1:").arg(QChar(letter)), static_cast<int>(letter));
            if (letter == own) DLComboBox->setCurrentIndex(DLComboBox->count() - 1);
        }
        // Adding the first item to an empty combo box selects it, so without this reset a drive
        // with no letter in the range would seem to have the first one offered.
        if (own == 0 || own < 'D' || own > 'Z') DLComboBox->setCurrentIndex(-1);
    }
    DLComboBoxChange();
}

void TCorvinCDLForm::DLComboBoxChange() { OkBitBtn->setEnabled(DLComboBox->currentIndex() >= 0); }

void TCorvinCDLForm::OkBitBtnClick() {
    if (DLComboBox->currentIndex() < 0) return;
    chosen_ = static_cast<char>(DLComboBox->currentData().toInt());
    accept();
}
