/*
 * Runs the folder tree and folder list widgets over a file system model, with drops routed to
 * handlers that can be set from outside. A drop that reaches a view's dropEvent goes through
 * RunOleDrop first, and the view's own drop code runs only if that returns true. The list stacks
 * an icon view and a details view that share one model, root and selection, so style_ only decides
 * which is on top. SetModel has to come before SelectedRows, which reads the selection model
 * created there.
 */
#include "ui/main/shell_views.h"

#include <QDropEvent>
#include <QFileSystemModel>
#include <QStackedLayout>

// True tells the caller to go on with the view's own drop, which is also the result with no
// handler or one that leaves canDrop alone. False means the handler dealt with the drop itself.
bool RunOleDrop(QWidget* sender, const OleDropHandler& handler, QDropEvent* event) {
    bool canDrop = true;
    if (!handler) return true;
    Qt::DropAction effect = event->dropAction();
    // Buttons and modifiers share one int: the left button (0x1) with Control (0x04000000) gives
    // 0x04000001.
    const int keyState = static_cast<int>(event->buttons()) | static_cast<int>(event->modifiers());
    handler(sender, event->mimeData(), keyState, event->position().toPoint(), effect, canDrop);
    if (!canDrop) {
        // The action is set before a plain accept(), so the drag source gets the handler's effect;
        // acceptProposedAction() would put the proposed one back.
        event->setDropAction(effect);
        event->accept();
        return false;
    }
    event->setDropAction(effect);
    return true;
}

QVariant TitledFileSystemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        if (const auto title = titles_.find(section); title != titles_.end()) return title->second;
    return QFileSystemModel::headerData(section, orientation, role);
}

// A title set under the edit role is also read back as the display text. Vertical headers, other
// roles and columns out of range are refused with false.
bool TitledFileSystemModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::EditRole) || section < 0 ||
        section >= columnCount())
        return false;
    titles_[section] = value;
    emit headerDataChanged(orientation, section, section);
    return true;
}

TPTQuarnellShellTree::TPTQuarnellShellTree(QWidget* parent) : QTreeView(parent) {
    setDragDropMode(QAbstractItemView::DragDrop);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
}

void TPTQuarnellShellTree::dropEvent(QDropEvent* event) {
    if (RunOleDrop(this, OnOleDrop, event)) QTreeView::dropEvent(event);
}

// The list's two views hand their drops to the list's handler.
class TPTQuarnellShellList::DropListView : public QListView {
public:
    explicit DropListView(TPTQuarnellShellList* owner) : QListView(owner), owner_(owner) {}

protected:
    void dropEvent(QDropEvent* event) override {
        // The handler gets the list as sender, not this inner view.
        if (RunOleDrop(owner_, owner_->OnOleDrop, event)) QListView::dropEvent(event);
    }

private:
    TPTQuarnellShellList* owner_;
};

class TPTQuarnellShellList::DropDetailsView : public QTreeView {
public:
    explicit DropDetailsView(TPTQuarnellShellList* owner) : QTreeView(owner), owner_(owner) {}

protected:
    void dropEvent(QDropEvent* event) override {
        if (RunOleDrop(owner_, owner_->OnOleDrop, event)) QTreeView::dropEvent(event);
    }

private:
    TPTQuarnellShellList* owner_;
};

TPTQuarnellShellList::TPTQuarnellShellList(QWidget* parent) : QWidget(parent) {
    icons_ = new DropListView(this);
    icons_->setObjectName("ExploreShellListIcons");
    details_ = new DropDetailsView(this);
    details_->setObjectName("ExploreShellListDetails");
    details_->setRootIsDecorated(false);
    details_->setSortingEnabled(true);
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(icons_), static_cast<QAbstractItemView*>(details_)}) {
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setDragDropMode(QAbstractItemView::DragDrop);
        view->setDefaultDropAction(Qt::CopyAction);
        view->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
        // With this policy Qt passes a right click on to the parent, here the list widget.
        view->setContextMenuPolicy(Qt::NoContextMenu);
        connect(view, &QAbstractItemView::activated, this, &TPTQuarnellShellList::activated);
    }
    icons_->setResizeMode(QListView::Adjust);
    icons_->setMovement(QListView::Static);
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(icons_);
    stack_->addWidget(details_);
    SetViewStyle(kDetails);
}

void TPTQuarnellShellList::SetModel(QFileSystemModel* model) {
    details_->setModel(model);
    // A header starts with a falling indicator: a folder would open with its
    // files first and its names from Z.
    details_->sortByColumn(0, Qt::AscendingOrder);
    // setModel gives a view a fresh selection model, so sharing has to come after both calls.
    icons_->setModel(model);
    // One selection for both views, so switching styles keeps it.
    icons_->setSelectionModel(details_->selectionModel());
}

void TPTQuarnellShellList::SetRootIndex(const QModelIndex& index) {
    // The hidden view moves too, so a style switch shows the same folder.
    icons_->setRootIndex(index);
    details_->setRootIndex(index);
}

void TPTQuarnellShellList::SetViewStyle(int style) {
    // An unknown style leaves the current one in place.
    if (style < kLargeIcons || style > kDetails) return;
    style_ = style;
    if (style == kDetails) {
        stack_->setCurrentWidget(details_);
        return;
    }
    icons_->setViewMode(style == kList ? QListView::ListMode : QListView::IconMode);
    icons_->setFlow(style == kList ? QListView::TopToBottom : QListView::LeftToRight);
    icons_->setWrapping(true);
    const int side = style == kLargeIcons ? 48 : 16;
    icons_->setIconSize(QSize(side, side));
    // An empty grid size turns the grid off, so items take their own size; large icons of 48 sit
    // in 96 by 80 cells.
    icons_->setGridSize(style == kLargeIcons ? QSize(96, 80) : QSize());
    stack_->setCurrentWidget(icons_);
}

QAbstractItemView* TPTQuarnellShellList::CurrentView() const {
    return style_ == kDetails ? static_cast<QAbstractItemView*>(details_) : icons_;
}

QModelIndexList TPTQuarnellShellList::SelectedRows() const {
    QModelIndexList rows;
    // A row selected in the details view yields one index per column, so two files over four
    // columns give eight, of which the two in column 0 are kept.
    for (const QModelIndex& index : details_->selectionModel()->selectedIndexes())
        if (index.column() == 0) rows << index;
    return rows;
}
