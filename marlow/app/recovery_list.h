// The recovery list: files and folders collected from different folders
// and partitions to be exported together, shown by `lvTmpList` with the
// panel's "Export Wizard", "Clear" and "Remove" buttons. A dock panel of
// the main window holds it.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "marlow/base/chosen_item.h"
#include "marlow/base/file_record.h"

class QToolButton;
class QTreeWidget;

class TRecoveryList : public QWidget {
public:
    explicit TRecoveryList(QWidget* parent = nullptr);

    // Appends the chosen records with their folder paths inside their
    // partitions, skipping ".." and entries already listed. Answers how
    // many were added.
    int AddToRecoveryList(const std::vector<TChosenItem>& selection);
    void RemoveFromRecoveryList();
    void Clear();
    // An equal entry: the same first identifier and the same name, compared
    // without case.
    bool IsInRecoveryList(const TFileRecord& record) const;
    const std::vector<TChosenItem>& Entries() const { return entries_; }
    int Count() const { return static_cast<int>(entries_.size()); }

    // A drop on the list: the window adds its file list's selection.
    std::function<void()> OnDropped;
    // "Export Wizard": the window exports the list (ExportRecoveryList).
    std::function<void()> OnExportWizard;

    QTreeWidget* lvTmpList;
    QToolButton* tbExportWizard;
    QToolButton* tbClear;
    QToolButton* tbRemove;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Rebuild();
    void UpdateButtons();

    std::vector<TChosenItem> entries_;
};
