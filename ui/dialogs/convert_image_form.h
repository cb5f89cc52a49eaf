// The "CD/DVD Image Conversion" dialog: source, output format and target of a
// conversion into a plain ISO, a BIN with its CUE sheet, or an NRG image.
#pragma once

#include <QDialog>
#include <QString>

class CorvinMultiLanguage;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The output formats by list index, as the -conv option names them.
inline constexpr const char* kConversionFormats[] = {"iso", "cue", "nrg"};
inline constexpr const char* kConversionExtensions[] = {".iso", ".bin", ".nrg"};

// path with the extension of its file name (from its last '.') replaced by
// extension, or extension appended; a '.' in a folder name is no extension.
QString WithFileExtension(const QString& path, const QString& extension);

class TCorvinConversionForm : public QDialog {
    Q_OBJECT

public:
    // tutorialLink: the address the DMG tutorial label opens; empty hides it.
    TCorvinConversionForm(QWidget* parent, const CorvinMultiLanguage& language, const QString& tutorialLink);

    QString SourcePath() const;
    QString TargetPath() const;
    // 0 ISO, 1 BIN/CUE, 2 NRG; -1 with none chosen.
    int OutputFormat() const;

    // What the source's browse button does with a chosen file: the target
    // becomes the source's name with the format's extension.
    void ChooseSource(const QString& path);
    void ChooseTarget(const QString& path);
    // The enable rule, then the format's extension put on the target.
    void DstFileEditChange();

    QLineEdit* SrcFileEdit = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QComboBox* OutputFormatComboBox = nullptr;
    QComboBox* DstFileEdit = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QPushButton* ConvertBitBtn = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QLabel* fcLabel1 = nullptr;

private:
    void ApplyEnableRule();
    void SpeedButton1Click();
    void SpeedButton2Click();
};
