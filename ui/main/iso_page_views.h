// The ISO page's two views: tree views that hand drags and drops to the
// page's IsoViewDragHooks and know which image folder lies under a point.
#pragma once

#include <QElapsedTimer>
#include <QTreeView>

#include <functional>
#include <string>
#include <vector>

#include "document/node_view.h"
#include "ui/main/iso_view_hooks.h"

class ImageFolderListModel;
class IsoListModel;

class IsoDragView : public QTreeView {
    Q_OBJECT

public:
    // The image folder a drop at a point lands in; selected: the image
    // paths a drag out of the view carries.
    struct Places {
        std::function<std::string(const QPoint& point)> folderAt;
        std::function<std::vector<std::string>()> selected;
    };

    IsoDragView(const IsoViewDragHooks& hooks, QWidget* parent = nullptr);
    void SetPlaces(Places places) { places_ = std::move(places); }
    // Type-ahead: the row whose name begins with text, searching from start;
    // -1 when none.
    using TypeAhead = std::function<int(const QString& text, int start)>;
    void SetTypeAhead(TypeAhead find) { typeAhead_ = std::move(find); }
    void keyboardSearch(const QString& search) override;
    bool IsEditing() const { return state() == EditingState; }
    // Closes every open editor without storing its text.
    void DropEditors();
    // For a flat list of rows of one height: a change of many rows repaints
    // the rows on screen without visiting the others, which are drawn from
    // the model when scrolled to.
    void SetFlatRows(bool flat) { flatRows_ = flat; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;

private:
    const IsoViewDragHooks& hooks_;
    Places places_;
    TypeAhead typeAhead_;
    QString typed_;
    QElapsedTimer typedClock_;
    bool flatRows_ = false;
};

// --- what the ISO and disk-image pages share of their views ---
// The folder tree's and the file list's looks and behaviour on both pages.
void SetUpFolderTree(IsoDragView& tree);
void SetUpFileList(IsoDragView& list);
// The nodes of the list's selected rows, in row order.
std::vector<NodeView> SelectedListNodes(const IsoDragView& list, const IsoListModel& model);
// Sorts the list by a column with its rows kept, so that a big folder is
// repainted rather than laid out again. An open rename is dropped, as a reset
// of the list dropped it; the same items stay selected and current.
void SortListKeepingSelection(IsoDragView& list, ImageFolderListModel& model, int column, Qt::SortOrder order);
