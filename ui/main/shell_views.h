// The Explorer pane's tree and list of host folders. Each sees a drop before
// the model's own copy or move does: OnOleDrop may change the drop action or
// clear bCanDrop, and a cleared bCanDrop stops the drop there (items dragged
// out of an image are extracted by the handler instead).
#pragma once

#include <QFileSystemModel>
#include <QListView>
#include <QPoint>
#include <QTreeView>

#include <functional>
#include <map>

class QMimeData;
class QStackedLayout;

using OleDropHandler = std::function<void(QWidget* sender, const QMimeData* dataObj, int grfKeyState,
                                          const QPoint& pt, Qt::DropAction& dwEffect, bool& bCanDrop)>;

// Runs handler (when set) for a drop and answers whether the base drop
// should go on; the drop's action becomes the handler's effect.
bool RunOleDrop(QWidget* sender, const OleDropHandler& handler, QDropEvent* event);

// A host file model whose column titles the language texts set by column
// number; a title never set is the model's own.
class TitledFileSystemModel : public QFileSystemModel {
public:
    using QFileSystemModel::QFileSystemModel;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;

private:
    std::map<int, QVariant> titles_;
};

class TPTQuarnellShellTree : public QTreeView {
    Q_OBJECT

public:
    explicit TPTQuarnellShellTree(QWidget* parent = nullptr);
    OleDropHandler OnOleDrop;

protected:
    void dropEvent(QDropEvent* event) override;
};

// The file list with its four view styles: 0 large icons, 1 small icons,
// 2 list, 3 details. One model and one selection serve every style.
class TPTQuarnellShellList : public QWidget {
    Q_OBJECT

public:
    enum ViewStyle { kLargeIcons = 0, kSmallIcons = 1, kList = 2, kDetails = 3 };

    explicit TPTQuarnellShellList(QWidget* parent = nullptr);
    OleDropHandler OnOleDrop;

    void SetModel(QFileSystemModel* model);
    void SetRootIndex(const QModelIndex& index);
    int ViewStyle() const { return style_; }
    void SetViewStyle(int style);
    // The view of the style in force (QListView or QTreeView).
    QAbstractItemView* CurrentView() const;
    QModelIndexList SelectedRows() const;

signals:
    void activated(const QModelIndex& index);

private:
    class DropListView;
    class DropDetailsView;

    QStackedLayout* stack_ = nullptr;
    QListView* icons_ = nullptr;
    QTreeView* details_ = nullptr;
    int style_ = kDetails;
};
