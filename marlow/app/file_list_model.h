// The file list's folder mode: one row per record of the listing, texts,
// icons and colours computed when a row is painted, sorted by rank and
// column. The listing is replaced whole by each folder read or by a set of
// records shown as a pseudo-folder (the search results).
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "marlow/app/listing_rules.h"
#include "marlow/app/listing_sort.h"
#include "marlow/app/record_blocks.h"

// Data of a row beyond the display texts.
inline constexpr int kRecordIndexRole = Qt::UserRole + 20;

class TFileListModel : public QAbstractTableModel {
public:
    explicit TFileListModel(QObject* parent = nullptr);

    // Replaces the listing; rows follow the current sort. `folders`, when
    // given, holds the folder path of each record (a listing of records of
    // many folders: the search results).
    void SetListing(std::vector<TFileRecord> records, std::vector<std::u16string> folders = {});
    // Adds records to the listing in one update; the rows already there keep
    // their record indexes, so the generation stays. An order merged
    // elsewhere for the records and the current sort is swapped in as it
    // is; without one (or for another sort) the rows are merged here.
    void AppendListing(std::vector<TFileRecord> records, TListingOrder merged = {},
                       std::vector<std::u16string> folders = {});
    const TRecordBlocks& Listing() const { return records_; }
    TRecordBlocks& Listing() { return records_; }
    // The record of a row, or null for a row that no longer exists.
    const TFileRecord* RecordAt(int row) const;
    TFileRecord* RecordAt(int row);
    // The folder path of a row's record in a listing of many folders; null
    // in a folder's listing, or for a row that no longer exists.
    const std::u16string* FolderAt(int row) const;
    int RowOfRecord(int recordIndex) const;
    // Bumped by every SetListing: drags name the listing they came from.
    uint64_t Generation() const { return generation_; }

    // Header state: the filter decides bold " (filtered)" captions.
    void SetFilter(const TDisplayFilter* filter) { filter_ = filter; }
    void UpdateColumnCaptions() { emit headerDataChanged(Qt::Horizontal, 0, kFileListColumns - 1); }
    // Tiles show the name, type and size lines in the first column.
    void SetTiles(bool on);
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    // The data of a drag for other programs; the private record format is
    // added to it. Without it a drag carries only that format.
    std::function<QMimeData*(std::vector<TFileRecord> records)> OutsideDragData;

    // How many display texts were asked for: the list must stay lazy.
    mutable std::atomic<uint64_t> DataCalls{0};

private:
    QIcon RecordIcon(const TFileRecord& record) const;
    void Resort();
    // Sorts the rows from `first` on into the sorted rows before them.
    void SortFrom(size_t first);
    // The sort key of each record not yet keyed for the current column.
    void ExtendSortKeys();

    TRecordBlocks records_;
    std::vector<std::u16string> folders_;  // by record index; empty for one folder
    std::vector<int> order_;       // row -> index in records_
    std::vector<TSortKey> keys_;   // per record, for the current sort
    const TDisplayFilter* filter_ = nullptr;
    int sortColumn_ = 0;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    bool tiles_ = false;
    uint64_t generation_ = 0;
};

// The private drag format inside the program: process id, listing generation
// and the record indexes, so a drop inside the program can tell a stale drag
// from a live one. Other programs are offered nothing by this format.
inline constexpr char kRecordDragMime[] = "application/x-marlow-records";
struct TRecordDrag {
    qint64 Pid = 0;
    quint64 Generation = 0;
    std::vector<int> Records;
};
// Process id, generation, count, then each index (QDataStream).
QByteArray EncodeRecordDrag(const TRecordDrag& drag);
