#include "ui/dialogs/image_folder_model.h"

#include <QApplication>
#include <QDateTime>
#include <QStyle>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <numeric>
#include <string_view>
#include <unordered_map>

QString FormatWithThousands(uint64_t value) {
    QString digits = QString::number(value);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, ',');
    return digits;
}

// Below this many entries the window's thread finds the types itself:
// starting a worker costs more than the lookups.
constexpr size_t kScanTailsFrom = 2048;

// Entries whose type a tail of their name decides share a group a tail; the
// rest (folders, names looked up whole) have none.
constexpr uint32_t kNoGroup = UINT32_MAX;
// Tails unique to a few names (numbered parts) are looked up name by name.
constexpr size_t kMaxTailGroups = 4096;

struct ImageFolderListModel::TailScan {
    std::atomic<bool> done{false};
    // Set when the listing is replaced: the worker stops early.
    std::atomic<bool> dropped{false};
    std::vector<uint32_t> groups;  // by entry
    // By group: the entry that met it first, and where its tail starts.
    std::vector<uint32_t> firsts, starts;
};

ImageFolderListModel::ImageFolderListModel(QString directoryType, QObject* parent)
    : QAbstractTableModel(parent), directoryType_(std::move(directoryType)),
      listing_(std::make_shared<const FolderListing>()) {}

ImageFolderListModel::~ImageFolderListModel() { DropTypeTails(); }

void ImageFolderListModel::DropTypeTails() {
    if (tails_) tails_->dropped.store(true, std::memory_order_relaxed);
    tails_.reset();
    groupTypeIds_.clear();
}

void ImageFolderListModel::ScanTypeTails() {
    DropTypeTails();
    if (listing_->Count() < kScanTailsFrom) return;
    auto scan = std::make_shared<TailScan>();
    tails_ = scan;
    // The worker holds the listing and its results itself: the model may
    // go, or take another listing, while it runs.
    QThreadPool::globalInstance()->start([scan, listing = listing_] {
        scan->groups.assign(listing->Count(), kNoGroup);
        // Views into the listing's names, which the worker keeps alive.
        std::unordered_map<std::string_view, uint32_t> byTail;
        std::string_view lastTail;
        uint32_t lastGroup = kNoGroup;
        for (size_t entry = 0; entry < listing->Count(); ++entry) {
            if (entry % 1024 == 0 && scan->dropped.load(std::memory_order_relaxed)) return;
            if (listing->entries[entry].isFolder) continue;
            const std::string_view name = listing->Name(entry);
            const uint32_t start = TypeTailOfImageName(name);
            if (start == kWholeNameDecides) continue;
            const std::string_view tail = name.substr(start);
            if (lastGroup == kNoGroup || tail != lastTail) {
                auto found = byTail.find(tail);
                if (found == byTail.end()) {
                    if (scan->firsts.size() >= kMaxTailGroups) continue;
                    found = byTail.emplace(tail, static_cast<uint32_t>(scan->firsts.size())).first;
                    scan->firsts.push_back(static_cast<uint32_t>(entry));
                    scan->starts.push_back(start);
                }
                lastTail = tail;
                lastGroup = found->second;
            }
            scan->groups[entry] = lastGroup;
        }
        scan->done.store(true, std::memory_order_release);
    });
}

void ImageFolderListModel::SetListing(FolderListing listing) {
    beginResetModel();
    ForgetViews();
    listing_ = std::make_shared<const FolderListing>(std::move(listing));
    order_.resize(listing_->Count());
    std::iota(order_.begin(), order_.end(), 0u);
    typeIds_.assign(listing_->Count(), kTypeUnknown);
    nameRanks_.clear();
    ScanTypeTails();
    // Put in order inside the reset: the view lays the rows out once.
    Order(sortColumn_, sortOrder_);
    endResetModel();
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

QModelIndex ImageFolderListModel::index(int row, int column, const QModelIndex& parent) const {
    // The first column is every view's, and the one laid out row by row.
    if (!HasRow(row) || parent.isValid()) return {};
    if (column == 0 || (column > 0 && column < columnCount())) return createIndex(row, column);
    return {};
}

int ImageFolderListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int ImageFolderListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

uint32_t ImageFolderListModel::TypeId(size_t entry) const {
    uint32_t& id = typeIds_[entry];
    if (id != kTypeUnknown) return id;
    // The worker's answer when it has finished; the window's thread never
    // waits for it.
    const TailScan* scan = tails_.get();
    if (scan && scan->done.load(std::memory_order_acquire) && scan->groups[entry] != kNoGroup) {
        if (groupTypeIds_.size() != scan->firsts.size()) groupTypeIds_.assign(scan->firsts.size(), kTypeUnknown);
        const uint32_t group = scan->groups[entry];
        uint32_t& shared = groupTypeIds_[group];
        if (shared == kTypeUnknown) shared = TypeIdOfImageTail(listing_->Name(scan->firsts[group]), scan->starts[group]);
        return id = shared;
    }
    return id = TypeIdOfImageName(listing_->Name(entry));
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
    const size_t count = listing_->Count();
    // Entries the worker grouped by tail take their group's type: one
    // lookup a group, none a row.
    const TailScan* scan = tails_ && tails_->done.load(std::memory_order_acquire) ? tails_.get() : nullptr;
    auto grouped = [&](size_t entry) { return scan && scan->groups[entry] != kNoGroup; };
    // Folders share one type: no lookup for them.
    // Ids are small and few: a mark per id finds the distinct ones in one
    // pass, where sorting a copy of every row's id cost more than the lookups.
    std::vector<uint32_t> ids;
    std::vector<uint8_t> seen;
    auto see = [&](uint32_t id) {
        if (id >= seen.size()) seen.resize(id + 1);
        if (seen[id]) return;
        seen[id] = 1;
        ids.push_back(id);
    };
    if (scan)
        for (size_t group = 0; group < scan->firsts.size(); ++group) see(TypeId(scan->firsts[group]));
    for (size_t entry = 0; entry < count; ++entry)
        if (!grouped(entry) && !listing_->entries[entry].isFolder) see(TypeId(entry));
    std::sort(ids.begin(), ids.end());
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
    std::vector<uint32_t> rankOfGroup;
    if (scan)
        for (const uint32_t first : scan->firsts) rankOfGroup.push_back(rankOfId[typeIds_[first]]);
    std::vector<uint32_t> ranks(count, 0);
    for (size_t entry = 0; entry < count; ++entry) {
        if (grouped(entry)) ranks[entry] = rankOfGroup[scan->groups[entry]];
        else if (!listing_->entries[entry].isFolder) ranks[entry] = rankOfId[typeIds_[entry]];
    }
    return ranks;
}

namespace {

// Puts order in the order of keys[entry], ties kept as they stand: a
// least-significant-digit radix sort, 11 bits a pass (the counts stay in
// the first-level cache), with the passes whose digit every key shares left
// out. moved is scratch.
void StableSortByKeys(std::vector<uint32_t>& order, const std::vector<uint64_t>& keys, std::vector<uint32_t>& moved) {
    if (order.size() < 2) return;
    uint64_t differ = 0;
    const uint64_t first = keys[order.front()];
    // Rows often stand in the order asked for already (a folder is shown
    // by name, as most writers store it): nothing moves then. Keys that all
    // differ and stand the other way round (a column clicked again) only
    // turn round.
    bool sorted = true, reversed = true;
    uint64_t previous = first;
    for (size_t at = 0; at < order.size(); ++at) {
        const uint64_t key = keys[order[at]];
        differ |= key ^ first;
        sorted = sorted && previous <= key;
        reversed = reversed && (at == 0 || previous > key);
        previous = key;
    }
    if (sorted) return;
    if (reversed) {
        std::reverse(order.begin(), order.end());
        return;
    }
    constexpr int kDigitBits = 11;
    constexpr uint64_t kDigitMask = (uint64_t{1} << kDigitBits) - 1;
    moved.resize(order.size());
    std::array<uint32_t, (size_t{1} << kDigitBits) + 1> starts;
    for (int shift = 0; shift < 64; shift += kDigitBits) {
        if (((differ >> shift) & kDigitMask) == 0) continue;
        starts.fill(0);
        for (const uint32_t entry : order) ++starts[((keys[entry] >> shift) & kDigitMask) + 1];
        std::partial_sum(starts.begin(), starts.end(), starts.begin());
        for (const uint32_t entry : order) moved[starts[(keys[entry] >> shift) & kDigitMask]++] = entry;
        order.swap(moved);
    }
}

}  // namespace

const std::vector<uint32_t>& ImageFolderListModel::NameRanks() const {
    // Names compared once per listing; each later name sort orders integers.
    if (nameRanks_.size() == listing_->Count()) return nameRanks_;
    const FolderListing& listing = *listing_;
    nameRanks_.assign(listing_->Count(), 0);
    // Writers store a folder's entries sorted, most often in this order too:
    // one pass compares each name with the next once, ranking as it goes, and
    // spares the sort.
    uint32_t inOrder = 0;
    size_t next = 1;
    for (; next < listing.Count(); ++next) {
        const int order = listing.Name(next - 1).compare(listing.Name(next));
        if (order > 0) break;
        if (order < 0) ++inOrder;
        nameRanks_[next] = inOrder;
    }
    if (next >= listing.Count()) return nameRanks_;
    std::vector<uint32_t> byName(listing_->Count());
    std::iota(byName.begin(), byName.end(), 0u);
    auto before = [&](uint32_t a, uint32_t b) { return listing.Name(a) < listing.Name(b); };
    std::sort(byName.begin(), byName.end(), before);
    uint32_t rank = 0;
    for (size_t at = 0; at < byName.size(); ++at) {
        // Equal names share a rank, as they compared equal row by row.
        if (at > 0 && listing.Name(byName[at - 1]) != listing.Name(byName[at])) ++rank;
        nameRanks_[byName[at]] = rank;
    }
    return nameRanks_;
}

void ImageFolderListModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column > kLbaColumn) return;
    beginResetModel();
    Order(column, order);
    endResetModel();
}

bool ImageFolderListModel::SortRows(int column, Qt::SortOrder order) {
    if (column < 0 || column > kLbaColumn) return false;
    Order(column, order);
    // The rows stay and only their items move, so the view's layout of
    // them holds: it repaints what it shows and relays nothing out.
    if (!order_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    return true;
}

std::vector<uint32_t> ImageFolderListModel::RowsOfEntries() const {
    std::vector<uint32_t> rows(order_.size());
    for (size_t row = 0; row < order_.size(); ++row) rows[order_[row]] = static_cast<uint32_t>(row);
    return rows;
}

void ImageFolderListModel::Order(int column, Qt::SortOrder order) {
    sortColumn_ = column;
    sortOrder_ = order;
    ForgetViews();
    const std::vector<FolderListing::Entry>& entries = listing_->entries;
    // One integer key an entry: byte order of the names, sizes, dates,
    // first sectors, and the type names' order (folders share one type).
    // Descending turns the keys round, and the folder rule with them; rows
    // that tie keep the order they had.
    const bool descending = order == Qt::DescendingOrder;
    const uint64_t turn = descending ? ~uint64_t{0} : 0;
    keys_.resize(entries.size());
    auto fill = [&](auto key) {
        for (size_t entry = 0; entry < entries.size(); ++entry) keys_[entry] = key(entry) ^ turn;
    };
    switch (column) {
        case kSize: fill([&](size_t entry) -> uint64_t { return entries[entry].size; }); break;
        case kType: {
            const std::vector<uint32_t> ranks = TypeRanks();
            fill([&](size_t entry) -> uint64_t { return entries[entry].isFolder ? 0 : ranks[entry]; });
            break;
        }
        case kTime:
            fill([&](size_t entry) {
                return static_cast<uint64_t>(entries[entry].modifiedTime) ^ (uint64_t{1} << 63);
            });
            break;
        case kLbaColumn: fill([&](size_t entry) -> uint64_t { return entries[entry].sector; }); break;
        default: {
            const std::vector<uint32_t>& names = NameRanks();
            fill([&](size_t entry) -> uint64_t { return names[entry]; });
            break;
        }
    }
    StableSortByKeys(order_, keys_, moved_);
    // A folder of files alone, or of folders alone, is in that order already.
    if (listing_->FolderCount() == 0 || listing_->FolderCount() == entries.size()) return;
    auto foldersFirst = [&](uint32_t entry) { return entries[entry].isFolder != descending; };
    if (!std::is_partitioned(order_.begin(), order_.end(), foldersFirst))
        std::stable_partition(order_.begin(), order_.end(), foldersFirst);
}
