/*
 * Feeds a Qt table view with search hits and keeps them in step with the image. Append adds
 * batches and Clear empties the list, while RemovePath and Renamed patch the rows when a path goes
 * or changes, both using PathIsInside to reach what lies below it. A row's file type is looked up
 * on first need and kept until its name changes. Name edits are not stored here: setData passes
 * them on as a signal.
 */
#include "ui/dialogs/search_results_model.h"

#include <QApplication>
#include <QDateTime>
#include <QStyle>

#include <algorithm>

#include "ui/dialogs/image_folder_model.h"

// The separator test keeps out siblings that share a prefix: for folder \a\b the path \a\b\c
// passes because the character at index 4 is a backslash, while \a\bc fails. The root needs its
// own answer, since it already ends in the separator and \a has no second one at index 1.
bool PathIsInside(const std::string& path, const std::string& folder) {
    if (folder == "\\") return true;
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '\\');
}

SearchResultsModel::SearchResultsModel(QString directoryType, QObject* parent)
    : QAbstractTableModel(parent), directoryType_(std::move(directoryType)) {}

void SearchResultsModel::Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

// Qt wants the last new row, not a count: with 3 rows present and 2 items the range is 3 to 4. An
// empty batch returns early, as its range would end before it begins.
void SearchResultsModel::Append(std::vector<SearchItem> items) {
    if (items.empty()) return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(items.size()) - 1);
    for (SearchItem& item : items) rows_.emplace_back().item = std::move(item);
    endInsertRows();
}

const SearchItem* SearchResultsModel::Item(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) ? &rows_[static_cast<size_t>(row)].item : nullptr;
}

size_t SearchResultsModel::RemovePath(const std::string& path) {
    const auto gone = [&](const Row& row) { return PathIsInside(row.item.view.path, path); };
    const size_t count = static_cast<size_t>(std::count_if(rows_.begin(), rows_.end(), gone));
    // Without a hit there is no reset, which would cost the view its selection for nothing.
    if (count == 0) return 0;
    // One reset for the lot: many scattered rows go at once.
    beginResetModel();
    rows_.erase(std::remove_if(rows_.begin(), rows_.end(), gone), rows_.end());
    endResetModel();
    return count;
}

void SearchResultsModel::Renamed(const std::string& oldPath, const std::string& newPath, const std::string& newName) {
    for (size_t i = 0; i < rows_.size(); ++i) {
        SearchItem& item = rows_[i].item;
        if (item.view.path == oldPath) {
            item.view.path = newPath;
            item.view.name = newName;
            // The type is derived from the name, so the next TypeOf has to look it up again.
            rows_[i].typeKnown = false;
        } else if (PathIsInside(item.view.path, oldPath)) {
            // Just the leading part is swapped: with \a renamed to \b, a hit \a\x\f.txt located in
            // \a\x becomes \b\x\f.txt in \b\x. Its own name stays, so the cached type stays valid.
            item.view.path = newPath + item.view.path.substr(oldPath.size());
            if (PathIsInside(item.location, oldPath)) item.location = newPath + item.location.substr(oldPath.size());
        } else {
            continue;
        }
        emit dataChanged(index(static_cast<int>(i), 0), index(static_cast<int>(i), kColumnCount - 1));
    }
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SearchResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

// Fills the cache through mutable members, which lets data and the comparison in sort call it on
// const rows.
const FileTypeInfo& SearchResultsModel::TypeOf(const Row& row) const {
    if (!row.typeKnown) {
        row.type = TypeOfImageName(QString::fromStdString(row.item.view.name));
        row.typeKnown = true;
    }
    return row.type;
}

namespace {

// The date as the image records it, to the minute; nothing for no date.
QString TimeText(int64_t seconds) {
    if (seconds == 0) return {};
    // UTC keeps the machine's time zone out of the text: 86400 gives 1970-01-02 00:00.
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString("yyyy-MM-dd hh:mm");
}

}  // namespace

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
    const SearchItem* item = Item(index.row());
    if (!item) return {};
    const NodeView& node = item->view;
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (index.column()) {
        case kName: return QString::fromStdString(node.name);
        case kLocation: return QString::fromStdString(item->location);
        case kSize: return node.isFolder ? QString() : FormatWithThousands(node.size);
        case kType: return node.isFolder ? directoryType_ : TypeOf(rows_[static_cast<size_t>(index.row())]).typeName;
        case kTime: return TimeText(node.modifiedTime);
        default: return {};
        }
    }
    if (role == Qt::DecorationRole && index.column() == kName) {
        if (node.isFolder) return QApplication::style()->standardIcon(QStyle::SP_DirIcon);
        return TypeOf(rows_[static_cast<size_t>(index.row())]).icon;
    }
    if (role == Qt::TextAlignmentRole && index.column() == kSize)
        return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

// Answers false even after the signal, since the model itself has stored nothing; a row takes its
// new name through Renamed.
bool SearchResultsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || index.column() != kName || !Item(index.row())) return false;
    emit renameRequested(index.row(), value.toString());
    return false;
}

Qt::ItemFlags SearchResultsModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    const SearchItem* item = Item(index.row());
    if (!item) return flags;
    flags |= Qt::ItemIsDragEnabled;
    if (index.column() == kName && !item->system) flags |= Qt::ItemIsEditable;
    return flags;
}

QVariant SearchResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const kTitles[kColumnCount] = {"Name", "Location", "Size", "Type", "Time"};
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
    if (role == Qt::DisplayRole) return QString(kTitles[section]);
    if (role == Qt::TextAlignmentRole && section == kSize) return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

void SearchResultsModel::sort(int column, Qt::SortOrder order) {
    const auto compare = [&](const Row& a, const Row& b) -> int {
        const NodeView& x = a.item.view;
        const NodeView& y = b.item.view;
        // Decided before the column, so folders and files do not mix; in descending order this is
        // reversed too and folders come last.
        if (x.isFolder != y.isFolder) return x.isFolder ? -1 : 1;
        switch (column) {
        case kName: return x.name.compare(y.name);
        case kLocation: return a.item.location.compare(b.item.location);
        case kSize: return x.size < y.size ? -1 : x.size > y.size;
        case kType: return QString::compare(TypeOf(a).typeName, TypeOf(b).typeName);
        case kTime: return x.modifiedTime < y.modifiedTime ? -1 : x.modifiedTime > y.modifiedTime;
        default: return 0;
        }
    };
    emit layoutAboutToBeChanged();
    // Stable sorting keeps the former order of equal rows, so sorting by name and then by size
    // leaves files of equal size in name order. Descending tests c > 0 rather than negating c < 0,
    // because equal rows must compare false both ways.
    std::stable_sort(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) {
        const int c = compare(a, b);
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    emit layoutChanged();
}
