/*
 * Presents a listing of file records as a table, computing texts, fonts and icons only when a view
 * asks. Records are named by their index in records_; order_ alone maps rows to them, while
 * folders_ and keys_ run parallel to the records. SetListing and AppendListing bring records in
 * and sort them through SortFrom unless a ready order fits, and sort reorders the rows and moves
 * the views' persistent indexes along. Drags name records by index together with the listing's
 * generation, which holds until the next SetListing.
 */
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
#include "marlow/base/chosen_item.h"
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
    // Both vectors get their entry in the same call, so an index fits either. Entries are never
    // removed, which keeps the indexes cached in records valid.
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

// Only the extension is matched, on a made-up name such as "File.txt", so no file is opened.
// Extensions of one MIME type share an entry. The icon is looked for under the type's own name,
// then its generic name, and last taken from the style.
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

// The path list is sized to the records before they are moved away, and stays empty if none was
// given. order_ starts as 0, 1, 2 and so on and is then sorted stably, so records that rank equal
// keep the order they came in.
void TFileListModel::SetListing(std::vector<TFileRecord> records, std::vector<std::u16string> folders) {
    beginResetModel();
    records_.clear();
    folders_ = std::move(folders);
    folders_.resize(folders_.empty() ? 0 : records.size());
    records_.Append(std::move(records));
    order_.resize(records_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<int>(i);
    ++generation_;
    Resort();
    endResetModel();
}

void TFileListModel::AppendListing(std::vector<TFileRecord> records, TListingOrder merged,
                                   std::vector<std::u16string> folders) {
    if (records.empty()) return;
    if (!folders.empty() || !folders_.empty()) {
        // Either side may lack paths: with 3 old records without any and 2 new ones with, folders_
        // becomes 3 empty paths and then the 2. This has to come before records is moved into
        // records_, as both sizes are read here.
        folders_.resize(records_.size());
        folders.resize(records.size());
        folders_.insert(folders_.end(), std::make_move_iterator(folders.begin()), std::make_move_iterator(folders.end()));
    }
    const size_t first = records_.size();
    // A ready order must match the present state: with 3 records listed and 2 to add it needs Base
    // 3, 5 rows and the current column and direction. If the user has sorted by another column
    // meanwhile, it is dropped and the rows are merged here.
    const bool ready = merged.Base == first && merged.Rows.size() == first + records.size() &&
                       merged.Column == sortColumn_ && merged.Descending == (sortOrder_ == Qt::DescendingOrder);
    // New rows can land between old ones, so the views are told of a reset rather than of inserted
    // rows.
    beginResetModel();
    records_.Append(std::move(records));
    if (ready) {
        // The keys were the merger's: they are taken again when a sort or
        // an append of our own needs them.
        order_ = std::move(merged.Rows);
        keys_.clear();
    } else {
        for (size_t i = first; i < records_.size(); ++i) order_.push_back(static_cast<int>(i));
        SortFrom(first);
    }
    endResetModel();
}

const TFileRecord* TFileListModel::RecordAt(int row) const {
    if (row < 0 || row >= static_cast<int>(order_.size())) return nullptr;
    return &records_[static_cast<size_t>(order_[static_cast<size_t>(row)])];
}

TFileRecord* TFileListModel::RecordAt(int row) {
    return const_cast<TFileRecord*>(static_cast<const TFileListModel*>(this)->RecordAt(row));
}

const std::u16string* TFileListModel::FolderAt(int row) const {
    if (row < 0 || row >= static_cast<int>(order_.size())) return nullptr;
    const auto at = static_cast<size_t>(order_[static_cast<size_t>(row)]);
    return at < folders_.size() ? &folders_[at] : nullptr;
}

// Searches order_ from the start, so a call can cost one step per row; with order_ holding 2, 0,
// 1, record 0 is found at row 1.
int TFileListModel::RowOfRecord(int recordIndex) const {
    const auto it = std::find(order_.begin(), order_.end(), recordIndex);
    return it == order_.end() ? -1 : static_cast<int>(it - order_.begin());
}

void TFileListModel::SetTiles(bool on) {
    if (tiles_ == on) return;
    tiles_ = on;
    // Only the first column's text depends on the tile setting. Without rows there is no valid
    // index to report.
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
            if (column == kFolderColumn) {
                // An empty path is shown as a backslash, while a listing without paths leaves the
                // column blank.
                const std::u16string* folder = FolderAt(index.row());
                return folder ? QString::fromStdU16String(folder->empty() ? u"\\" : *folder) : QString();
            }
            QString text = FileColumnText(*record, column);
            // PaintGridCaption splits this text at the line breaks and draws one row of the tile
            // for each part.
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
            // Decided before the names below, so a link called RECYCLER is underlined, not bold.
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

// A virtual folder skips the table. For other records the type is looked up once and the index
// then read from the record; as it fits both vectors, a record that becomes deleted changes its
// icon without a new lookup.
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
    // The filter is only pointed to, so it has to outlive its use here, and a change in it shows
    // once UpdateColumnCaptions makes the views ask again.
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
    // Taken after layoutAboutToBeChanged, since views and selection models may create persistent
    // indexes in answer to that signal.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> recordsBefore;
    recordsBefore.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& i : before) recordsBefore.push_back(i.row() < rowCount() ? order_[static_cast<size_t>(i.row())] : -1);
    sortColumn_ = column;
    sortOrder_ = order;
    Resort();
    // The reverse of order_, from record to row. If a persistent index stood on record 0 at row 0
    // and the new order_ is 2, 1, 0, then rowOf[0] is 2 and the index moves to row 2 in the same
    // column, so a selection follows its files.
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

// The keys may belong to another column or to replaced records, so all are dropped and taken
// again.
void TFileListModel::Resort() {
    keys_.clear();
    SortFrom(0);
}

void TFileListModel::ExtendSortKeys() {
    // The key once per record rather than once per comparison: the order
    // CompareFileRecords gives, at a large folder's speed.
    keys_.reserve(records_.size());
    // keys_ is indexed by record and picks up where it stopped: after 2 records join 3 keyed ones,
    // only 3 and 4 are keyed. A key is not retaken when its record is edited; that takes a Resort.
    for (size_t i = keys_.size(); i < records_.size(); ++i) {
        keys_.push_back(SortKeyOf(records_[i], sortColumn_));
        // The folder column sorts by the whole path.
        if (sortColumn_ == kFolderColumn && i < folders_.size())
            keys_.back().Text = WideUpper(JoinedFolder(folders_[i], RecordNameView(records_[i])));
    }
}

// Expects the rows before first to be in order already for the current column and direction. With
// first at 0 it is a plain stable sort and the merge has nothing to do.
void TFileListModel::SortFrom(size_t first) {
    ExtendSortKeys();
    const bool descending = sortOrder_ == Qt::DescendingOrder;
    const auto less = [&](int a, int b) {
        return SortsBefore(keys_[static_cast<size_t>(a)], keys_[static_cast<size_t>(b)], descending);
    };
    // The rows from `first` on are new: sorted among themselves and merged
    // into the sorted ones, which is the order a whole stable sort gives
    // (the new records come after the old ones among equals).
    const auto middle = order_.begin() + static_cast<std::ptrdiff_t>(first);
    std::stable_sort(middle, order_.end(), less);
    std::inplace_merge(order_.begin(), middle, order_.end(), less);
}

Qt::ItemFlags TFileListModel::flags(const QModelIndex& index) const {
    // A flat list: the views need not ask each row for children. Each
    // layout asks every row: only the first can be "..", which ranks above
    // everything, so no other row's record is looked at.
    Qt::ItemFlags f = QAbstractTableModel::flags(index) | Qt::ItemNeverHasChildren;
    if (index.row() < 0 || index.row() >= rowCount()) return f;
    if (index.row() > 0) return f | Qt::ItemIsDragEnabled;
    if (const TFileRecord* record = RecordAt(index.row()); record && !IsLevelUpRecord(*record)) f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList TFileListModel::mimeTypes() const { return {QString::fromLatin1(kRecordDragMime)}; }

QMimeData* TFileListModel::mimeData(const QModelIndexList& indexes) const {
    TRecordDrag drag;
    drag.Pid = QCoreApplication::applicationPid();
    drag.Generation = generation_;
    for (const QModelIndex& i : indexes) {
        // A selected row can bring one index per column; taking the first column alone lists its
        // record once.
        if (i.column() != 0) continue;
        const TFileRecord* record = RecordAt(i.row());
        // ".." is never part of a drag.
        if (!record || IsLevelUpRecord(*record)) continue;
        // Record indexes, not rows, so a sort in the meantime does not change what the drag names.
        drag.Records.push_back(order_[static_cast<size_t>(i.row())]);
    }
    // Qt's views start no drag when they get no data, as when only ".." is selected.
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

// A reader has to use the same widths and order: 8 bytes, 8 bytes, a 4-byte count, then 4 bytes
// per index, so 3 records take 32 bytes.
QByteArray EncodeRecordDrag(const TRecordDrag& drag) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << drag.Pid << drag.Generation << static_cast<quint32>(drag.Records.size());
    for (int r : drag.Records) out << static_cast<qint32>(r);
    return bytes;
}
