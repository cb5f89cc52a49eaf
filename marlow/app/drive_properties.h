// The drive properties: the partition, the physical disk and, for RAID
// sets, the set and its members of one storage. A double click on a volume
// or a member shows that storage in the same dialog. With the setting
// Main/ShowStorageTree the dialog also has the (empty) "Storage Tree" page
// and can be resized.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TDeviceManager;
class TStorage;

class TfmDriveProperties : public QDialog {
public:
    TfmDriveProperties(QWidget* owner, TDeviceManager& manager);
    void ShowStorage(TStorage* storage);
    // A field's text by its object name ("lbPartitionSize"), for checks.
    QString Field(const QString& name) const;

    QTabWidget* PageControl;
    QWidget* tsPartition;
    QWidget* tsPhysicalDisk;
    QWidget* tsRaid;
    QWidget* tsStorageTree;
    QTreeWidget* lvVolumes;
    QTreeWidget* lvMembers;
    QTreeWidget* tvStorage;
    QCheckBox* cbShowMetadata;

private:
    QLabel* AddField(QWidget* page, const char* caption, const char* name);
    QWidget* BuildStorageTreePage();
    void FillPartition(TStorage* partition);
    void FillDisk(TStorage* disk);
    void FillRaid(TStorage* raid);
    void SetPage(QWidget* page, bool shown);
    void ItemDoubleClicked(QTreeWidgetItem* item);

    TDeviceManager& manager_;
};
