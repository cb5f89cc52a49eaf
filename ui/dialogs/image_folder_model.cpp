#include "ui/dialogs/image_folder_model.h"

#include <QApplication>
#include <QDateTime>
#include <QStyle>

#include <algorithm>

QString FormatWithThousands(uint64_t value) {
    QString digits = QString::number(value);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, ',');
    return digits;
}

ImageFolderListModel::ImageFolderListModel(QString directoryType, QObject* parent)
    : QAbstractTableModel(parent), directoryType_(std::move(directoryType)) {}

void ImageFolderListModel::SetEntries(std::vector<NodeView> entries) {
    beginResetModel();
    rows_.clear();
    rows_.reserve(entries.size());
    for (NodeView& node : entries) rows_.push_back(Row{std::move(node), false, {}});
    endResetModel();
    sort(sortColumn_, sortOrder_);
}

const NodeView* ImageFolderListModel::Entry(int row) const {
    return row >= 0 && static_cast<size_t>(row) < rows_.size() ? &rows_[static_cast<size_t>(row)].node : nullptr;
}

int ImageFolderListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ImageFolderListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

const FileTypeInfo& ImageFolderListModel::TypeOf(const Row& row) const {
    if (!row.typeKnown) {
        row.type = TypeOfImageName(QString::fromStdString(row.node.name));
        row.typeKnown = true;
    }
    return row.type;
}

QVariant ImageFolderListModel::data(const QModelIndex& index, int role) const {
    const NodeView* node = Entry(index.row());
    if (!node) return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    if (role == Qt::DecorationRole && index.column() == kName) {
        if (!node->isFolder) return TypeOf(row).icon;
        if (folderIcon_.isNull()) folderIcon_ = QApplication::style()->standardIcon(QStyle::SP_DirClosedIcon);
        return folderIcon_;
    }
    if (role == Qt::TextAlignmentRole && index.column() == kSize)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case kName: return QString::fromStdString(node->name);
        case kSize: return node->isFolder ? QString() : FormatWithThousands(node->size);
        case kType: return node->isFolder ? directoryType_ : TypeOf(row).typeName;
        case kTime: return QDateTime::fromSecsSinceEpoch(node->modifiedTime).toString("yyyy-MM-dd hh:mm:ss");
        default: return {};
    }
}

QVariant ImageFolderListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section >= 0 && section < kColumnCount ? titles_[section] : QVariant();
}

bool ImageFolderListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::EditRole) || section < 0 ||
        section >= kColumnCount)
        return false;
    titles_[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

void ImageFolderListModel::SetDirectoryType(const QString& type) {
    if (type == directoryType_) return;
    directoryType_ = type;
    if (!rows_.empty()) emit dataChanged(index(0, kType), index(rowCount() - 1, kType));
}

void ImageFolderListModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column > kLbaColumn) return;
    sortColumn_ = column;
    sortOrder_ = order;
    // Byte order, as the names are stored; descending turns the folder rule
    // round too.
    auto compare = [this, column](const Row& a, const Row& b) -> int {
        if (a.node.isFolder != b.node.isFolder) return a.node.isFolder ? -1 : 1;
        switch (column) {
            case kSize: return a.node.size < b.node.size ? -1 : a.node.size > b.node.size ? 1 : 0;
            // Folders share one type: no lookup for them.
            case kType:
                return a.node.isFolder ? 0 : TypeOf(a).typeName.compare(TypeOf(b).typeName, Qt::CaseSensitive);
            case kTime:
                return a.node.modifiedTime < b.node.modifiedTime ? -1 : a.node.modifiedTime > b.node.modifiedTime;
            case kLbaColumn: return a.node.sector < b.node.sector ? -1 : a.node.sector > b.node.sector;
            default: return a.node.name.compare(b.node.name);
        }
    };
    beginResetModel();
    const bool descending = order == Qt::DescendingOrder;
    std::stable_sort(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) {
        const int result = compare(a, b);
        return descending ? result > 0 : result < 0;
    });
    endResetModel();
}
