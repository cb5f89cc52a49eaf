/*
 * Shows the image's folders as a tree and the current folder's entries as a list, and keeps the
 * file chosen there. The tree is filled once in the constructor, while the list is read from the
 * document at each change of folder. Every way of moving (a click, SelectFolder, a double click,
 * the up button) sets the tree's current item, which runs TreeChange and then ListChange.
 * ListChange alone sets chosen_ and enables OK, so the two stay in step.
 */
#include "ui/dialogs/file_browser_form.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "document/image_document.h"
#include "ui/dialogs/image_folder_model.h"
#include "ui/language/multi_language.h"

namespace {

// An image's folders can nest without end when its records loop; the tree
// stops there.
constexpr int kMaxFolderDepth = 64;
// Each tree item carries its image path under this role. Lookups go by the path, because item
// texts can repeat in different folders and the root's text is trimmed.
constexpr int kPathRole = Qt::UserRole + 1;

QString TrimmedRight(const std::string& name) {
    QString text = QString::fromStdString(name);
    while (text.endsWith(' ')) text.chop(1);
    // Only trailing spaces go: "DISC 1   " becomes "DISC 1", and a name made of spaces alone
    // becomes empty.
    return text;
}

}  // namespace

TISOFileBrowserForm::TISOFileBrowserForm(QWidget* owner, const ImageDocument* document,
                                         const CorvinMultiLanguage* language)
    : QDialog(owner), document_(document), language_(language) {
    setObjectName("ISOFileBrowserForm");
    setWindowTitle("ISO Files Browser");
    setModal(true);

    up_ = new QToolButton(this);
    up_->setObjectName("ToolButton1");
    up_->setToolTip("Up one level");
    up_->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    connect(up_, &QToolButton::clicked, this, &TISOFileBrowserForm::ToolButton1Click);

    folders_ = new QStandardItemModel(this);
    tree_ = new QTreeView(this);
    tree_->setObjectName("ISOTreeView");
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(false);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setModel(folders_);

    // Without a language object the English word is used, and the form is left untranslated
    // further down.
    const std::string directory = language ? language->GetString("5", "Directory") : "Directory";
    entries_ = new ImageFolderListModel(QString::fromStdString(directory), this);
    list_ = new QTreeView(this);
    list_->setObjectName("ISOListView");
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSortingEnabled(true);
    list_->setModel(entries_);
    list_->sortByColumn(ImageFolderListModel::kName, Qt::AscendingOrder);
    // One width per list column: the loop below runs to kColumnCount, so a new column needs a
    // width here or the loop reads past the array.
    const int widths[] = {145, 115, 135, 150};
    for (int column = 0; column < ImageFolderListModel::kColumnCount; ++column)
        list_->header()->resizeSection(column, widths[column]);

    ok_ = new QPushButton("OK", this);
    ok_->setObjectName("OkBitBtn");
    ok_->setEnabled(false);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("BitBtn2");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* views = new QHBoxLayout;
    views->addWidget(tree_, 1);
    views->addWidget(list_, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(up_, 0, Qt::AlignLeft);
    layout->addLayout(views, 1);
    layout->addLayout(buttons);
    resize(760, 420);
    if (language) (void)language->TranslateForm(this);

    // Connected after setModel, which gives the view its selection model, and before the tree gets
    // its first current item, so that selecting the root below already fills the list.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { TreeChange(); });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ListChange(); });
    connect(list_, &QTreeView::doubleClicked, this, &TISOFileBrowserForm::ListDoubleClick);

    if (!document_) return;
    const std::optional<NodeView> root = document_->Node("\\");
    // Without a root folder the dialog still opens, with both views empty and OK grey.
    if (!root || !root->isFolder) return;
    auto* top = new QStandardItem(QApplication::style()->standardIcon(QStyle::SP_DriveCDIcon), TrimmedRight(root->name));
    top->setData(QString::fromStdString(root->path), kPathRole);
    folders_->appendRow(top);
    AddFolders(top, *root, 0);
    // This runs TreeChange, which loads the root's entries into the list.
    tree_->setCurrentIndex(top->index());
    tree_->expand(top->index());
}

TISOFileBrowserForm::~TISOFileBrowserForm() = default;

// Adds the whole subtree at once, depth first. The root's call has depth 0 and adds level 1; the
// call at depth 63 adds level 64, and the next one returns, so at most 64 levels appear below the
// root.
void TISOFileBrowserForm::AddFolders(QStandardItem* parent, const NodeView& folder, int depth) {
    if (depth >= kMaxFolderDepth) return;
    const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    for (const NodeView& child : document_->Children(folder.path)) {
        if (!child.isFolder) continue;
        auto* item = new QStandardItem(icon, QString::fromStdString(child.name));
        item->setData(QString::fromStdString(child.path), kPathRole);
        parent->appendRow(item);
        AddFolders(item, child, depth + 1);
    }
}

QString TISOFileBrowserForm::ShownFolder() const { return tree_->currentIndex().data(kPathRole).toString(); }

QStandardItem* TISOFileBrowserForm::ItemOf(const QString& imagePath) const {
    // The search starts at the root item, goes down through all levels and stops at the first hit.
    // The path must match exactly, upper and lower case included.
    const QModelIndexList found =
        folders_->match(folders_->index(0, 0), kPathRole, imagePath, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : folders_->itemFromIndex(found.front());
}

bool TISOFileBrowserForm::SelectFolder(const QString& imagePath) {
    QStandardItem* item = ItemOf(imagePath);
    // An unknown path leaves the current folder as it was.
    if (!item) return false;
    tree_->setCurrentIndex(item->index());
    return true;
}

void TISOFileBrowserForm::TreeChange() {
    const QString path = ShownFolder();
    entries_->SetEntries(document_ && !path.isEmpty() ? document_->Children(path.toStdString())
                                                      : std::vector<NodeView>{});
    // Called directly so that chosen_ and OK are brought up to date even if replacing the entries
    // sends no selectionChanged; otherwise a file of the previous folder could remain chosen.
    ListChange();
}

void TISOFileBrowserForm::ListChange() {
    // Cleared first, so each early return below leaves no file chosen and OK grey.
    chosen_.reset();
    ok_->setEnabled(false);
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    // Several rows can be selected, but one file is wanted. The current row counts if it is itself
    // selected: with rows 2 and 5 selected and 5 current, row 5 is taken. If the current row was
    // just deselected, the first row of the selection list is used.
    const NodeView* node = entries_->Entry(list_->currentIndex().isValid() && list_->selectionModel()->isRowSelected(
                                                                                   list_->currentIndex().row())
                                               ? list_->currentIndex().row()
                                               : rows.front().row());
    if (!node || node->isFolder) return;
    // Stored as a copy, so the choice does not depend on the model's entry behind the pointer.
    chosen_ = *node;
    ok_->setEnabled(true);
}

// A double click on a folder opens it through the tree; on a file it does nothing here, and the
// dialog is still closed with OK.
void TISOFileBrowserForm::ListDoubleClick(const QModelIndex& index) {
    const NodeView* node = entries_->Entry(index.row());
    if (node && node->isFolder) (void)SelectFolder(QString::fromStdString(node->path));
}

void TISOFileBrowserForm::ToolButton1Click() {
    // The root item's parent index is invalid, so at the top the button has no effect.
    const QModelIndex parent = tree_->currentIndex().parent();
    if (parent.isValid()) tree_->setCurrentIndex(parent);
}
