// The folder tree of the ISO and disk-image pages: the root (the volume) and
// every folder of the page's document, kept in step item by item from the
// document's notices. Items are copies of what the document showed, named by
// image path.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/node_view.h"

class ImageDocument;

// Where a tree's items come from: the node at a path and the folders
// directly in a folder.
struct TreeNodeSource {
    std::function<std::optional<NodeView>(const std::string& path)> node;
    std::function<std::vector<NodeView>(const std::string& path)> subfolders;
};

class IsoTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    using RenameHandler = std::function<bool(const std::string& path, const QString& newName)>;

    explicit IsoTreeModel(ImageDocument& document, QObject* parent = nullptr);
    // A tree over another document; rootIcon pictures the volume.
    IsoTreeModel(TreeNodeSource source, QIcon rootIcon, QObject* parent = nullptr);
    ~IsoTreeModel() override;
    void SetRenameHandler(RenameHandler handler) { rename_ = std::move(handler); }

    // Rebuilds every item from the document.
    void BuildImageTree();
    // Adds the folder at path (with its subfolders) under its parent's item.
    void AddSubfolderNodes(const std::string& path);
    // Drops the item of the folder at path with everything under it.
    void RemoveFolder(const std::string& path);
    // Reads the node at path again (name, flags) when it has an item.
    void RefreshFolder(const std::string& path);

    QModelIndex IndexOf(const std::string& path) const;
    std::string PathOf(const QModelIndex& index) const;
    bool IsLocked(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    struct Item;
    Item* ItemOf(const QModelIndex& index) const;
    Item* Find(const std::string& path) const;
    QModelIndex IndexOfItem(const Item* item) const;
    // Adds the folders under item, walking with an explicit stack.
    void FillBelow(Item* item);

    TreeNodeSource source_;
    QIcon rootIcon_;
    std::unique_ptr<Item> root_;
    RenameHandler rename_;
};
