#include "ui/dialogs/image_folder_model.h"

#include <QApplication>
#include <QDateTime>
#include <QStyle>

#include <algorithm>
#include <numeric>

QString FormatWithThousands(uint64_t value) {
    QString digits = QString::number(value);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, ',');
    return digits;
}

ImageFolderListModel::ImageFolderListModel(QString directoryType, QObject* parent)
    : QAbstractTableModel(parent), directoryType_(std::move(directoryType)),
      listing_(std::make_shared<const FolderListing>()) {}

void ImageFolderListModel::SetListing(FolderListing listing) {
    beginResetModel();
    ForgetViews();
    listing_ = std::make_shared<const FolderListing>(std::move(listing));
    order_.resize(listing_->Count());
    std::iota(order_.begin(), order_.end(), 0u);
    typeIds_.assign(listing_->Count(), kTypeUnknown);
    endResetModel();
    sort(sortColumn_, sortOrder_);
}

void ImageFolderListModel::SetEntries(const std::vector<NodeView>& entries) {
    FolderListing listing;
    for (const NodeView& node : entries) listing.Add(node);
    SetListing(std::move(listing));
}

const NodeView* ImageFolderListModel::Entry(int row) const {
    if (!HasRow(row)) return nullptr;
    auto found = views_.find(row);
    if (found == views_.end()) found = views_.emplace(row, listing_->View(Index(row))).first;
    return &found->second;
}

int ImageFolderListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int ImageFolderListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

uint32_t ImageFolderListModel::TypeId(size_t entry) const {
    if (typeIds_[entry] == kTypeUnknown) {
        typeIds_[entry] = TypeIdOfImageName(listing_->Name(entry));
    }
    return typeIds_[entry];
}

const FileTypeInfo& ImageFolderListModel::TypeOfRow(int row) const { return FileTypeOfId(TypeId(Index(row))); }

QVariant ImageFolderListModel::data(const QModelIndex& index, int role) const {
    if (!HasRow(index.row())) return {};
    const FolderListing::Entry& node = At(index.row());
    if (role == Qt::DecorationRole && index.column() == kName) {
        if (!node.isFolder) return TypeOfRow(index.row()).icon;
        if (folderIcon_.isNull()) folderIcon_ = QApplication::style()->standardIcon(QStyle::SP_DirClosedIcon);
        return folderIcon_;
    }
    if (role == Qt::TextAlignmentRole && index.column() == kSize)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case kName: {
            const std::string_view name = NameAt(index.row());
            return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        }
        case kSize: return node.isFolder ? QString() : FormatWithThousands(node.size);
        case kType: return node.isFolder ? directoryType_ : TypeOfRow(index.row()).typeName;
        case kTime: return QDateTime::fromSecsSinceEpoch(node.modifiedTime).toString("yyyy-MM-dd hh:mm:ss");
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
    if (!order_.empty()) emit dataChanged(index(0, kType), index(rowCount() - 1, kType));
}

std::vector<uint32_t> ImageFolderListModel::TypeRanks() const {
    // Folders share one type: no lookup for them.
    std::vector<uint32_t> ids;
    for (size_t entry = 0; entry < listing_->Count(); ++entry)
        if (!listing_->entries[entry].isFolder) ids.push_back(TypeId(entry));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // The few distinct types are put in order by name once; equal names
    // share a rank, as they compared equal row by row.
    std::vector<uint32_t> byName = ids;
    std::stable_sort(byName.begin(), byName.end(), [](uint32_t a, uint32_t b) {
        return FileTypeOfId(a).typeName.compare(FileTypeOfId(b).typeName, Qt::CaseSensitive) < 0;
    });
    std::vector<uint32_t> rankOfId(ids.empty() ? 0 : ids.back() + 1, 0);
    uint32_t rank = 0;
    for (size_t at = 0; at < byName.size(); ++at) {
        if (at > 0 && FileTypeOfId(byName[at - 1]).typeName != FileTypeOfId(byName[at]).typeName) ++rank;
        rankOfId[byName[at]] = rank;
    }
    std::vector<uint32_t> ranks(listing_->Count(), 0);
    for (size_t entry = 0; entry < listing_->Count(); ++entry)
        if (!listing_->entries[entry].isFolder) ranks[entry] = rankOfId[typeIds_[entry]];
    return ranks;
}

namespace {

template <typename Key>
int Compare(const Key& a, const Key& b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

}  // namespace

void ImageFolderListModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column > kLbaColumn) return;
    sortColumn_ = column;
    sortOrder_ = order;
    const std::vector<uint32_t> ranks = column == kType ? TypeRanks() : std::vector<uint32_t>{};
    const std::vector<FolderListing::Entry>& entries = listing_->entries;
    const FolderListing& listing = *listing_;
    // Byte order, as the names are stored; descending turns the folder rule
    // round too. Ties keep the order the rows had.
    auto compare = [&](uint32_t a, uint32_t b) -> int {
        const FolderListing::Entry& x = entries[a];
        const FolderListing::Entry& y = entries[b];
        if (x.isFolder != y.isFolder) return x.isFolder ? -1 : 1;
        switch (column) {
            case kSize: return Compare(x.size, y.size);
            case kType: return x.isFolder ? 0 : Compare(ranks[a], ranks[b]);
            case kTime: return Compare(x.modifiedTime, y.modifiedTime);
            case kLbaColumn: return Compare(x.sector, y.sector);
            default: return listing.Name(a).compare(listing.Name(b));
        }
    };
    beginResetModel();
    ForgetViews();
    const bool descending = order == Qt::DescendingOrder;
    std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
        const int result = compare(a, b);
        return descending ? result > 0 : result < 0;
    });
    endResetModel();
}
