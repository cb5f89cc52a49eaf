// The entries of one image folder as a four-column list (Name, Size, Type,
// Time): a compact copy taken when the folder is shown, sorted with folders
// first. Rows read straight from the copy through an order of indices, so a
// sort moves four bytes a row and a row costs nothing until it is drawn.
#pragma once

#include <QAbstractTableModel>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "document/folder_listing.h"
#include "document/node_view.h"
#include "ui/dialogs/file_type_info.h"

class ImageFolderListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kName, kSize, kType, kTime, kColumnCount };
    // A further column a derived list may show: sorted by first sector.
    static constexpr int kLbaColumn = kColumnCount;

    explicit ImageFolderListModel(QString directoryType, QObject* parent = nullptr);

    void SetListing(FolderListing listing);
    void SetEntries(const std::vector<NodeView>& entries);
    const FolderListing& Listing() const { return *listing_; }
    // The row's node, made when first asked for; valid until the rows change
    // (a new listing or a sort).
    const NodeView* Entry(int row) const;
    // Cheap reads of one row; the row must exist.
    std::string_view NameAt(int row) const { return listing_->Name(Index(row)); }
    const FolderListing::Entry& At(int row) const { return listing_->entries[Index(row)]; }
    std::string PathAt(int row) const { return listing_->Path(Index(row)); }
    NodeView ViewAt(int row) const { return listing_->View(Index(row)); }

    ~ImageFolderListModel() override;

    // The view asks for every row's index each time it lays them out: no
    // virtual calls for a row of this list.
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // A translated column title; the language's texts set it at run time.
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;
    // The type shown for folders, in the language now in force.
    void SetDirectoryType(const QString& type);
    // Sorts with a reset of the model: every view forgets its selection,
    // current item and editors, as it must when it calls this itself.
    void sort(int column, Qt::SortOrder order) override;
    // Sorts with the rows kept where they are and only their items moved:
    // views repaint instead of laying every row out again. The caller keeps
    // its view right: an open editor and the selection stay on their rows,
    // not their items (RowsOfEntries maps them). False: no such column.
    bool SortRows(int column, Qt::SortOrder order);
    // The listing's entry a row shows, and each entry's row.
    size_t EntryOfRow(int row) const { return Index(row); }
    std::vector<uint32_t> RowsOfEntries() const;
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }

protected:
    // The type name and icon of a file row, looked up once per row and
    // shared by every row of the same type.
    const FileTypeInfo& TypeOfRow(int row) const;
    size_t Index(int row) const { return order_[static_cast<size_t>(row)]; }
    bool HasRow(int row) const { return row >= 0 && static_cast<size_t>(row) < order_.size(); }

private:
    // The id of an entry's type (TypeIdOfImageName), found when first needed.
    uint32_t TypeId(size_t entry) const;
    // Each file entry's place among the type names (compared with case),
    // for the type sort.
    std::vector<uint32_t> TypeRanks() const;
    // Each entry's place among the names in byte order, made once per listing.
    const std::vector<uint32_t>& NameRanks() const;
    void ForgetViews() const { views_.clear(); }
    // Starts finding every file entry's type tail on a worker (big listings
    // only), so that a sort by type costs the window's thread a compare a row.
    void ScanTypeTails();
    void DropTypeTails();
    // Puts order_ in the column's order; ties keep the order they had.
    void Order(int column, Qt::SortOrder order);

    QString directoryType_;
    // Made when the first folder row is drawn, then shared by all of them.
    mutable QIcon folderIcon_;
    QString titles_[kColumnCount] = {"Name", "Size", "Type", "Time"};
    std::shared_ptr<const FolderListing> listing_;
    // Row -> entry of the listing.
    std::vector<uint32_t> order_;
    static constexpr uint32_t kTypeUnknown = UINT32_MAX;
    mutable std::vector<uint32_t> typeIds_;
    struct TailScan;
    std::shared_ptr<TailScan> tails_;
    // By tail group of the scan: the group's type, once asked for.
    mutable std::vector<uint32_t> groupTypeIds_;
    mutable std::vector<uint32_t> nameRanks_;
    // Scratch of the sorts, kept so that a sort of a big folder takes no
    // fresh memory.
    std::vector<uint64_t> keys_;
    std::vector<uint32_t> moved_;
    // Nodes handed out by Entry, by row.
    mutable std::map<int, NodeView> views_;
    int sortColumn_ = kName;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

// A count with "," before every group of three digits.
QString FormatWithThousands(uint64_t value);
