// The settings dialog: the preferences the engine and the windows read, the
// file associations and shell integration (configuration_associations.h),
// the MP3 options and the virtual drives. OK checks eight things in order,
// each shown on its page with the focus on its control, then stores
// everything; Cancel stores nothing.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

#include "document/virtual_drives.h"

class CorvinMultiLanguage;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

class TCorvinConfigurationForm : public QDialog {
    Q_OBJECT

public:
    // drives: what the virtual-drive service answered, read before the form
    // opens; a service not reached leaves the drive page with only its hint,
    // and OK asks no count.
    TCorvinConfigurationForm(QWidget* parent, const CorvinMultiLanguage& language, const VirtualDriveState& drives);

    // Runs the checks; on success stores everything and closes with OK.
    void OkBtnClick();
    void EnableCacheCheckBoxClick();
    void TmpCheckBoxClick();
    // Told after OK with the drive options chosen (the window hands them to
    // the service).
    std::function<void(uint32_t count, bool autoVerify, bool autoMount)> onDrivesChosen;
    // Told after OK stored the viewer (the window renews its captions).
    std::function<void()> onViewerChanged;

    QTabWidget* ConfigPageControl = nullptr;
    QCheckBox* UIFDefaultCheckBox = nullptr;
    QCheckBox* AllocOnceCheckBox = nullptr;
    QCheckBox* KeepHiddenCheckBox = nullptr;
    QCheckBox* EnableShellExtCheckBox = nullptr;
    QCheckBox* EnableCacheCheckBox = nullptr;
    QSpinBox* CacheSizeSpinEdit = nullptr;
    QLabel* CacheKbLabel = nullptr;
    QLineEdit* DefaultViewerEdit = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QCheckBox* TmpCheckBox = nullptr;
    QLineEdit* TempLocateEdit = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QListWidget* ExtCheckListBox = nullptr;
    QPushButton* BitBtn3 = nullptr;
    QPushButton* BitBtn4 = nullptr;
    QComboBox* BitrateComboBox = nullptr;
    QComboBox* ModeComboBox = nullptr;
    QComboBox* PresetComboBox = nullptr;
    QSpinBox* PuaseSpinEdit = nullptr;
    QCheckBox* CDTextCheckBox = nullptr;
    QComboBox* DriveComboBox = nullptr;
    QLabel* NumDrvLabel = nullptr;
    QCheckBox* AutomountCheckBox = nullptr;
    QCheckBox* AutoveryifyCheckBox = nullptr;
    QLabel* StatusLabel = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

private:
    QWidget* BuildGeneralPage();
    QWidget* BuildAssociationPage();
    QWidget* BuildAudioPage();
    QWidget* BuildDrivePage();
    void LoadControls();
    // Shows the message of string id on page with the focus on control.
    bool Refuse(const char* id, const char* english, int page, QWidget* control);
    void Store();
    QString Text(const char* id, const char* english) const;

    const CorvinMultiLanguage& language_;
    bool driveService_;
    VirtualDriveState drives_;
};

// The extensions the association page lists, in its order.
const char* const* AssociationExtensions(size_t& count);
