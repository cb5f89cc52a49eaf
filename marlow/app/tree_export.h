// The export wizard's tree of everything that will be saved: the chosen
// records and all below the chosen folders, each with a three-state check
// box, the sum of the checked sizes, and the check marks turned back into a
// list of records for the export engine (whole folders where every item
// below is checked, so the engine exports them from the reader whole).
#pragma once

#include <QAbstractItemModel>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marlow/devices/export_stream.h"
#include "marlow/base/chosen_item.h"
#include "marlow/base/file_record.h"

class TDeviceManager;
class TUiClock;
class QWidget;

inline constexpr int kDefaultMaxFolderDepth = 32;

class TTreeExport : public QAbstractItemModel {
public:
    TTreeExport(TDeviceManager& manager, int maxDepth, std::vector<TChosenItem>* chosen, QWidget* owner,
                TUiClock* clock = nullptr);
    ~TTreeExport() override;

    // A walk of the chosen records, built aside from the model.
    struct TWalk;
    // Walks and installs at once, on the calling thread.
    void Fill();
    // The walk alone: it touches no state of the model, so it runs on a
    // worker while the view still shows the old tree; it ends early once
    // *stop is true. Each folder of a volume is walked once, under the
    // first name met, within the walk limits.
    std::shared_ptr<TWalk> Walk(const std::atomic<bool>* stop);
    // Puts a finished walk in place (on the model's thread).
    void Install(const std::shared_ptr<TWalk>& walk);
    // True when a walk limit left part of the chosen folders out.
    bool Cut() const { return cut_; }
    // The entries of folders the walk takes: those the file list shows.
    void SetShown(const TExportShown& shown) { shown_ = shown; }
    // Clears the list and adds the checked records, each with its folder
    // path and the identities of the folders of the tree on it; false
    // without a list.
    bool CollectChecked(std::vector<TChosenItem>* list) const;
    // The main data's size plus every named data stream's.
    uint64_t FileSizeWithStreams(const TFileRecord& record);

    // The record of a row with its folder path.
    bool RecordAt(const QModelIndex& index, TChosenItem& item) const;

    bool Filled() const { return filled_; }
    int64_t CheckedSize() const { return checkedSize_; }
    int32_t FilesFound() const { return filesFound_; }
    int32_t FoldersFound() const { return foldersFound_; }
    // The files checked now (those the walk reached).
    uint64_t CheckedFiles() const;

    // The model.
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;

private:
    struct TNode;

    // Fills the folder's node; `repeated` tells a folder met before under
    // another name, which the caller leaves out.
    uint64_t FillFolder(TWalk& walk, TNode& parent, const TFileRecord& folder, int depth, bool& repeated);
    TNode* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(TNode* node, int column) const;
    void SetState(TNode& node, Qt::CheckState state);
    void UpdateAncestors(TNode* node);
    // The boxes below a node follow its check.
    void EmitSubtreeChecks(TNode& node);
    void Collect(const TNode& node, const std::u16string& folder, const std::vector<int64_t>& ids,
                 std::vector<TChosenItem>& list) const;
    static uint64_t CheckedFilesBelow(const TNode& node);

    TDeviceManager& manager_;
    int maxDepth_;
    std::vector<TChosenItem>* chosen_;
    QWidget* owner_;
    TUiClock* clock_;
    std::unique_ptr<TNode> root_;
    bool filled_ = false;
    int64_t checkedSize_ = 0;
    int32_t filesFound_ = 0;
    int32_t foldersFound_ = 0;
    bool cut_ = false;
    TExportShown shown_;
};
