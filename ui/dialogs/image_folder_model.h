// The entries of one image folder as a four-column list (Name, Size, Type,
// Time): a copy taken when the folder is shown, sorted with folders first.
#pragma once

#include <QAbstractTableModel>

#include <vector>

#include "document/node_view.h"
#include "ui/dialogs/file_type_info.h"

class ImageFolderListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kName, kSize, kType, kTime, kColumnCount };
    // A further column a derived list may show: sorted by first sector.
    static constexpr int kLbaColumn = kColumnCount;

    explicit ImageFolderListModel(QString directoryType, QObject* parent = nullptr);

    void SetEntries(std::vector<NodeView> entries);
    const NodeView* Entry(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // A translated column title; the language's texts set it at run time.
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;
    // The type shown for folders, in the language now in force.
    void SetDirectoryType(const QString& type);
    void sort(int column, Qt::SortOrder order) override;
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }

protected:
    // The type name and icon of a file row, looked up once.
    const FileTypeInfo& TypeOfRow(int row) const { return TypeOf(rows_[static_cast<size_t>(row)]); }

private:
    struct Row {
        NodeView node;
        // Looked up when the row is first drawn.
        mutable bool typeKnown = false;
        mutable FileTypeInfo type;
    };
    const FileTypeInfo& TypeOf(const Row& row) const;

    QString directoryType_;
    // Made when the first folder row is drawn, then shared by all of them.
    mutable QIcon folderIcon_;
    QString titles_[kColumnCount] = {"Name", "Size", "Type", "Time"};
    std::vector<Row> rows_;
    int sortColumn_ = kName;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

// A count with "," before every group of three digits.
QString FormatWithThousands(uint64_t value);
