// "Properties" of the image: the volume texts of the ISO 9660 and Joliet
// descriptors, the file systems a save writes, the name rules, the
// identical-files option and the serial-number options. Works on a copy;
// the caller writes Result() back after OK.
#pragma once

#include <QDialog>

#include <string>

#include "document/image_properties.h"

class CorvinMultiLanguage;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// Field text as the record stores it: ISO 9660 fields hold UTF-8, Joliet
// fields UTF-16 big-endian; each is cut between characters at its width.
void StoreVolumeText(uint8_t* field, int width, const QString& text, bool utf16);
QString VolumeTextOf(const uint8_t* field, int width, bool utf16);

class TCorvinPropertyForm : public QDialog {
    Q_OBJECT

public:
    TCorvinPropertyForm(QWidget* parent, const CorvinMultiLanguage& language, const ImageProperties& properties);

    // After OK: everything the dialog edits, and the name the volume (the
    // root) takes.
    const ImageProperties& Result() const { return properties_; }
    std::string VolumeName() const { return volumeName_; }

    // The nine edit boxes in record order.
    QLineEdit* Edits[9] = {};
    QComboBox* ISOModeComboBox = nullptr;
    QCheckBox* SameCheckBox = nullptr;
    QCheckBox* ISOCheckBox = nullptr;
    QCheckBox* JolietCheckBox = nullptr;
    QCheckBox* RRCheckBox = nullptr;
    QCheckBox* UDFCheckBox = nullptr;
    QCheckBox* HFSCheckBox = nullptr;
    QCheckBox* HFSPlusCheckBox = nullptr;
    QCheckBox* XBDVDCheckBox = nullptr;
    QCheckBox* PSPUMDCheckBox = nullptr;
    QRadioButton* ISOLeve1RadioButton = nullptr;
    QRadioButton* ISOLevel2RadioButton = nullptr;
    QRadioButton* V2RadioButton = nullptr;
    QCheckBox* SNPriCheckBox = nullptr;
    QRadioButton* KeepPriRadioButton = nullptr;
    QRadioButton* KeepPriNumRadioButton = nullptr;
    QDoubleSpinBox* SNPriValueSpinEdit = nullptr;
    QCheckBox* SNSVDCheckBox = nullptr;
    QRadioButton* KeepSVDRadioButton = nullptr;
    QRadioButton* KeepSVDNumRadioButton = nullptr;
    QDoubleSpinBox* SNSVDValueSpinEdit = nullptr;
    QCheckBox* OnceAllocCheckBox = nullptr;
    QRadioButton* CapitalRadioButton = nullptr;
    QRadioButton* KRadioButton = nullptr;
    QRadioButton* LCRadioButton = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;

private:
    void BuildLabelPage(QWidget* page);
    void BuildIsoPage(QWidget* page);
    void BuildOptimizePage(QWidget* page);
    void ConnectRules();
    void FormCreate();
    void ShowRecord(int mode);
    void StoreRecord(int mode);
    void ISOModeComboBoxChange();
    void EnableEdits();
    void IsoRule();
    void JolietRule();
    void SerialRule(bool primary);
    void BitBtn1Click();

    const CorvinMultiLanguage& language_;
    ImageProperties properties_;
    std::string volumeName_;
    int shownMode_ = 0;
};
