/*
 * Builds and drives a small file browser: a tool bar over a splitter that holds a folder tree and
 * a file list. Combo choices, tree clicks, opened folders, Up and Refresh all end in ShowFolder,
 * which alone sets folder_ and then brings list, tree and combo into line with it. New Folder,
 * Paste and Properties work on folder_, while Cut, Copy and Delete work on the list's selection. A
 * paste runs on a thread kept in worker_; its callback clears that pointer, refreshes the list and
 * emits pasteFinished.
 */
#include "ui/main/explorer_pane.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QSplitter>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "ui/dialogs/message_box.h"
#include "ui/dialogs/overwrite_query.h"
#include "ui/language/multi_language.h"
#include "ui/language/text_format.h"
#include "ui/main/main_menu.h"
#include "ui/main/paste_plan.h"
#include "ui/main/shell_views.h"
#include "ui/main/theme_icon.h"

namespace fs = std::filesystem;

namespace {

constexpr int kComboSlack = 252;
constexpr int kComboMaxWidth = 320;

// An object name and its English caption. BuildViewMenu adds a suffix to the name, while the sort
// rows in BuildToolBar use it as it stands.
struct ViewRow {
    const char* name;
    const char* caption;
};
// The row number is the style number passed to SetViewStyle and compared with the list's
// ViewStyle(), so the order matters. BuildViewMenu loops over four rows.
constexpr ViewRow kViewRows[] = {
    {"LargeIcons", "Large Icons"}, {"SmallIcons", "Small Icons"}, {"List", "List"}, {"Detail", "Details"}};

}  // namespace

// No folder is shown yet when this returns; folder_ stays empty until ShowFolder is called. The
// tool bar is built before the views, so its handlers may use list_ only once the user acts.
ExplorerPane::ExplorerPane(QWidget* parent, const CorvinMultiLanguage* language)
    : QWidget(parent), language_(language) {
    setObjectName("WEViewerGroup");
    setMinimumSize(1, 1);
    BuildToolBar();

    // Tree and list need a model each because their filters differ: folders alone here, files too
    // in the list. An index of one model means nothing to the other, so the two sides exchange
    // paths.
    treeModel_ = new QFileSystemModel(this);
    treeModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    treeModel_->setReadOnly(false);
    treeModel_->setRootPath("/");
    listModel_ = new TitledFileSystemModel(this);
    // Without QDir::Hidden, dot files stay out of the list, and with them the ".quarnell-paste-"
    // names a running paste uses. QDir::System brings in broken links and special files such as
    // FIFOs.
    listModel_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    // The model is read-only by default, and then the name editor opened on a new folder would not
    // start.
    listModel_->setReadOnly(false);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName("ExploreSplitter");
    splitter_->setChildrenCollapsible(false);
    auto* treeGroup = new QWidget(splitter_);
    treeGroup->setObjectName("PTGroup3");
    treeGroup->setMinimumSize(1, 1);
    tree_ = new TPTQuarnellShellTree(treeGroup);
    tree_->setObjectName("ExploreShellTree");
    tree_->setMinimumSize(1, 1);
    tree_->setModel(treeModel_);
    tree_->setHeaderHidden(true);
    // Column 0 is the name; size, type and date are left to the list.
    for (int column = 1; column < treeModel_->columnCount(); ++column) tree_->hideColumn(column);
    auto* treeLayout = new QVBoxLayout(treeGroup);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->addWidget(tree_);
    list_ = new TPTQuarnellShellList(splitter_);
    list_->setObjectName("ExploreShellList");
    list_->SetModel(listModel_);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    splitter_->addWidget(treeGroup);
    splitter_->addWidget(list_);
    splitter_->setSizes({200, 600});
    // With factors 0 and 1, extra width goes to the list when the pane grows, and the tree keeps
    // its own.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar_);
    layout->addWidget(splitter_, 1);

    connect(tree_, &QTreeView::clicked, this, [this](const QModelIndex& index) { ShowFolder(treeModel_->filePath(index)); });
    connect(list_, &TPTQuarnellShellList::activated, this, &ExplorerPane::ListActivated);
    connect(list_, &QWidget::customContextMenuRequested, this, &ExplorerPane::ShowListMenu);
    // Comes last, when the tool bar, menus and views exist to be translated. With no language
    // object the English captions remain.
    if (language_) (void)language_->TranslateForm(this);
}

ExplorerPane::~ExplorerPane() {
    // A paste in flight finishes before the pane goes; its files stay whole.
    if (worker_) worker_->wait();
}

// The English default serves when the pane was made without a language object.
QString ExplorerPane::Text(const char* id, const char* englishDefault) const {
    return QString::fromStdString(language_ ? language_->GetString(id, englishDefault) : englishDefault);
}

// Leaves 252 pixels of the bar to the other tools. A bar of 500 gives a combo of 248, one of 572
// or more gives 320, and one of 252 or less gives 0 rather than a negative width.
int ExplorerPane::ComboWidthFor(int toolBarWidth) { return std::clamp(toolBarWidth - kComboSlack, 0, kComboMaxWidth); }

// Called once for the tool bar's menu and once for the list's pop-up. The suffix keeps their
// object names apart ("List1" and "List2"), and the new group is handed back through the reference
// so that SetViewStyle can update both menus.
QMenu* ExplorerPane::BuildViewMenu(QWidget* parent, const char* suffix, QActionGroup*& group) {
    auto* menu = new QMenu("View", parent);
    group = new QActionGroup(menu);
    group->setExclusive(true);
    for (int style = 0; style < 4; ++style) {
        QAction* item = menu->addAction(kViewRows[style].caption);
        item->setObjectName(QString(kViewRows[style].name) + suffix);
        item->setCheckable(true);
        item->setData(style);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [this, style] { SetViewStyle(style); });
    }
    QActionGroup* checked = group;
    // The marks are set again just before the menu opens, so they follow the list's style even if
    // it changed by another way than SetViewStyle.
    connect(menu, &QMenu::aboutToShow, this, [this, checked] { CheckViewStyle(checked); });
    return menu;
}

// Takes the style from the list itself, not from a copy. setChecked does not emit triggered, so
// this cannot call back into SetViewStyle.
void ExplorerPane::CheckViewStyle(QActionGroup* group) {
    for (QAction* item : group->actions()) item->setChecked(item->data().toInt() == list_->ViewStyle());
}

void ExplorerPane::BuildToolBar() {
    toolBar_ = new QToolBar("ExploreToolBar", this);
    toolBar_->setObjectName("ExploreToolBar");
    toolBar_->installEventFilter(this);
    combo_ = new QComboBox(toolBar_);
    combo_->setObjectName("ExploreShellCombo");
    combo_->setEditable(false);
    // activated comes from a user's choice and not from setCurrentIndex, so FillCombo, which
    // ShowFolder calls, does not start a loop here.
    connect(combo_, &QComboBox::activated, this, [this](int row) { ShowFolder(combo_->itemData(row).toString()); });
    toolBar_->addWidget(combo_);

    struct Tool {
        const char* name;
        const char* hint;
        const char* theme;
        QStyle::StandardPixmap fallback;
        // Null for New Folder alone: its handler returns a path and does not fit this pointer
        // type, so the loop below connects it through a lambda.
        void (ExplorerPane::*click)();
    };
    const Tool tools[] = {
        {"ExplorerUpToolButton", "Up", "go-up", QStyle::SP_FileDialogToParent, &ExplorerPane::ExplorerUpToolButtonClick},
        {"ExploreNewFoldToolButton", "New Folder", "folder-new", QStyle::SP_FileDialogNewFolder, nullptr},
        {"ExploreDeleteToolButton", "Delete the current selected file.", "edit-delete", QStyle::SP_TrashIcon,
         &ExplorerPane::ExploreDeleteToolButtonClick},
        {"ToolButton18", "Cut", "edit-cut", QStyle::SP_DialogDiscardButton, &ExplorerPane::ToolButton18Click},
        {"ToolButton20", "Copy", "edit-copy", QStyle::SP_FileIcon, &ExplorerPane::ToolButton20Click},
        {"ToolButton21", "Paste", "edit-paste", QStyle::SP_DialogApplyButton, &ExplorerPane::ToolButton21Click},
        {"ToolButton13", "Refresh", "view-refresh", QStyle::SP_BrowserReload, &ExplorerPane::ToolButton13Click},
    };
    for (const Tool& tool : tools) {
        QAction* action = toolBar_->addAction(ThemeIcon(*this, tool.theme, tool.fallback), tool.hint);
        action->setObjectName(tool.name);
        action->setToolTip(tool.hint);
        action->setStatusTip(tool.hint);
        if (tool.click) connect(action, &QAction::triggered, this, tool.click);
        else connect(action, &QAction::triggered, this, [this] { (void)ExploreNewFoldToolButtonClick(); });
    }
    viewMenu_ = BuildViewMenu(this, "1", viewGroup_);
    viewMenu_->setObjectName("ExplorePopupMenu");
    auto* view = new QToolButton(toolBar_);
    view->setObjectName("ExploreViewToolButton");
    view->setIcon(ThemeIcon(*this, "view-list-details", QStyle::SP_FileDialogDetailedView));
    view->setToolTip("View");
    view->setPopupMode(QToolButton::InstantPopup);
    view->setMenu(viewMenu_);
    toolBar_->addWidget(view);
    // Adding into the image comes with the adding commands.
    QAction* add = toolBar_->addAction(ThemeIcon(*this, "list-add", QStyle::SP_ArrowUp), "Add files to the current image file.");
    add->setObjectName("ToolButton24");
    add->setEnabled(false);

    listMenu_ = new QMenu(this);
    listMenu_->setObjectName("ExpPopupMenu");
    QMenu* listView = BuildViewMenu(listMenu_, "2", listViewGroup_);
    listView->setObjectName("ExpViewMenu");
    listMenu_->addMenu(listView);
    QMenu* arrange = listMenu_->addMenu("Arrange Icons");
    arrange->setObjectName("ArrangeIcons1");
    const ViewRow sorts[] = {{"ByName1", "by Name"}, {"BySize1", "by Size"}, {"ByType1", "by Type"}, {"ByDate1", "by Date"}};
    // Columns count from 1 here, as SetSortColumn expects, so the first row of sorts is column 1.
    for (int column = 1; column <= 4; ++column) {
        QAction* item = arrange->addAction(sorts[column - 1].caption);
        item->setObjectName(sorts[column - 1].name);
        connect(item, &QAction::triggered, this, [this, column] { SetSortColumn(column); });
    }
    listMenu_->addSeparator();
    const struct {
        const char* name;
        const char* caption;
    } items[] = {{"NewFolder1", "New Folder"}, {"Paste1", "Paste"}, {"Refresh1", "Refresh"}, {"ExpProperties1", "Properties"}};
    // The connects below find these actions by object name. Renaming a row here without changing
    // the lookup there would leave findChild with a null pointer.
    for (const auto& row : items) listMenu_->addAction(row.caption)->setObjectName(row.name);
    connect(listMenu_->findChild<QAction*>("NewFolder1"), &QAction::triggered, this,
            [this] { (void)ExploreNewFoldToolButtonClick(); });
    connect(listMenu_->findChild<QAction*>("Paste1"), &QAction::triggered, this, &ExplorerPane::ToolButton21Click);
    QAction* refresh = listMenu_->findChild<QAction*>("Refresh1");
    connect(refresh, &QAction::triggered, this, &ExplorerPane::ToolButton13Click);
    // The desktop's refresh key works anywhere in the pane, not only in its menu.
    refresh->setShortcut(DesktopKey(QKeySequence::Refresh));
    refresh->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // A shortcut of this context works from the widgets that hold its action, so the pane must
    // hold it as well as the menu.
    addAction(refresh);
    connect(listMenu_->findChild<QAction*>("ExpProperties1"), &QAction::triggered, this, &ExplorerPane::Properties1Click);
}

// Keeps the combo's width in step with the tool bar, for which BuildToolBar installs this filter.
// The event is passed on, so the bar still lays itself out.
bool ExplorerPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == toolBar_ && event->type() == QEvent::Resize)
        combo_->setFixedWidth(ComboWidthFor(static_cast<QResizeEvent*>(event)->size().width()));
    return QWidget::eventFilter(watched, event);
}

// The position comes in the list's own coordinates. Paste, New Folder and Properties in this menu
// act on the folder shown, not on the entry under the pointer.
void ExplorerPane::ShowListMenu(const QPoint& at) {
    listMenu_->popup(list_->mapToGlobal(at));
}

// Lists the folder and its parents, topmost first: for /srv/data/iso the rows are "/", "/srv",
// "/srv/data" and "/srv/data/iso", with the last one current. The loop ends when cdUp finds no
// parent. Each path is also the row's data, which the combo's handler reads back.
void ExplorerPane::FillCombo() {
    combo_->clear();
    QDir dir(folder_);
    QStringList chain;
    do chain.prepend(dir.absolutePath());
    while (dir.cdUp());
    for (const QString& path : chain) combo_->addItem(ThemeIcon(*this, "folder", QStyle::SP_DirIcon), path, path);
    combo_->setCurrentIndex(combo_->count() - 1);
}

// A path that is no folder, or no longer exists, is ignored and the pane stays where it was.
void ExplorerPane::ShowFolder(const QString& path) {
    const QFileInfo info(path);
    if (!info.isDir()) return;
    folder_ = info.absoluteFilePath();
    list_->SetRootIndex(listModel_->setRootPath(folder_));
    const QModelIndex node = treeModel_->index(folder_);
    // When the tree has no index for the folder, its selection stays as it was, while list and
    // combo still move. Setting the current index does not emit clicked, so ShowFolder is not
    // entered again.
    if (node.isValid()) {
        tree_->setCurrentIndex(node);
        tree_->expand(node);
        tree_->scrollTo(node);
    }
    FillCombo();
}

// Empty when nothing is selected; Cut, Copy and Delete then do nothing.
QStringList ExplorerPane::SelectedPaths() const {
    QStringList paths;
    for (const QModelIndex& index : list_->SelectedRows()) paths << listModel_->filePath(index);
    return paths;
}

// Folders open inside the pane; a file is passed to whoever listens to fileActivated.
void ExplorerPane::ListActivated(const QModelIndex& index) {
    const QString path = listModel_->filePath(index);
    if (listModel_->isDir(index)) ShowFolder(path);
    else emit fileActivated(path);
}

// Either menu may have sent the command, so the marks of both are updated.
void ExplorerPane::SetViewStyle(int style) {
    list_->SetViewStyle(style);
    CheckViewStyle(viewGroup_);
    CheckViewStyle(listViewGroup_);
}

// Turns the menu's count from 1 into the model's count from 0: 4 (date) sorts model column 3.
// Numbers outside 1 to 4 are ignored.
void ExplorerPane::SetSortColumn(int column) {
    if (column < 1 || column > 4) return;
    listModel_->sort(column - 1, Qt::AscendingOrder);
    // The details view is looked up by object name; if it is not found, the sort still holds and
    // just the header arrow is left alone.
    if (auto* details = qobject_cast<QTreeView*>(list_->findChild<QTreeView*>("ExploreShellListDetails")))
        details->header()->setSortIndicator(column - 1, Qt::AscendingOrder);
}

void ExplorerPane::ExplorerUpToolButtonClick() {
    QDir dir(folder_);
    if (dir.cdUp()) ShowFolder(dir.absolutePath());
}

QString ExplorerPane::ExploreNewFoldToolButtonClick() {
    if (folder_.isEmpty()) return {};
    const QDir dir(folder_);
    QString name = "New Folder";
    // Tries "New Folder", then "New Folder (2)", "New Folder (3)" and so on. exists() follows
    // links and answers false for a broken one, so links are tested separately to count as taken
    // names.
    for (int n = 2; dir.exists(name) || QFileInfo(dir.filePath(name)).isSymLink(); ++n)
        name = QString("New Folder (%1)").arg(n);
    const QModelIndex made = listModel_->mkdir(listModel_->index(folder_), name);
    if (!made.isValid()) return {};
    // The user names it at once, as in a file manager.
    list_->CurrentView()->setCurrentIndex(made);
    list_->CurrentView()->edit(made);
    return listModel_->filePath(made);
}

void ExplorerPane::ExploreDeleteToolButtonClick() {
    const QStringList paths = SelectedPaths();
    if (paths.isEmpty()) return;
    const QString question = paths.size() == 1
                                 ? QString("Do you want to move '%1' to the Trash?").arg(paths.front())
                                 : QString("Do you want to move these %1 items to the Trash?").arg(paths.size());
    if (ShowMessageBox(this, QMessageBox::Question, Text("23", "Query"), question, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    // Items that did go to the Trash stay there even if others fail; the box names just the
    // failures.
    const QStringList failed = MoveToTrash(paths);
    if (!failed.isEmpty())
        ShowMessageBox(this, QMessageBox::Critical, Text("2", "ERROR"),
                       "These items could not be moved to the Trash:\n" + failed.join('\n'), QMessageBox::Ok);
}

// Cutting changes no file; it marks the clipboard data as cut. The clipboard takes ownership of
// the data, and an empty selection leaves its present content alone.
void ExplorerPane::ToolButton18Click() {
    const QStringList paths = SelectedPaths();
    if (!paths.isEmpty()) QApplication::clipboard()->setMimeData(FileClipboardData(paths, true));
}

void ExplorerPane::ToolButton20Click() {
    const QStringList paths = SelectedPaths();
    if (!paths.isEmpty()) QApplication::clipboard()->setMimeData(FileClipboardData(paths, false));
}

void ExplorerPane::ToolButton21Click() {
    // One paste at a time: a second request is dropped while worker_ is set. The callback must not
    // run inside StartClipboardPaste, or the assignment would put back the pointer it had just
    // cleared.
    if (worker_) return;
    worker_ = StartClipboardPaste(this, language_, folder_, [this](const QStringList& failures) {
        // Cleared before the signal goes out, so PasteRunning() is already false for its
        // receivers.
        worker_ = nullptr;
        ToolButton13Click();
        emit pasteFinished(failures);
    });
}

void ExplorerPane::ToolButton13Click() {
    // The models watch their folders; a refresh re-reads the one shown.
    const QString shown = folder_;
    // The model does nothing when given the root path it already has, so the root is emptied first
    // to make ShowFolder's call count.
    listModel_->setRootPath(QString());
    if (!shown.isEmpty()) ShowFolder(shown);
}

// Asks about folder_ even when entries are selected. The box appears when the request fails and
// carries the bus error.
void ExplorerPane::Properties1Click() {
    if (folder_.isEmpty()) return;
    QString error;
    if (ShowItemProperties(folder_, &error)) return;
    ShowMessageBox(this, QMessageBox::Information, Text("2", "ERROR"),
                   "No file manager answered the request to show the properties of '" + folder_ + "'.\n" + error,
                   QMessageBox::Ok);
}
