// The search by signatures: the list of file types by group (the table is
// empty in this system, so the list is too) and the question before a scan.
#pragma once

#include <QDialog>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QRadioButton;
class QTreeWidget;
class TDeviceManager;
class TStorage;

struct TPowerSearchFileInfo {
    std::string Extension;
    std::string Group;
    std::string Description;
    bool Enabled = false;
};
inline constexpr size_t kPowerSearchTableSize = 100;
// The process-wide table; nothing fills it.
std::vector<TPowerSearchFileInfo>& PowerSearchTable();
// Rank of a group in the list's order; 1000 for unknown groups.
int PowerSearchGroupRank(const std::string& group);

class TuFramePowerSearchSettings : public QWidget {
public:
    explicit TuFramePowerSearchSettings(QWidget* parent);
    void LoadItems();
    void SetAllChecked(bool checked);
    QTreeWidget* Tree;
};

class TfmPowerSeachParams : public QDialog {
public:
    explicit TfmPowerSeachParams(QWidget* owner);
    void SetDisk(const QString& diskName, int64_t freeSize, int64_t totalSize);
    bool FreeSpaceOnly() const;

    QLabel* lbDisk;
    QLabel* lbEstimate;
    QRadioButton* rbFreeSpaceOnly;
    QRadioButton* rbFullDisk;
    TuFramePowerSearchSettings* Settings;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void UpdateEstimate();
    int64_t free_ = 0;
    int64_t total_ = 0;
};

// The device manager's question before a search by signatures: the dialog on
// the UI thread of the window (the caller, maybe a worker, waits).
bool AskPowerSearchParams(QWidget* window, TDeviceManager& manager, TStorage* storage, bool& freeSpaceOnly);
