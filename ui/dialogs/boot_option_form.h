// The boot options dialog: makes the open image bootable from a boot image
// file, a floppy read into the work folder, or a multi-boot project file.
#pragma once

#include <QDialog>

class CorvinMultiLanguage;
class BootEditing;
struct BootOptionOutcome;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

class TISOBootOptionForm : public QDialog {
    Q_OBJECT

public:
    // boot is the open image document's boot steps; its observers hear of
    // the boot state and of every node a multi-boot project adds or removes.
    TISOBootOptionForm(const CorvinMultiLanguage& language, BootEditing& boot, QWidget* parent = nullptr);

private:
    void ExpertCheckBoxClick();
    void FromFloppyBtnClick();
    void ImageFileEditChange();
    void OkBtnClick();
    // What follows a set boot option: its error shown, or the dialog ends.
    void Finish(const BootOptionOutcome& outcome, bool cancelled);
    void ApplyMultiBootFile();
    void BrowseInto(QLineEdit* edit, const QString& filter, const QString& suffix);

    const CorvinMultiLanguage& language_;
    BootEditing& boot_;

    QRadioButton* fromFloppy_ = nullptr;
    QRadioButton* fromMbi_ = nullptr;
    QRadioButton* fromFile_ = nullptr;
    QLineEdit* mbiEdit_ = nullptr;
    QToolButton* mbiBrowse_ = nullptr;
    QLineEdit* imageEdit_ = nullptr;
    QToolButton* imageBrowse_ = nullptr;
    QCheckBox* expert_ = nullptr;
    QGroupBox* expertGroup_ = nullptr;
    QComboBox* emulation_ = nullptr;
    QLineEdit* loadSegment_ = nullptr;
    QLineEdit* sectorCount_ = nullptr;
    QPushButton* ok_ = nullptr;
};
