// The properties of one file or folder of a read volume: name, place, sizes,
// prognosis, times and attributes; its streams with a viewer and a save
// button; for an encrypted file, who can decrypt it. Everything read-only.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "marlow/base/file_record.h"
#include "marlow/base/ads_list.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class TBlockFileStream;
class TDeviceManager;
class TStreamViewer;

class TfmProperties : public QDialog {
public:
    TfmProperties(QWidget* owner, TDeviceManager& manager);
    ~TfmProperties() override;

    void ShowRecord(const TFileRecord& record, const std::u16string& folderPath);
    bool HasStreamsPage() const;
    bool HasEncryptionPage() const;
    // Chooses the listed stream (row of lvSterams) for the viewer.
    void ChooseStream(int row);
    // Saves the chosen stream; false (and reported) on failure.
    bool SaveChosenStream();
    // The save chooser (proposed name in, path or empty out); tests replace it.
    std::function<QString(const QString& proposed)> OnChooseFile;

    QTabWidget* PageControl;
    QWidget* tsMain;
    QWidget* tsEFS;
    QWidget* tsStreams;
    QLabel* lbFileName;
    QLabel* lbPath;
    QLabel* lbSize;
    QLabel* lbSizeOnDisk;
    QLabel* lbDamage;
    QLabel* lbCreateTime;
    QLabel* lbModifTime;
    QLabel* lbAccesTime;
    QLabel* lbAttributes;
    QLabel* IconImage;
    QTreeWidget* lvEfsUsers;
    QTreeWidget* lvSterams;
    TStreamViewer* Hex;
    QPushButton* btStreams;
    QComboBox* cbMode;
    QCheckBox* cbSystemStreams;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void LoadStreams();
    void LoadEncryption(const TUSER_ADS_List_Item& item);
    void SetPage(QWidget* page, const QString& caption, bool shown);

    TDeviceManager& manager_;
    TFileRecord record_{};
    TUSER_ADS_List streams_;
    std::unique_ptr<TBlockFileStream> viewed_;
    int chosen_ = -1;
};
