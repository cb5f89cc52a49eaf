#include "marlow/app/file_list_model.h"

#include <QApplication>
#include <QDataStream>
#include <QIODevice>
#include <QFont>
#include <QHash>
#include <QMimeData>
#include <QMimeDatabase>
#include <QStyle>
#include <algorithm>

#include "marlow/app/drive_groups.h"
#include "marlow/app/drive_pictures.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/messages.h"
#include "marlow/base/wide_text.h"

namespace {

constexpr uint32_t kNoIcon = UINT32_MAX;
constexpr int kVirtualFolderPicture = 15;
constexpr int kIconPixels = 48;
constexpr int kCaptionMessages[kFileListColumns] = {10, 11, 12, 13, 14, 15, 16, 17};
constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;
constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;

// Icons by extension, shared by every list: the record keeps the index.
struct TIconTable {
    std::vector<QIcon> icons;
    std::vector<QIcon> deleted;
    QHash<QString, uint32_t> byName;

    uint32_t Index(const QString& name, const QIcon& icon) {
        const auto it = byName.constFind(name);
        if (it != byName.constEnd()) return *it;
        const auto index = static_cast<uint32_t>(icons.size());
        icons.push_back(icon);
        deleted.push_back(QIcon(WithDeletedMark(icon.pixmap(kIconPixels, kIconPixels))));
        byName.insert(name, index);
        return index;
    }
};

TIconTable& Icons() {
    static TIconTable table;
    return table;
}

uint32_t IconIndexFor(const TFileRecord& record) {
    TIconTable& table = Icons();
    if (IsFolderRecord(record)) {
        return table.Index(QStringLiteral("inode/directory"),
                           QIcon::fromTheme(QStringLiteral("folder"), qApp->style()->standardIcon(QStyle::SP_DirIcon)));
    }
    static const QMimeDatabase mimes;
    const QString ext = QString::fromStdU16String(LowerExtension(RecordName(record)));
    const QMimeType mime = mimes.mimeTypeForFile(QStringLiteral("File") + (ext == u"." ? QString() : ext),
                                                 QMimeDatabase::MatchExtension);
    const QIcon fallback = qApp->style()->standardIcon(QStyle::SP_FileIcon);
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(mime.genericIconName(), fallback);
    return table.Index(mime.name(), icon);
}

}  // namespace

TFileListModel::TFileListModel(QObject* parent) : QAbstractTableModel(parent) {}

void TFileListModel::SetListing(std::vector<TFileRecord> records) {
    beginResetModel();
    records_ = std::move(records);
    order_.resize(records_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<int>(i);
    ++generation_;
    Resort();
    endResetModel();
}

void TFileListModel::AppendListing(std::vector<TFileRecord> records, std::vector<TFileRecord> room) {
    if (records.empty()) return;
    beginResetModel();
    // Room made elsewhere holds the listing and the new records: the copy
    // into pages already touched is all that is left to do here.
    if (room.size() == records_.size() && room.capacity() >= records_.size() + records.size()) {
        std::copy(records_.begin(), records_.end(), room.begin());
        records_.swap(room);
    }
    const size_t first = order_.size();
    order_.reserve(records_.capacity());
    for (TFileRecord& r : records) {
        order_.push_back(static_cast<int>(records_.size()));
        records_.push_back(std::move(r));
    }
    SortFrom(first);
    endResetModel();
}

const TFileRecord* TFileListModel::RecordAt(int row) const {
    if (row < 0 || row >= static_cast<int>(order_.size())) return nullptr;
    return &records_[static_cast<size_t>(order_[static_cast<size_t>(row)])];
}

TFileRecord* TFileListModel::RecordAt(int row) {
    return const_cast<TFileRecord*>(static_cast<const TFileListModel*>(this)->RecordAt(row));
}

int TFileListModel::RowOfRecord(int recordIndex) const {
    const auto it = std::find(order_.begin(), order_.end(), recordIndex);
    return it == order_.end() ? -1 : static_cast<int>(it - order_.begin());
}

void TFileListModel::SetTiles(bool on) {
    if (tiles_ == on) return;
    tiles_ = on;
    if (!records_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::DisplayRole});
}

int TFileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int TFileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kFileListColumns + 1; }

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
    const TFileRecord* record = RecordAt(index.row());
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole: {
            ++DataCalls;
            if (!record) return QStringLiteral("Error ");
            QString text = FileColumnText(*record, column);
            if (tiles_ && column == 0)
                text += QLatin1Char('\n') + FileColumnText(*record, 1) + QLatin1Char('\n') + FileColumnText(*record, 2);
            return text;
        }
        case Qt::DecorationRole:
            if (!record || column != 0) return {};
            return RecordIcon(*record);
        case Qt::ForegroundRole:
            if (!record) return {};
            // Blue wins over green when a file is both.
            if (record->Attributes & kAttrCompressed) return QColor(Qt::blue);
            if (record->Attributes & kAttrEncrypted) return QColor(Qt::darkGreen);
            return {};
        case Qt::FontRole: {
            if (!record) return {};
            QFont font;
            if (record->Attributes & (kAttrLink | kAttrSeveralNames)) {
                font.setUnderline(true);
                return font;
            }
            const QString name = ShownName(*record);
            if (name == u"Recovered files" || QString::localeAwareCompare(name, u"RECYCLER") == 0 ||
                QString::localeAwareCompare(name, u"$RECYCLE.BIN") == 0) {
                font.setBold(true);
                return font;
            }
            return {};
        }
        case Qt::TextAlignmentRole: return QVariant::fromValue(column == 2 ? kRight : kLeft);
        case kRecordIndexRole: return index.row() < static_cast<int>(order_.size()) ? order_[static_cast<size_t>(index.row())] : -1;
        default: return {};
    }
}

QIcon TFileListModel::RecordIcon(const TFileRecord& record) const {
    if (IsVirtualFolder(record)) return DrivePicture(kVirtualFolderPicture);
    // The index is cached in the record; the row's record is ours to mark.
    auto& cached = const_cast<TFileRecord&>(record).IconIndex;
    TIconTable& table = Icons();
    if (cached == kNoIcon || cached >= table.icons.size()) cached = IconIndexFor(record);
    return IsDeletedRecord(record) ? table.deleted[cached] : table.icons[cached];
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section > kFolderColumn) return {};
    const bool filtered = filter_ && ColumnFiltered(*filter_, section);
    switch (role) {
        case Qt::DisplayRole: {
            if (section == kFolderColumn) return QStringLiteral("Folder");
            const QString caption = QString::fromStdString(GetMessageText(kCaptionMessages[section]));
            return filtered ? caption + QStringLiteral(" (filtered)") : caption;
        }
        case Qt::FontRole: {
            if (!filtered) return {};
            QFont font;
            font.setBold(true);
            return font;
        }
        case Qt::TextAlignmentRole: return QVariant::fromValue(section == 2 ? kRight : kLeft);
        default: return {};
    }
}

void TFileListModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column > kFolderColumn) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> recordsBefore;
    recordsBefore.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& i : before) recordsBefore.push_back(i.row() < rowCount() ? order_[static_cast<size_t>(i.row())] : -1);
    sortColumn_ = column;
    sortOrder_ = order;
    Resort();
    std::vector<int> rowOf(records_.size(), -1);
    for (size_t r = 0; r < order_.size(); ++r) rowOf[static_cast<size_t>(order_[r])] = static_cast<int>(r);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const int rec = recordsBefore[static_cast<size_t>(i)];
        after.push_back(rec < 0 ? QModelIndex() : index(rowOf[static_cast<size_t>(rec)], before[i].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TFileListModel::Resort() {
    ranks_.clear();
    keys_.clear();
    SortFrom(0);
}

void TFileListModel::ExtendSortKeys() {
    // A plain file has the lowest rank, so the comparison with one gives
    // each record's rank alone.
    static const TFileRecord plainFile{};
    const bool byText = sortColumn_ == 0 || sortColumn_ == 1;
    for (size_t i = ranks_.size(); i < records_.size(); ++i) {
        ranks_.push_back(-CompareFileRecords(records_[i], plainFile, -1, false));
        if (!byText) continue;
        // The upper-cased text once per record rather than once per
        // comparison: the order CompareFileRecords gives, at a large
        // folder's speed.
        const std::u16string name = RecordName(records_[i]);
        std::u16string_view text = name;
        if (sortColumn_ == 1) {
            const size_t dot = text.rfind(u'.');
            text = dot == std::u16string_view::npos ? std::u16string_view{} : text.substr(dot);
        }
        keys_.push_back(WideUpper(text));
    }
}

void TFileListModel::SortFrom(size_t first) {
    ExtendSortKeys();
    const bool descending = sortOrder_ == Qt::DescendingOrder;
    const auto at = [](const auto& v, int i) -> const auto& { return v[static_cast<size_t>(i)]; };
    // Higher ranks first, whatever the direction.
    const auto less = [&](int a, int b) {
        if (at(ranks_, a) != at(ranks_, b)) return at(ranks_, a) > at(ranks_, b);
        if (sortColumn_ == 0 || sortColumn_ == 1)
            return descending ? at(keys_, b) < at(keys_, a) : at(keys_, a) < at(keys_, b);
        return CompareFileRecords(at(records_, a), at(records_, b), sortColumn_, descending) < 0;
    };
    // The rows from `first` on are new: sorted among themselves and merged
    // into the sorted ones, which is the order a whole stable sort gives
    // (the new records come after the old ones among equals).
    const auto middle = order_.begin() + static_cast<std::ptrdiff_t>(first);
    std::stable_sort(middle, order_.end(), less);
    std::inplace_merge(order_.begin(), middle, order_.end(), less);
}

Qt::ItemFlags TFileListModel::flags(const QModelIndex& index) const {
    // A flat list: the views need not ask each row for children.
    Qt::ItemFlags f = QAbstractTableModel::flags(index) | Qt::ItemNeverHasChildren;
    if (const TFileRecord* record = RecordAt(index.row()); record && !IsLevelUpRecord(*record)) f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList TFileListModel::mimeTypes() const { return {QString::fromLatin1(kRecordDragMime)}; }

QMimeData* TFileListModel::mimeData(const QModelIndexList& indexes) const {
    TRecordDrag drag;
    drag.Pid = QCoreApplication::applicationPid();
    drag.Generation = generation_;
    for (const QModelIndex& i : indexes) {
        if (i.column() != 0) continue;
        const TFileRecord* record = RecordAt(i.row());
        // ".." is never part of a drag.
        if (!record || IsLevelUpRecord(*record)) continue;
        drag.Records.push_back(order_[static_cast<size_t>(i.row())]);
    }
    if (drag.Records.empty()) return nullptr;
    QMimeData* mime = nullptr;
    if (OutsideDragData) {
        std::vector<TFileRecord> records;
        for (int r : drag.Records) records.push_back(records_[static_cast<size_t>(r)]);
        mime = OutsideDragData(std::move(records));
    }
    if (!mime) mime = new QMimeData;
    mime->setData(QString::fromLatin1(kRecordDragMime), EncodeRecordDrag(drag));
    return mime;
}

QByteArray EncodeRecordDrag(const TRecordDrag& drag) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << drag.Pid << drag.Generation << static_cast<quint32>(drag.Records.size());
    for (int r : drag.Records) out << static_cast<qint32>(r);
    return bytes;
}
