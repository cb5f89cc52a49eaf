/*
 * Keeps a tree of Items copied from a TreeNodeSource and answers the view from those copies. Each
 * index carries a raw Item pointer, so while the model lives items are freed inside the begin and
 * end calls of a reset or a row removal. BuildImageTree has to run first, since the other updates
 * reach their items by path from the root. Renaming goes the other way: setData hands the new name
 * to the handler, and the item shows it once RefreshFolder or a rebuild has read the node again.
 */
#include "ui/main/iso_tree_model.h"

#include <QApplication>
#include <QStyle>

#include <algorithm>

#include "document/image_document.h"
#include "ui/main/iso_pictures.h"

// Items are held by unique_ptr, so their addresses stay the same when a sibling is added or
// removed; indexes and parent pointers rely on that. A null parent marks the root.
struct IsoTreeModel::Item {
    std::string name;
    std::string path;
    bool hidden = false;
    bool locked = false;
    Item* parent = nullptr;
    std::vector<std::unique_ptr<Item>> children;

    void Take(const NodeView& view) {
        name = view.name;
        path = view.path;
        hidden = view.hidden;
        locked = view.locked;
    }
    // Searched for on each call instead of stored, so no sibling needs renumbering after an
    // insertion or removal.
    int Row() const {
        if (!parent) return 0;
        const auto& siblings = parent->children;
        const auto at = std::find_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; });
        return static_cast<int>(at - siblings.begin());
    }
};

namespace {

// "\a\b" gives "\a"; "\a" and a path without a backslash both give "\".
std::string ParentOf(const std::string& path) {
    const size_t cut = path.find_last_of('\\');
    return cut == std::string::npos || cut == 0 ? std::string("\\") : path.substr(0, cut);
}

}  // namespace

IsoTreeModel::IsoTreeModel(ImageDocument& document, QObject* parent)
    : IsoTreeModel({[&document](const std::string& path) { return document.Node(path); },
                    [&document](const std::string& path) { return document.Children(path, true); }},
                   QApplication::style()->standardIcon(QStyle::SP_DriveCDIcon), parent) {}

IsoTreeModel::IsoTreeModel(TreeNodeSource source, QIcon rootIcon, QObject* parent)
    : QAbstractItemModel(parent), source_(std::move(source)), rootIcon_(std::move(rootIcon)) {}

IsoTreeModel::~IsoTreeModel() = default;

// Sends no model signals, so it must run inside a reset or on an item that is not yet in the tree.
void IsoTreeModel::FillBelow(Item* top) {
    std::vector<Item*> pending{top};
    while (!pending.empty()) {
        Item* item = pending.back();
        pending.pop_back();
        for (const NodeView& child : source_.subfolders(item->path)) {
            auto made = std::make_unique<Item>();
            made->Take(child);
            made->parent = item;
            // The raw pointer stays good after the move below, which hands over ownership and
            // leaves the Item where it is.
            pending.push_back(made.get());
            item->children.push_back(std::move(made));
        }
    }
}

void IsoTreeModel::BuildImageTree() {
    beginResetModel();
    root_.reset();
    // Without a root node the tree stays empty, and rowCount then answers 0.
    if (const auto view = source_.node("\\")) {
        root_ = std::make_unique<Item>();
        root_->Take(*view);
        root_->path = "\\";
        FillBelow(root_.get());
    }
    endResetModel();
}

// Climbs to the root by ParentOf, then matches one level at a time on the way back: for "\a\b" it
// finds the root, "\a", then "\a\b". Paths are compared exactly, upper and lower case included.
IsoTreeModel::Item* IsoTreeModel::Find(const std::string& path) const {
    if (!root_) return nullptr;
    if (path == "\\" || path.empty()) return root_.get();
    Item* parent = Find(ParentOf(path));
    if (!parent) return nullptr;
    for (const auto& child : parent->children)
        if (child->path == path) return child.get();
    return nullptr;
}

void IsoTreeModel::AddSubfolderNodes(const std::string& path) {
    const auto view = source_.node(path);
    Item* parent = Find(ParentOf(path));
    // A folder that already has an item is left alone, so a repeated notice adds no second row.
    if (!view || !view->isFolder || !parent || Find(path)) return;
    auto made = std::make_unique<Item>();
    made->Take(*view);
    made->parent = parent;
    // The subfolders are filled in while the item is still detached, so one row insertion covers
    // the whole subtree.
    FillBelow(made.get());
    const int row = static_cast<int>(parent->children.size());
    beginInsertRows(IndexOfItem(parent), row, row);
    parent->children.push_back(std::move(made));
    endInsertRows();
}

void IsoTreeModel::RemoveFolder(const std::string& path) {
    Item* item = Find(path);
    // The root is not removed here; BuildImageTree is what replaces it.
    if (!item || !item->parent) return;
    const int row = item->Row();
    beginRemoveRows(IndexOfItem(item->parent), row, row);
    item->parent->children.erase(item->parent->children.begin() + row);
    endRemoveRows();
}

void IsoTreeModel::RefreshFolder(const std::string& path) {
    Item* item = Find(path);
    const auto view = source_.node(path);
    if (!item || !view) return;
    // Path and children are left as they were, so a changed path is not taken up here.
    item->name = view->name;
    item->hidden = view->hidden;
    item->locked = view->locked;
    const QModelIndex at = IndexOfItem(item);
    emit dataChanged(at, at);
}

QModelIndex IsoTreeModel::IndexOf(const std::string& path) const { return IndexOfItem(Find(path)); }

std::string IsoTreeModel::PathOf(const QModelIndex& index) const {
    const Item* item = ItemOf(index);
    return item ? item->path : std::string();
}

bool IsoTreeModel::IsLocked(const QModelIndex& index) const {
    const Item* item = ItemOf(index);
    return item && item->locked;
}

IsoTreeModel::Item* IsoTreeModel::ItemOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Item*>(index.internalPointer()) : nullptr;
}

QModelIndex IsoTreeModel::IndexOfItem(const Item* item) const {
    return item ? createIndex(item->Row(), 0, const_cast<Item*>(item)) : QModelIndex();
}

QModelIndex IsoTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    // The invalid index stands above the volume, which is its single row.
    if (!parent.isValid()) return row == 0 && root_ ? createIndex(0, 0, root_.get()) : QModelIndex();
    const Item* item = ItemOf(parent);
    if (static_cast<size_t>(row) >= item->children.size()) return {};
    return createIndex(row, 0, item->children[static_cast<size_t>(row)].get());
}

QModelIndex IsoTreeModel::parent(const QModelIndex& child) const {
    const Item* item = ItemOf(child);
    return item ? IndexOfItem(item->parent) : QModelIndex();
}

int IsoTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return root_ ? 1 : 0;
    return static_cast<int>(ItemOf(parent)->children.size());
}

int IsoTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant IsoTreeModel::data(const QModelIndex& index, int role) const {
    const Item* item = ItemOf(index);
    if (!item) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        // For the root, "DISC  " is cut after index 3. A label of blanks alone gives npos, and
        // npos + 1 wraps to 0, so the text becomes empty.
        std::string text = item->name;
        // The volume label is stored padded with blanks.
        if (!item->parent) text.erase(text.find_last_not_of(' ') + 1);
        return QString::fromStdString(text);
    }
    if (role == Qt::DecorationRole) {
        QStyle* style = QApplication::style();
        if (!item->parent) return rootIcon_;
        return NodePicture(style->standardIcon(QStyle::SP_DirClosedIcon), item->locked, item->hidden);
    }
    return {};
}

Qt::ItemFlags IsoTreeModel::flags(const QModelIndex& index) const {
    const Item* item = ItemOf(index);
    if (!item) return Qt::ItemIsDropEnabled;
    // A locked folder loses renaming but can still be dragged and dropped on; the root cannot be
    // dragged.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    if (item->parent) flags |= Qt::ItemIsDragEnabled;
    if (!item->locked) flags |= Qt::ItemIsEditable;
    return flags;
}

bool IsoTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const Item* item = ItemOf(index);
    if (role != Qt::EditRole || !item || !rename_) return false;
    // Copied because a handler that refreshes or rebuilds the tree may change or free the item
    // during the call.
    const std::string path = item->path;
    return rename_(path, value.toString());
}
