// The list of the ISO and disk-image pages: the children of the shown image
// folder with the LBA column (the ISO page's), the system and hidden pictures, the date texts of the image, the
// rename guard and the type-ahead search. Its row order is its own: sorting
// never reorders the document's children.
#pragma once

#include <functional>
#include <string>

#include "ui/dialogs/image_folder_model.h"

class IsoListModel : public ImageFolderListModel {
    Q_OBJECT

public:
    // Answers whether the row's node took the new name.
    using RenameHandler = std::function<bool(const NodeView& node, const QString& newName)>;

    // sectorColumn: whether the LBA column is shown.
    explicit IsoListModel(QString directoryType, QObject* parent = nullptr, bool sectorColumn = true);
    void SetRenameHandler(RenameHandler handler) { rename_ = std::move(handler); }

    // The first row from start (taken as 0 when out of range) whose name
    // begins with text in any case; with wrap the rows before start are tried
    // after the rest. -1 when none matches.
    int FindPrefix(const QString& text, int start, bool wrap) const;
    // The row that shows the node at an image path, -1 when none does.
    int RowOf(const std::string& path) const;

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    RenameHandler rename_;
    bool sectorColumn_ = true;
};
