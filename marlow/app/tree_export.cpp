#include "marlow/app/tree_export.h"

#include <QColor>
#include <algorithm>

#include "marlow/app/ui_clock.h"
#include "marlow/devices/device_manager.h"
#include "marlow/devices/folder_visits.h"
#include "marlow/devices/export_paths.h"
#include "marlow/base/fs_text.h"
#include "marlow/base/text_format.h"
#include "marlow/base/wide_text.h"

namespace {

constexpr uint32_t kStreamData = 128;
constexpr int32_t kMainData = -1;
constexpr int kColumns = 2;

}  // namespace

struct TTreeExport::TNode {
    TFileRecord Record{};
    std::u16string Name;
    std::u16string Folder;  // the chosen item's, at the top
    uint64_t Size = 0;
    Qt::CheckState State = Qt::Checked;
    TNode* Parent = nullptr;
    int Row = 0;
    std::vector<std::unique_ptr<TNode>> Children;

    bool IsFolder() const { return (Record.Attributes & kAttrDirectory) != 0; }
    TNode* Add(const TFileRecord& record) {
        auto node = std::make_unique<TNode>();
        node->Record = record;
        node->Name = RecordName(record);
        node->Parent = this;
        Children.push_back(std::move(node));
        return Children.back().get();
    }
    // Folders first, then names without regard to case.
    void Sort() {
        std::stable_sort(Children.begin(), Children.end(), [](const auto& a, const auto& b) {
            if (a->IsFolder() != b->IsFolder()) return a->IsFolder();
            const std::u16string nameA = WideUpper(a->Name);
            const std::u16string nameB = WideUpper(b->Name);
            if (nameA != nameB) return nameA < nameB;
            // Names alike: the order the export saves them in.
            return ExportsBefore(a->Record, b->Record);
        });
        for (size_t i = 0; i < Children.size(); ++i) Children[i]->Row = static_cast<int>(i);
    }
};

TTreeExport::TTreeExport(TDeviceManager& manager, int maxDepth, std::vector<TChosenItem>* chosen, QWidget* owner,
                         TUiClock* clock)
    : manager_(manager),
      maxDepth_(maxDepth),
      chosen_(chosen),
      owner_(owner),
      clock_(clock != nullptr ? clock : &SystemUiClock()),
      root_(std::make_unique<TNode>()) {}

TTreeExport::~TTreeExport() = default;

struct TTreeExport::TWalk {
    std::unique_ptr<TNode> Root = std::make_unique<TNode>();
    int64_t Size = 0;
    int32_t Files = 0;
    int32_t Folders = 0;
    TFolderVisits Visits;
    const std::atomic<bool>* Stop = nullptr;
    bool Stopped() const { return Stop != nullptr && Stop->load(); }
};

void TTreeExport::Fill() { Install(Walk(nullptr)); }

std::shared_ptr<TTreeExport::TWalk> TTreeExport::Walk(const std::atomic<bool>* stop) {
    auto walk = std::make_shared<TWalk>();
    walk->Stop = stop;
    if (chosen_ != nullptr) {
        for (const TChosenItem& item : *chosen_) {
            if (walk->Stopped()) break;
            const TFileRecord& record = item.Record;
            if (IsDotEntry(record)) continue;
            TNode* node = walk->Root->Add(record);
            node->Folder = item.Folder;
            if (node->IsFolder()) {
                bool repeated = false;
                walk->Size += static_cast<int64_t>(FillFolder(*walk, *node, record, 1, repeated));
                ++walk->Folders;
            } else {
                ++walk->Files;
                node->Size = FileSizeWithStreams(record);
                walk->Size += static_cast<int64_t>(node->Size);
            }
        }
    }
    walk->Root->Sort();
    return walk;
}

void TTreeExport::Install(const std::shared_ptr<TWalk>& walk) {
    if (!walk) return;
    beginResetModel();
    root_ = std::move(walk->Root);
    walk->Root = std::make_unique<TNode>();
    checkedSize_ = walk->Size;
    filesFound_ = walk->Files;
    foldersFound_ = walk->Folders;
    cut_ = walk->Visits.Cut();
    filled_ = true;
    endResetModel();
}

uint64_t TTreeExport::FillFolder(TWalk& walk, TNode& parent, const TFileRecord& folder, int depth, bool& repeated) {
    repeated = false;
    // A folder whose path is too long to save is opened all the same: the
    // files in it are chosen, and the export counts them when it leaves
    // them out.
    if (!(folder.Attributes & kAttrDirectory) || depth > maxDepth_) return 0;
    const TFolderVisit visit = walk.Visits.Visit(folder, depth);
    repeated = visit == TFolderVisit::Again;
    if (visit != TFolderVisit::Enter) return 0;
    std::vector<TFileRecord> children;
    TFileRecord child;
    const int32_t handle = manager_.FindFirstIn(folder.Partition, folder, nullptr, child);
    if (handle == -1) return 0;
    do {
        if (IsDotEntry(child) || !ExportTakes(child, shown_)) continue;
        if (walk.Stopped() || !walk.Visits.CountEntry()) break;
        children.push_back(child);
    } while (manager_.FindNext(handle, child));
    manager_.FindClose(handle);
    uint64_t size = 0;
    for (const TFileRecord& c : children) {
        if (walk.Stopped()) break;
        TNode* node = parent.Add(c);
        if (node->IsFolder()) {
            bool again = false;
            size += FillFolder(walk, *node, c, depth + 1, again);
            if (again) {
                parent.Children.pop_back();  // saved under the name met first
                continue;
            }
            ++walk.Folders;
        } else {
            const bool mapped = (c.Attributes & kAttrEncrypted) != 0 || manager_.HasStreams(c);
            node->Size = mapped ? FileSizeWithStreams(c) : c.Size;
            size += node->Size;
            ++walk.Files;
        }
    }
    parent.Sort();
    return size;
}

uint64_t TTreeExport::FileSizeWithStreams(const TFileRecord& record) {
    if (record.Attributes & kAttrDirectory) return 0;
    // What the export writes: the bytes the volume holds, not the holes.
    const auto stored = [this](int32_t handle) -> uint64_t {
        if (handle == -1) return 0;
        const int64_t bytes = manager_.StoredBytes(handle);
        manager_.CloseFile(handle);
        return static_cast<uint64_t>(std::max<int64_t>(bytes, 0));
    };
    uint64_t size = stored(manager_.OpenFile(record, kMainData));
    TUSER_ADS_List streams;
    if (manager_.GetStreams(record, streams))
        for (const TUSER_ADS_List_Item& item : streams)
            if (item.Type == kStreamData && !item.Name.empty())
                size += stored(manager_.OpenStream(record, kStreamData, item.FirstOfName ? -1 : item.Index, item.Name));
    return size;
}

bool TTreeExport::CollectChecked(std::vector<TChosenItem>* list) const {
    if (list == nullptr) return false;
    list->clear();
    for (const auto& node : root_->Children) Collect(*node, node->Folder, {}, *list);
    return true;
}

uint64_t TTreeExport::CheckedFiles() const { return CheckedFilesBelow(*root_); }

uint64_t TTreeExport::CheckedFilesBelow(const TNode& node) {
    uint64_t count = 0;
    for (const auto& child : node.Children) {
        if (child->IsFolder()) count += CheckedFilesBelow(*child);
        else if (child->State == Qt::Checked) ++count;
    }
    return count;
}

void TTreeExport::Collect(const TNode& node, const std::u16string& folder, const std::vector<int64_t>& ids,
                          std::vector<TChosenItem>& list) const {
    if (node.State == Qt::Checked) {
        list.push_back({node.Record, folder, ids});
    } else if (node.State == Qt::PartiallyChecked) {
        // What is chosen inside names this folder by its identity too: a
        // folder of the same path beside it is another one.
        std::vector<int64_t> inner = ids;
        inner.push_back(node.Record.Id);
        for (const auto& child : node.Children) Collect(*child, JoinedFolder(folder, node.Name), inner, list);
    }
}

void TTreeExport::SetState(TNode& node, Qt::CheckState state) {
    if (node.Children.empty() && node.State != state) {
        // Only leaves carry sizes; a folder's check changes its leaves.
        if (state == Qt::Checked) checkedSize_ += static_cast<int64_t>(node.Size);
        else if (node.State == Qt::Checked) checkedSize_ -= static_cast<int64_t>(node.Size);
    }
    node.State = state;
    for (const auto& child : node.Children) SetState(*child, state);
}

void TTreeExport::UpdateAncestors(TNode* node) {
    for (TNode* p = node->Parent; p != nullptr && p != root_.get(); p = p->Parent) {
        bool all = true;
        bool none = true;
        for (const auto& c : p->Children) {
            all = all && c->State == Qt::Checked;
            none = none && c->State == Qt::Unchecked;
        }
        p->State = all ? Qt::Checked : none ? Qt::Unchecked : Qt::PartiallyChecked;
        const QModelIndex at = IndexOf(p, 0);
        emit dataChanged(at, at, {Qt::CheckStateRole});
    }
}

bool TTreeExport::RecordAt(const QModelIndex& index, TChosenItem& item) const {
    if (!index.isValid()) return false;
    const TNode* node = NodeOf(index);
    std::vector<const TNode*> above;
    for (const TNode* p = node->Parent; p && p != root_.get(); p = p->Parent) above.push_back(p);
    item = {node->Record, node->Folder, {}};
    if (!above.empty()) item.Folder = above.back()->Folder;
    for (auto p = above.rbegin(); p != above.rend(); ++p) item.Folder = JoinedFolder(item.Folder, (*p)->Name);
    return true;
}

TTreeExport::TNode* TTreeExport::NodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<TNode*>(index.internalPointer()) : root_.get();
}

QModelIndex TTreeExport::IndexOf(TNode* node, int column) const {
    if (node == nullptr || node == root_.get()) return {};
    return createIndex(node->Row, column, node);
}

QModelIndex TTreeExport::index(int row, int column, const QModelIndex& parent) const {
    const TNode* p = NodeOf(parent);
    if (row < 0 || column < 0 || column >= kColumns || row >= static_cast<int>(p->Children.size())) return {};
    return createIndex(row, column, p->Children[static_cast<size_t>(row)].get());
}

QModelIndex TTreeExport::parent(const QModelIndex& child) const {
    return child.isValid() ? IndexOf(NodeOf(child)->Parent, 0) : QModelIndex();
}

int TTreeExport::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(NodeOf(parent)->Children.size());
}

int TTreeExport::columnCount(const QModelIndex&) const { return kColumns; }

bool TTreeExport::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant TTreeExport::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const TNode* node = NodeOf(index);
    if (role == Qt::DisplayRole) {
        if (index.column() == 0) return QString::fromStdU16String(node->Name);
        return node->IsFolder() ? QString() : QString::fromStdString(SizeToText(node->Size));
    }
    if (role == Qt::CheckStateRole && index.column() == 0) return node->State;
    if (role == Qt::ForegroundRole) {
        if (node->Record.Attributes & kAttrEncrypted) return QColor(Qt::darkGreen);
        if (node->Record.Attributes & kAttrCompressed) return QColor(Qt::blue);
    }
    return {};
}

bool TTreeExport::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != 0) return false;
    TNode* node = NodeOf(index);
    const auto asked = static_cast<Qt::CheckState>(value.toInt());
    SetState(*node, asked == Qt::Unchecked ? Qt::Unchecked : Qt::Checked);
    UpdateAncestors(node);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    EmitSubtreeChecks(*node);
    return true;
}

void TTreeExport::EmitSubtreeChecks(TNode& node) {
    if (node.Children.empty()) return;
    emit dataChanged(IndexOf(node.Children.front().get(), 0), IndexOf(node.Children.back().get(), 0),
                     {Qt::CheckStateRole});
    for (const auto& child : node.Children) EmitSubtreeChecks(*child);
}

Qt::ItemFlags TTreeExport::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant TTreeExport::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QStringLiteral("Name") : QStringLiteral("Size");
}
