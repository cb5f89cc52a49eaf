// The source-and-output dialog of the Tools menu's small converters. The
// caller sets the caption and what each file dialog offers, and reads both
// paths after OK.
#pragma once

#include <QDialog>
#include <QString>

class CorvinMultiLanguage;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QToolButton;

// What a file dialog of the form offers: a filter in the "Label|*.EXT|..."
// form and the extension a typed name without one gets.
struct FileDialogSetup {
    QString filter;
    QString defaultExtension;
};

// "Label|*.A;*.B|All|*.*" as a file dialog's filter list.
QString QtFileFilter(const QString& filter);

// What the converter forms share: a flat browse button, a titled group
// around a field and its button (none: nullptr), and a file dialog for one
// path (empty when cancelled).
QToolButton* MakeBrowseButton(QWidget* parent, const char* name);
QGroupBox* MakePathGroup(QWidget* parent, const char* name, const char* title, QWidget* field, QToolButton* button);
QString ChooseFile(QWidget* parent, bool save, const FileDialogSetup& setup);

// The source field and the editable output box, each in its group with a
// browse button, as the converter and the UIF file dialogs lay them out.
struct SourceTargetFields {
    void BuildSourceTarget(QWidget* owner);

    QGroupBox* GroupBox1 = nullptr;
    QLineEdit* SrcFileEdit = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QComboBox* DstFileEdit = nullptr;
    QToolButton* SpeedButton2 = nullptr;
};

class TISOConvertorForm : public QDialog, public SourceTargetFields {
    Q_OBJECT

public:
    TISOConvertorForm(QWidget* parent, const CorvinMultiLanguage& language);

    FileDialogSetup SrcOpenDialog;
    FileDialogSetup DstSaveDialog;

    QString SourcePath() const;
    QString TargetPath() const;

    // What the browse buttons do with a chosen file.
    void ChooseSource(const QString& path);
    void ChooseTarget(const QString& path);
    // The Convert button is enabled exactly when both paths are given.
    void ApplyEnableRule();

    QPushButton* ConvertBitBtn = nullptr;
    QPushButton* BitBtn2 = nullptr;

private:
    void SpeedButton1Click();
    void SpeedButton2Click();
};
