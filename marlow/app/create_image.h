// The "Create image" dialog: the image file and the area of the disk it
// takes (all of it, the boot sector, or a region of sectors).
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>

class QLineEdit;
class QPushButton;
class QRadioButton;

class TfmCreateImage : public QDialog {
public:
    explicit TfmCreateImage(QWidget* owner);
    // The proposed name, also shown in the edit.
    void SetFileName(const QString& name);
    QString FileName() const;
    int64_t FirstSector() const { return firstSector_; }
    // -1: the whole disk.
    int64_t SectorCount() const { return sectorCount_; }
    // The save chooser (proposed path in, chosen path or empty out); tests
    // replace it.
    std::function<QString(const QString& proposed)> OnBrowse;
    // The save chooser opens once by itself when the dialog is first shown.
    bool BrowseOnShow = true;

    QLineEdit* edFileName;
    QRadioButton* rbEntire;
    QRadioButton* rbBootSector;
    QRadioButton* rbRegion;
    QLineEdit* edStart;
    QLineEdit* edSize;
    QPushButton* btSave;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Browse();
    void SaveClick();
    void AreaChanged();

    int64_t firstSector_ = 0;
    int64_t sectorCount_ = -1;
    bool shown_ = false;
};
