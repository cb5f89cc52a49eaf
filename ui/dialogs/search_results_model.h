// The rows of a search window: a copy of each hit as the walk found it,
// five columns (Name, Location, Size, Type, Time), sorted with folders first
// and every comparison reversed for descending order.
#pragma once

#include <QAbstractTableModel>

#include <string>
#include <vector>

#include "document/search_snapshot.h"
#include "ui/dialogs/file_type_info.h"

class SearchResultsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kName, kLocation, kSize, kType, kTime, kColumnCount };

    explicit SearchResultsModel(QString directoryType, QObject* parent = nullptr);

    void Clear();
    void Append(std::vector<SearchItem> items);
    const SearchItem* Item(int row) const;
    // Drops the rows of path and of everything below it; the count dropped.
    size_t RemovePath(const std::string& path);
    // A node renamed: its row and the rows below it take the new path.
    void Renamed(const std::string& oldPath, const std::string& newPath, const std::string& newName);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

signals:
    // An edit of a Name cell; the window decides whether it stands.
    void renameRequested(int row, const QString& name);

private:
    struct Row {
        SearchItem item;
        mutable bool typeKnown = false;
        mutable FileTypeInfo type;
    };
    const FileTypeInfo& TypeOf(const Row& row) const;

    QString directoryType_;
    std::vector<Row> rows_;
};

// Whether path is below (or is) the folder at folder.
bool PathIsInside(const std::string& path, const std::string& folder);
