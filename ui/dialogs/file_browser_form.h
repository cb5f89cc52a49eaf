// Picks one file inside the open image: the image's folders in a tree, the
// chosen folder's entries in a sortable list. OK is enabled only while a
// file (not a folder) is selected.
#pragma once

#include <QDialog>

#include <optional>

#include "document/node_view.h"

class CorvinMultiLanguage;
class ImageDocument;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTreeView;
class QToolButton;
class ImageFolderListModel;

class TISOFileBrowserForm : public QDialog {
    Q_OBJECT

public:
    // document may be null: the tree then stays empty.
    TISOFileBrowserForm(QWidget* owner, const ImageDocument* document, const CorvinMultiLanguage* language = nullptr);
    ~TISOFileBrowserForm() override;

    // The file chosen when the dialog closed with OK.
    const std::optional<NodeView>& ChosenFile() const { return chosen_; }
    // The image path of the folder shown, empty when none.
    QString ShownFolder() const;
    // Selects the folder's tree item, as the user does.
    bool SelectFolder(const QString& imagePath);
    void ToolButton1Click();

private:
    void AddFolders(QStandardItem* parent, const NodeView& folder, int depth);
    void TreeChange();
    void ListChange();
    void ListDoubleClick(const QModelIndex& index);
    QStandardItem* ItemOf(const QString& imagePath) const;

    const ImageDocument* document_;
    const CorvinMultiLanguage* language_;
    QStandardItemModel* folders_ = nullptr;
    ImageFolderListModel* entries_ = nullptr;
    QTreeView* tree_ = nullptr;
    QTreeView* list_ = nullptr;
    QToolButton* up_ = nullptr;
    QPushButton* ok_ = nullptr;
    std::optional<NodeView> chosen_;
};
