// The copy-disc dialog: the source drive, the output file and its format
// (ISO, BIN/CUE, NRG or UIF with an optional password), or the disc's boot
// image; and its progress dialog, which runs the copy job and asks the
// track question of a disc of several tracks through the window's prompts.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "ui/dialogs/convert_progress_form.h"

class DetachedCalls;
class DocumentPrompts;
class OpticalDriveScan;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

class TISOMakeFromCDRomForm : public QDialog {
    Q_OBJECT

public:
    TISOMakeFromCDRomForm(QWidget* parent, const CorvinMultiLanguage& language);
    ~TISOMakeFromCDRomForm() override;

    void ISONameEditChange();
    void FormatComboBoxChange();
    void CDImageRadioButtonClick();
    void RadioButton2Click();
    void OKBitBtnClick();
    // The drives are listed once a scan beside the window ended (OK waits
    // for a drive); the drive of this device is then chosen where it is
    // listed, else the first.
    void ChooseDeviceOnceListed(const std::string& device);
    bool DrivesListed() const { return scan_ != nullptr; }

    // What the progress dialog reads after OK: the listed drives (held by
    // a copy until its reads ended) and the chosen one's row (-1: none).
    std::shared_ptr<const OpticalDriveScan> Drives() const { return scan_; }
    int SelectedRow() const;
    uint32_t SelectedMaxTransfer() const;
    // The path the copy job writes to (a BIN/CUE copy names its sheet).
    std::string JobTarget() const;
    bool BootImageExport() const;
    // The UIF password when one is asked for, else empty.
    std::string ChosenPassword() const;

    QComboBox* DriverComboBox = nullptr;
    QLineEdit* ISONameEdit = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QComboBox* FormatComboBox = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QLabel* RegLabel = nullptr;
    QCheckBox* PwdCheckBox = nullptr;
    QLineEdit* PwdEdit = nullptr;
    QLineEdit* CPwdEdit = nullptr;
    QLabel* PwdLabel = nullptr;
    QLabel* CPwdLabel = nullptr;
    QRadioButton* CDImageRadioButton = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QPushButton* OKBitBtn = nullptr;
    QPushButton* CancelBitBtn = nullptr;

private:
    void ReplaceExtension(const QString& extension);
    QString FormatExtension() const;
    void SpeedButton1Click();

    const CorvinMultiLanguage& language_;
    std::shared_ptr<OpticalDriveScan> scan_;
    std::string chosenDevice_;
    std::unique_ptr<DetachedCalls> scans_;
};

// The drive whose name ("IDENT (/dev/sr0)") ends with "(device)"; -1 when
// none does.
int FindDriveByDevice(const std::vector<std::string>& names, const std::string& device);

// Replaces the extension of the file-name part of path (after the last '/')
// by extension; a name without a dot gets it appended. Empty stays empty.
QString ReplaceFileExtension(const QString& path, const QString& extension);

class TISOCDRomProgressForm : public TISOConvertProgressForm {
    Q_OBJECT

public:
    // Starts the copy the dialog describes at once.
    TISOCDRomProgressForm(QWidget* parent, const CorvinMultiLanguage& language, const TISOMakeFromCDRomForm& source,
                          DocumentPrompts* prompts);
    ~TISOCDRomProgressForm() override;
    // The copy's diagnostics and failed block, valid once it ended.
    std::string FailureText() const { return failure_; }

protected:
    void JobEnded(EngineErrorCode code) override;

private:
    class DiscCopyJob* copy_ = nullptr;
    std::string failure_;
};

// The copy command: the dialog, then its progress; a failure is shown in a
// box. Answers the copy's code (77 when the dialog was left with Cancel).
// drive: the index of the drive shown first (-1: the dialog's own choice).
EngineErrorCode RunDiscCopy(QWidget* parent, const CorvinMultiLanguage& language, DocumentPrompts* prompts,
                            const std::string& device = {});
