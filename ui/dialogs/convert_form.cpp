/*
 * Builds the dialog that asks for a source and an output path, with the widget and file-dialog
 * helpers behind it. Typed text and files picked through the browse buttons end in the same two
 * fields, and a change to either re-evaluates whether Convert is enabled. The form converts
 * nothing: its buttons accept or reject the dialog, and the caller then reads the paths.
 * SrcOpenDialog and DstSaveDialog are read at the click of a browse button, so the caller can fill
 * them after construction.
 */
#include "ui/dialogs/convert_form.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/language/multi_language.h"

QToolButton* MakeBrowseButton(QWidget* parent, const char* name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText("...");
    button->setAutoRaise(true);
    return button;
}

// Adding the widgets to the group's layout reparents them to the group, so they may be created on
// another parent first. Stretch 1 gives the field the spare width.
QGroupBox* MakePathGroup(QWidget* parent, const char* name, const char* title, QWidget* field, QToolButton* button) {
    auto* group = new QGroupBox(title, parent);
    group->setObjectName(name);
    auto* row = new QHBoxLayout(group);
    row->addWidget(field, 1);
    if (button) row->addWidget(button);
    return group;
}

QString ChooseFile(QWidget* parent, bool save, const FileDialogSetup& setup) {
    QFileDialog dialog(parent);
    // A save dialog keeps the file mode that accepts a name not on disk yet; opening demands an
    // existing file.
    if (save) dialog.setAcceptMode(QFileDialog::AcceptSave);
    else dialog.setFileMode(QFileDialog::ExistingFile);
    if (!setup.filter.isEmpty()) dialog.setNameFilter(QtFileFilter(setup.filter));
    dialog.setDefaultSuffix(setup.defaultExtension);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

// Reads the parts in pairs, label then patterns: "Label|*.A;*.B|All|*.*" splits into four and
// gives "Label (*.A *.B);;All (*.*)". A last part without a partner is dropped, and an empty
// filter gives an empty string.
QString QtFileFilter(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        filters << parts[i] + " (" + patterns + ")";
    }
    return filters.join(";;");
}

void SourceTargetFields::BuildSourceTarget(QWidget* owner) {
    SrcFileEdit = new QLineEdit(owner);
    SrcFileEdit->setObjectName("SrcFileEdit");
    SpeedButton1 = MakeBrowseButton(owner, "SpeedButton1");
    DstFileEdit = new QComboBox(owner);
    DstFileEdit->setObjectName("DstFileEdit");
    DstFileEdit->setEditable(true);
    SpeedButton2 = MakeBrowseButton(owner, "SpeedButton2");
    GroupBox1 = MakePathGroup(owner, "GroupBox1", "Choose source file: ", SrcFileEdit, SpeedButton1);
    GroupBox2 = MakePathGroup(owner, "GroupBox2", "Choose output file: ", DstFileEdit, SpeedButton2);
}

TISOConvertorForm::TISOConvertorForm(QWidget* parent, const CorvinMultiLanguage& language) : QDialog(parent) {
    setObjectName("ISOConvertorForm");
    setWindowTitle("Convertor");
    // Has to precede the layout and the connections below, which use the pointers it sets; they
    // are null until then.
    BuildSourceTarget(this);
    ConvertBitBtn = new QPushButton("Convert", this);
    ConvertBitBtn->setObjectName("ConvertBitBtn");
    ConvertBitBtn->setEnabled(false);
    ConvertBitBtn->setDefault(true);
    BitBtn2 = new QPushButton("Cancel", this);
    BitBtn2->setObjectName("BitBtn2");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ConvertBitBtn);
    buttons->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addWidget(GroupBox2);
    layout->addLayout(buttons);
    setMinimumWidth(480);

    connect(SpeedButton1, &QToolButton::clicked, this, &TISOConvertorForm::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TISOConvertorForm::SpeedButton2Click);
    connect(SrcFileEdit, &QLineEdit::textChanged, this, &TISOConvertorForm::ApplyEnableRule);
    connect(DstFileEdit, &QComboBox::editTextChanged, this, &TISOConvertorForm::ApplyEnableRule);
    connect(ConvertBitBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    language.TranslateForm(this);
}

QString TISOConvertorForm::SourcePath() const { return SrcFileEdit->text(); }
QString TISOConvertorForm::TargetPath() const { return DstFileEdit->currentText(); }

void TISOConvertorForm::ChooseSource(const QString& path) {
    SrcFileEdit->setText(path);
    ApplyEnableRule();
}

void TISOConvertorForm::ChooseTarget(const QString& path) {
    DstFileEdit->setEditText(path);
    ApplyEnableRule();
}

// Tests for empty text alone; neither path is checked against the disk here.
void TISOConvertorForm::ApplyEnableRule() {
    ConvertBitBtn->setEnabled(!SrcFileEdit->text().isEmpty() && !DstFileEdit->currentText().isEmpty());
}

// A cancelled dialog returns an empty path, which leaves the field as it was.
void TISOConvertorForm::SpeedButton1Click() {
    const QString path = ChooseFile(this, false, SrcOpenDialog);
    if (!path.isEmpty()) ChooseSource(path);
}

void TISOConvertorForm::SpeedButton2Click() {
    const QString path = ChooseFile(this, true, DstSaveDialog);
    if (!path.isEmpty()) ChooseTarget(path);
}
