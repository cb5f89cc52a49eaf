// The "Map Virtual Volume" dialog: a source disk, the first sector and the
// size of a partition mapped over it, each in sectors, KB, MB or GB.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TDeviceManager;
class TStorage;

enum TSizeUnit : int { kUnitSector = 0, kUnitKb = 1, kUnitMb = 2, kUnitGb = 3 };

// The value in sectors, rounded toward zero; false when the unit or the
// sector size is unknown or a product leaves 64 bits.
bool ToSectors(int unit, int32_t sectorSize, int64_t value, int64_t& sectors);

class TfmCreateVirtualVolume : public QDialog {
public:
    TfmCreateVirtualVolume(QWidget* owner, TDeviceManager& manager, TStorage* preselect, bool withVolumes);

    TStorage* Storage() const;
    int64_t FirstSector() const { return firstSector_; }
    int64_t SectorCount() const { return sectorCount_; }
    QString Caption() const;
    // "Drive Properties >>": the main window shows the chosen storage's.
    std::function<void(TStorage* storage)> OnDriveProperties;

    QComboBox* cbSourceDrive;
    QLineEdit* edFirstSector;
    QComboBox* cbFirstSizeIn;
    QLineEdit* edVolumeSize;
    QComboBox* cbSizeIn;
    QLineEdit* edDIskName;
    QPushButton* btMax;
    QPushButton* btOk;

private:
    void FillSources(TDeviceManager& manager, TStorage* preselect, bool withVolumes);
    void MaxClick();
    void OkClick();

    int64_t firstSector_ = 0;
    int64_t sectorCount_ = 0;
};
