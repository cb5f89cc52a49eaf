/*
 * Lets the user pick a folder, a name, a format, a password and a compression level for an image
 * to be saved. Navigation from the tree, the list, the path box, the quick links and the buttons
 * meets in SetFolder, which keeps the views and the Back history in step. The Save button runs
 * SaveBtnClick, which either navigates, reports an error, or passes the path to Accept; the dialog
 * closes as accepted only when Accept agrees. A paste runs on a worker thread that the dialog
 * waits for before it is destroyed.
 */
#include "ui/main/save_as_form.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>
#include <string.h>

#include "document/settings.h"
#include "ui/dialogs/image_process_form.h"
#include "ui/dialogs/message_box.h"
#include "ui/language/multi_language.h"
#include "ui/language/text_format.h"
#include "ui/main/explorer_verbs.h"
#include "ui/main/paste_plan.h"
#include "ui/main/shell_views.h"

namespace {

constexpr int kMaxUifPasswordChars = 31;
constexpr int kBestCompression = 9;
constexpr int kBestSpeed = 1;
constexpr int kDefaultCompression = -1;

// The folder of the last accepted Save As of this run; empty until one was.
QString& LastSaveAsFolder() {
    // A static, so that the next dialog object made in this run finds the folder again.
    static QString folder;
    return folder;
}

// Characters a host name may hold but the image and its tools do not take.
bool IsInvalidNameChar(QChar c) { return c == ':' || c == '<' || c == '>' || c == '|' || c == '\\' || c == '/'; }

}  // namespace

// The list renames nothing but the folders New Folder made in this dialog:
// a new folder's name is typed in place and the folder renamed on disk when
// the edit ends (also when the next new folder ends it).
class SaveAsListModel : public QFileSystemModel {
public:
    using QFileSystemModel::QFileSystemModel;

    // The path must be spelled as filePath() gives it, because flags() looks it up by exact text.
    void AddNamedFolder(const QString& path) { named_.insert(path); }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags flags = QFileSystemModel::flags(index);
        // Only the name column of a registered folder becomes editable; setData asks the same
        // flags again before it touches the disk.
        if (index.column() == 0 && named_.contains(filePath(index))) flags |= Qt::ItemIsEditable;
        return flags;
    }

    // The folder is renamed here, never over an existing entry; the model
    // sees the new name through its watch of the folder.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        // A false return tells the view that the edit was refused, and the folder keeps its name.
        if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
        const QString before = filePath(index);
        const QString name = value.toString();
        // Leaving the editor with the name unchanged is a success and needs no rename; the test
        // below would otherwise find the folder itself and refuse.
        if (name == fileName(index)) return true;
        // A slash would turn the rename into a move to another folder, and the two dot names stand
        // for existing folders.
        if (name.isEmpty() || name == "." || name == ".." || name.contains('/')) return false;
        const QString after = QFileInfo(before).path() + "/" + name;
        if (QFileInfo::exists(after) || !QDir().rename(before, after)) return false;
        // The set follows the rename, so the folder can be renamed again, and a later entry that
        // takes the old path is not editable by accident.
        named_.remove(before);
        named_.insert(after);
        return true;
    }

private:
    // Current full paths of the folders that may be renamed.
    QSet<QString> named_;
};

// Build has to run first, since everything after it uses the widgets and models it makes. The home
// folder is shown before the remembered one, so there is a folder to show if the remembered one is
// gone, and Back leads from it to home.
TCorvinSaveAsForm::TCorvinSaveAsForm(QWidget* owner, const CorvinMultiLanguage& language, bool uifAvailable)
    : QDialog(owner), language_(language) {
    setObjectName("CorvinSaveAsForm");
    setWindowTitle("Save As ...");
    setSizeGripEnabled(true);
    Build();
    // The format constants serve as rows of the combo box, so they must match the order in which
    // Build adds the two entries.
    if (!uifAvailable)
        if (auto* items = qobject_cast<QStandardItemModel*>(SAFormatComboBox->model())) items->item(kUifFormat)->setEnabled(false);
    language_.TranslateForm(this);
    SetFolder(QDir::homePath(), true);
    if (!LastSaveAsFolder().isEmpty() && QFileInfo(LastSaveAsFolder()).isDir()) SetFolder(LastSaveAsFolder(), true);
    // "Set UIF as default CD/DVD format." of the settings picks UIF first
    // (when it can be written).
    SAFormatComboBox->setCurrentIndex(uifAvailable && CurrentSettings().uifDefault ? kUifFormat : kIsoFormat);
    // The combo box sends no change signal when the chosen index is already the current one, so
    // the handler is called by hand to set the first state of the controls and the name filter.
    SAFormatComboBoxChange();
}

TCorvinSaveAsForm::~TCorvinSaveAsForm() {
    // The worker is a child of this dialog, and destroying a QThread that still runs aborts the
    // program. Closing during a long paste therefore blocks here until the paste ends.
    if (paster_) paster_->wait();
    for (QLineEdit* edit : {PwdEdit, CPwdEdit}) edit->clear();
}

// Builds one of two equal menus, for the list's popup and for the toolbar button. The position of
// a caption is the number handed to SetViewStyle, so the captions must stay in the order of the
// list's styles.
QMenu* TCorvinSaveAsForm::BuildStyleMenu(QWidget* parent) {
    auto* menu = new QMenu("View", parent);
    const char* styles[] = {"Large Icons", "Small Icons", "List", "Details"};
    for (int i = 0; i < 4; ++i) {
        QAction* item = menu->addAction(styles[i]);
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, [this, i] { SAShellList->SetViewStyle(i); });
    }
    // Each popup, when it opens, checks the style in force.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        // The marks are set anew at each opening because both menus change the same list, and a
        // click toggles only the mark of the menu it was made in.
        for (int i = 0; i < menu->actions().size(); ++i) menu->actions()[i]->setChecked(i == SAShellList->ViewStyle());
    });
    return menu;
}

// Needs SAShellList to exist, so Build calls it after the views are made.
void TCorvinSaveAsForm::BuildListMenu() {
    ExpPopupMenu = new QMenu(this);
    ExpPopupMenu->setObjectName("ExpPopupMenu");
    QMenu* view = BuildStyleMenu(ExpPopupMenu);
    view->setObjectName("ExpViewMenu");
    ExpPopupMenu->addMenu(view);
    QMenu* arrange = ExpPopupMenu->addMenu("Arrange Icons");
    arrange->setObjectName("ArrangeIcons1");
    const char* sorts[][2] = {{"ByName1", "By Name"}, {"ByType1", "By Type"}, {"BySize1", "By Size"}, {"ByDate1", "By Date"}};
    // The list's columns: name, size, type, date.
    const int columns[] = {0, 2, 1, 3};
    // The two arrays run in parallel: entry 1, "By Type", sorts by column 2, since the model puts
    // size before type.
    for (int i = 0; i < 4; ++i) {
        QAction* item = arrange->addAction(sorts[i][1]);
        item->setObjectName(sorts[i][0]);
        connect(item, &QAction::triggered, this, [this, column = columns[i]] {
            listModel_->sort(column, Qt::AscendingOrder);
        });
    }
    ExpPopupMenu->addSeparator();
    QAction* refresh = ExpPopupMenu->addAction("Refresh");
    refresh->setObjectName("Refresh1");
    connect(refresh, &QAction::triggered, this, &TCorvinSaveAsForm::RefreshList);
    QAction* paste = ExpPopupMenu->addAction("Paste");
    paste->setObjectName("Paste1");
    connect(paste, &QAction::triggered, this, &TCorvinSaveAsForm::PasteIntoFolder);
    QMenu* create = ExpPopupMenu->addMenu("New");
    create->setObjectName("New1");
    QAction* folder = create->addAction("New Folder");
    folder->setObjectName("NewFolder1");
    connect(folder, &QAction::triggered, this, &TCorvinSaveAsForm::ToolButton3Click);
    QAction* properties = ExpPopupMenu->addAction("Properties");
    properties->setObjectName("Properties1");
    connect(properties, &QAction::triggered, this, &TCorvinSaveAsForm::FolderProperties);
    connect(ExpPopupMenu, &QMenu::aboutToShow, this, [this, paste] {
        bool cut = false;
        // Decided at each opening, as the clipboard may have changed since. The cut flag is
        // required by the call but plays no part here.
        paste->setEnabled(!paster_ && !ClipboardFiles(QApplication::clipboard()->mimeData(), &cut).isEmpty());
    });
    // With this policy the list sends a signal with the position in its own coordinates, which
    // must be mapped to the screen for the popup.
    SAShellList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(SAShellList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ExpPopupMenu->popup(SAShellList->mapToGlobal(at)); });
}

void TCorvinSaveAsForm::RefreshList() {
    // The models watch their folders; a refresh reads the shown one anew.
    const QString shown = folder_;
    // Setting the root path that is already set does nothing in QFileSystemModel, so it is emptied
    // first to make the next call take effect.
    listModel_->setRootPath(QString());
    if (!shown.isEmpty()) ShowFolder(shown);
}

void TCorvinSaveAsForm::PasteIntoFolder() {
    // A set pointer means that a paste is still running; one runs at a time.
    if (paster_) return;
    // Null comes back when there was nothing to paste or the user cancelled, which leaves the next
    // paste free to start. The callback arrives through this thread's event loop, so it cannot run
    // before the assignment.
    paster_ = StartClipboardPaste(this, &language_, folder_, [this](const QStringList& failures) {
        // The worker is already due for deletion here, so the pointer is dropped first; the
        // destructor would otherwise wait on a dead object.
        paster_ = nullptr;
        RefreshList();
        if (!failures.isEmpty())
            ShowMessageBox(this, QMessageBox::Warning, Text("2", "ERROR"), failures.join('\n'), QMessageBox::Ok);
    });
}

void TCorvinSaveAsForm::FolderProperties() {
    QString error;
    // The box below appears only when the request reports failure.
    if (folder_.isEmpty() || ShowItemProperties(folder_, &error)) return;
    ShowMessageBox(this, QMessageBox::Information, Text("2", "ERROR"),
                   "No file manager answered the request to show the properties of '" + folder_ + "'.\n" + error,
                   QMessageBox::Ok);
}

QString TCorvinSaveAsForm::Text(const char* id, const char* english) const {
    return QString::fromStdString(language_.GetString(id, english));
}

// Makes the widgets and models, lays them out, and connects the signals last, so that setting
// initial values does not run handlers that expect a finished dialog.
void TCorvinSaveAsForm::Build() {
    auto* bar = new QToolBar(this);
    bar->setObjectName("SAToolBar");
    SAShellCombo = new QComboBox(bar);
    SAShellCombo->setObjectName("SAShellCombo");
    SAShellCombo->setMinimumWidth(240);
    bar->addWidget(SAShellCombo);
    // The button comes in as a reference to the member pointer, so each call both makes the button
    // and fills the member.
    auto tool = [&](QToolButton*& button, const char* name, const char* hint, QStyle::StandardPixmap icon) {
        button = new QToolButton(bar);
        button->setObjectName(name);
        button->setToolTip(hint);
        button->setIcon(style()->standardIcon(icon));
        bar->addWidget(button);
    };
    tool(ToolButton1, "ToolButton1", "Back", QStyle::SP_ArrowBack);
    tool(ToolButton2, "ToolButton2", "UpBtn", QStyle::SP_FileDialogToParent);
    tool(ToolButton3, "ToolButton3", "NewFolderBtn", QStyle::SP_FileDialogNewFolder);
    tool(FolderViewBtn, "FolderViewBtn", "Folders", QStyle::SP_DirIcon);
    FolderViewBtn->setCheckable(true);
    tool(ToolButton4, "ToolButton4", "View", QStyle::SP_FileDialogDetailedView);
    QMenu* views = BuildStyleMenu(ToolButton4);
    views->setObjectName("ExplorePopupMenu");
    ToolButton4->setMenu(views);
    ToolButton4->setPopupMode(QToolButton::InstantPopup);

    treeModel_ = new QFileSystemModel(this);
    // The tree shows folders alone.
    treeModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    treeModel_->setRootPath("/");
    listModel_ = new SaveAsListModel(this);
    // AllDirs exempts folders from the name filter; without it "*.iso" would hide the folders
    // needed for navigating.
    listModel_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs);
    // Files of the other format are hidden instead of shown greyed out.
    listModel_->setNameFilterDisables(false);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    SAShellTree = new TPTQuarnellShellTree(splitter);
    SAShellTree->setObjectName("SAShellTree");
    SAShellTree->setModel(treeModel_);
    // Column 0 holds the name; size, type and date are left out of the tree.
    for (int column = 1; column < treeModel_->columnCount(); ++column) SAShellTree->hideColumn(column);
    SAShellTree->hide();
    SAShellList = new TPTQuarnellShellList(splitter);
    SAShellList->setObjectName("SAShellList");
    SAShellList->SetModel(listModel_);
    SAShellList->SetViewStyle(TPTQuarnellShellList::kList);
    splitter->addWidget(SAShellTree);
    splitter->addWidget(SAShellList);
    // Index 1 is the list, which takes the extra width when the dialog grows.
    splitter->setStretchFactor(1, 1);

    SAEdit = new QLineEdit(this);
    SAEdit->setObjectName("SAEdit");
    SAFormatComboBox = new QComboBox(this);
    SAFormatComboBox->setObjectName("SAFormatComboBox");
    SAFormatComboBox->addItems({"Standard ISO Image (*.ISO)", "Universal Image Format (*.UIF)"});
    PwdCheckBox = new QCheckBox("Enable Password Protection", this);
    PwdCheckBox->setObjectName("PwdCheckBox");
    PwdEdit = new QLineEdit(this);
    PwdEdit->setObjectName("PwdEdit");
    CPwdEdit = new QLineEdit(this);
    CPwdEdit->setObjectName("CPwdEdit");
    for (QLineEdit* edit : {PwdEdit, CPwdEdit}) {
        edit->setMaxLength(kMaxUifPasswordChars);
        edit->setEchoMode(QLineEdit::Password);
    }
    SAGroupBox = new QGroupBox("Compression:", this);
    SAGroupBox->setObjectName("SAGroupBox");
    DefaultRadioButton = new QRadioButton("Default", SAGroupBox);
    DefaultRadioButton->setObjectName("DefaultRadioButton");
    DefaultRadioButton->setChecked(true);
    BCRadioButton = new QRadioButton("Best Compression", SAGroupBox);
    BCRadioButton->setObjectName("BCRadioButton");
    BSRadioButton = new QRadioButton("Best Speed", SAGroupBox);
    BSRadioButton->setObjectName("BSRadioButton");
    auto* radios = new QVBoxLayout(SAGroupBox);
    for (QRadioButton* radio : {DefaultRadioButton, BCRadioButton, BSRadioButton}) radios->addWidget(radio);
    SaveBtn = new QPushButton("Save", this);
    SaveBtn->setObjectName("SaveBtn");
    // The name field starts empty; the textChanged connection below enables the button as soon as
    // there is text.
    SaveBtn->setEnabled(false);
    SaveBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");

    auto* fields = new QGridLayout;
    // Adds a caption and its field as one grid row. The buddy link lets a shortcut in the caption
    // move the focus to the field.
    auto label = [&](const char* text, const char* name, QWidget* buddy, int row) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        l->setBuddy(buddy);
        fields->addWidget(l, row, 0);
        fields->addWidget(buddy, row, 1);
    };
    label("File Name: ", "SALabel1", SAEdit, 0);
    label("Format: ", "SALabel2", SAFormatComboBox, 1);
    fields->addWidget(PwdCheckBox, 2, 1);
    // PwdCheckBoxClick finds this label and the next by object name, so the names must agree with
    // the ones listed there.
    label("Password(Max 31):", "PwdLabel", PwdEdit, 3);
    label("Confirm Password: ", "CPwdLabel", CPwdEdit, 4);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(SaveBtn);
    buttons->addWidget(CancelBtn);
    buttons->addStretch();
    auto* lower = new QHBoxLayout;
    lower->addLayout(fields, 1);
    lower->addWidget(SAGroupBox);
    lower->addLayout(buttons);
    auto* right = new QVBoxLayout;
    right->addWidget(bar);
    right->addWidget(splitter, 1);
    right->addLayout(lower);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(BuildQuickLinks());
    layout->addLayout(right, 1);
    resize(720, 480);

    connect(ToolButton1, &QToolButton::clicked, this, &TCorvinSaveAsForm::ToolButton1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &TCorvinSaveAsForm::ToolButton2Click);
    connect(ToolButton3, &QToolButton::clicked, this, &TCorvinSaveAsForm::ToolButton3Click);
    connect(FolderViewBtn, &QToolButton::clicked, this, &TCorvinSaveAsForm::FolderViewBtnClick);
    // This also covers names set by a click in the list, not only typed ones.
    connect(SAEdit, &QLineEdit::textChanged, this, [this] { SaveBtn->setEnabled(!SAEdit->text().isEmpty()); });
    connect(SAFormatComboBox, &QComboBox::currentIndexChanged, this, &TCorvinSaveAsForm::SAFormatComboBoxChange);
    connect(PwdCheckBox, &QCheckBox::toggled, this, &TCorvinSaveAsForm::PwdCheckBoxClick);
    connect(SaveBtn, &QPushButton::clicked, this, &TCorvinSaveAsForm::SaveBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(SAShellTree, &QTreeView::clicked, this,
            [this](const QModelIndex& index) { SetFolder(treeModel_->filePath(index), true); });
    connect(SAShellList, &TPTQuarnellShellList::activated, this, &TCorvinSaveAsForm::SAShellListDblClickOpen);
    BuildListMenu();
    // A view has a selection model only once it has a model, so this must follow SetModel.
    connect(SAShellList->CurrentView()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TCorvinSaveAsForm::SAShellListSelectItem);
    // The activated signal comes from the user's choice alone, so SetFolder can refill the box
    // without calling itself again.
    connect(SAShellCombo, &QComboBox::activated, this, [this](int index) {
        const QString folder = SAShellCombo->itemData(index).toString();
        if (!folder.isEmpty() && folder != folder_) SetFolder(folder, true);
    });
}

QWidget* TCorvinSaveAsForm::BuildQuickLinks() {
    auto* column = new QWidget(this);
    column->setObjectName("QuickLinks");
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    // The recent-documents and network folders have no place here.
    struct Link {
        // Each row pairs a button with the member function its click runs, so a new link needs
        // only a new row.
        const char* name;
        const char* caption;
        QStyle::StandardPixmap icon;
        void (TCorvinSaveAsForm::*click)();
    };
    const Link links[] = {{"DesktopBtn", "Desktop", QStyle::SP_DesktopIcon, &TCorvinSaveAsForm::DesktopClick},
                          {"MyDocumentsBtn", "My Documents", QStyle::SP_DirHomeIcon, &TCorvinSaveAsForm::MyDocumentsClick},
                          {"MyComputerBtn", "My Computer", QStyle::SP_ComputerIcon, &TCorvinSaveAsForm::MyComputerClick}};
    for (const Link& link : links) {
        auto* button = new QToolButton(column);
        button->setObjectName(link.name);
        button->setText(link.caption);
        button->setIcon(style()->standardIcon(link.icon));
        button->setIconSize(QSize(32, 32));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setMinimumWidth(88);
        connect(button, &QToolButton::clicked, this, link.click);
        layout->addWidget(button);
    }
    layout->addStretch();
    return column;
}

// Any index other than the UIF row, including -1 for no selection, counts as ISO.
int TCorvinSaveAsForm::Format() const { return SAFormatComboBox->currentIndex() == kUifFormat ? kUifFormat : kIsoFormat; }

// The check box keeps its tick when the format changes to ISO, so the tick alone does not mean
// that a password is wanted.
bool TCorvinSaveAsForm::UsePassword() const { return Format() == kUifFormat && PwdCheckBox->isChecked(); }

// Hands the password out once, as UTF-8: both fields are emptied, so a second call returns an
// empty string.
std::string TCorvinSaveAsForm::TakePassword() {
    QByteArray bytes = PwdEdit->text().toUtf8();
    std::string text(bytes.constData(), static_cast<size_t>(bytes.size()));
    // An ordinary memset of a buffer about to be freed may be optimised away; explicit_bzero is
    // not.
    explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    PwdEdit->clear();
    CPwdEdit->clear();
    return text;
}

// The three radio buttons share a group box and exclude one another, so the fall-through is the
// default choice.
int TCorvinSaveAsForm::CompressionLevel() const {
    if (BCRadioButton->isChecked()) return kBestCompression;
    if (BSRadioButton->isChecked()) return kBestSpeed;
    return kDefaultCompression;
}

void TCorvinSaveAsForm::ShowFolder(const QString& folder) { SetFolder(folder, true); }

// The folder must be absolute, since the loop that fills the path box ends only at "/". With
// record false the history is left alone, as Back needs.
void TCorvinSaveAsForm::SetFolder(const QString& folder, bool record) {
    const QString clean = QDir::cleanPath(folder);
    // A path that is no folder changes nothing, so callers may pass an empty or vanished location.
    if (!QFileInfo(clean).isDir()) return;
    folder_ = clean;
    // setRootPath makes the model load and watch the folder and returns the index that the list
    // needs as its root.
    SAShellList->SetRootIndex(listModel_->setRootPath(folder_));
    const QModelIndex node = treeModel_->index(folder_);
    if (node.isValid()) {
        SAShellTree->setCurrentIndex(node);
        SAShellTree->scrollTo(node);
    }
    SAShellCombo->clear();
    // Fills the box from the shown folder upwards: /srv/images gives /srv/images, /srv and /. The
    // first entry, the folder itself, is the one displayed.
    for (QString at = folder_;;) {
        SAShellCombo->addItem(style()->standardIcon(QStyle::SP_DirIcon), at, at);
        if (at == "/") break;
        at = QFileInfo(at).path();
    }
    if (record) history_ << folder_;
}

void TCorvinSaveAsForm::ToolButton1Click() {
    // The last entry is the folder on show, so going back takes at least two.
    if (history_.size() < 2) return;
    // With /, /srv and /srv/images recorded, this drops /srv/images and shows /srv, which stays as
    // the last entry and is not recorded twice.
    history_.removeLast();
    SetFolder(history_.last(), false);
}

void TCorvinSaveAsForm::ToolButton2Click() {
    // The root has no parent to go to.
    if (folder_ != "/") SetFolder(QFileInfo(folder_).path(), true);
}

void TCorvinSaveAsForm::ToolButton3Click() {
    const QString base = "New Folder";
    QString name = base;
    // A name the model still lists (a folder just renamed away, before its
    // watch saw it go) is taken too: the model would lose track of its entry.
    const auto taken = [this](const QString& path) { return QFileInfo::exists(path) || listModel_->index(path).isValid(); };
    // Tries "New Folder", then "New Folder (2)", "New Folder (3)" and so on until a name is free.
    for (int n = 2; taken(folder_ + "/" + name); ++n) name = QString("%1 (%2)").arg(base).arg(n);
    const QModelIndex made = listModel_->mkdir(listModel_->index(folder_), name);
    // A folder that could not be made, for example in a read-only place, ends the action without a
    // message.
    if (!made.isValid()) return;
    // This must come before edit(): the view opens an editor only on an item whose flags say it is
    // editable.
    listModel_->AddNamedFolder(listModel_->filePath(made));
    QAbstractItemView* view = SAShellList->CurrentView();
    view->setCurrentIndex(made);
    view->edit(made);
}

void TCorvinSaveAsForm::FolderViewBtnClick() { SAShellTree->setVisible(FolderViewBtn->isChecked()); }

// Password and compression belong to UIF alone, so their controls follow the format, and the list
// shows only files of that format.
void TCorvinSaveAsForm::SAFormatComboBoxChange() {
    const bool uif = Format() == kUifFormat;
    for (QWidget* control : std::initializer_list<QWidget*>{PwdCheckBox, SAGroupBox}) control->setEnabled(uif);
    listModel_->setNameFilters({uif ? "*.uif" : "*.iso"});
    // The password fields depend on the format as well as on the check box, so they are updated
    // here too.
    PwdCheckBoxClick();
}

void TCorvinSaveAsForm::PwdCheckBoxClick() {
    // The fields keep their text while disabled; UsePassword decides whether it counts.
    const bool on = Format() == kUifFormat && PwdCheckBox->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{PwdEdit, CPwdEdit}) control->setEnabled(on);
    for (const char* name : {"PwdLabel", "CPwdLabel"})
        if (auto* label = findChild<QLabel*>(name)) label->setEnabled(on);
}

void TCorvinSaveAsForm::SAShellListSelectItem() {
    const QModelIndexList rows = SAShellList->SelectedRows();
    // Selecting a folder leaves the typed name alone, so the user can browse without losing it.
    if (rows.isEmpty() || listModel_->isDir(rows.first())) return;
    SAEdit->setText(listModel_->fileName(rows.first()));
}

void TCorvinSaveAsForm::SAShellListDblClickOpen(const QModelIndex& index) {
    if (listModel_->isDir(index)) {
        SetFolder(listModel_->filePath(index), true);
        return;
    }
    SAEdit->setText(listModel_->fileName(index));
    // Setting the text has enabled the button through textChanged, so the click goes through the
    // same checks as a typed name.
    SaveBtn->click();
}

// If the location does not exist, SetFolder ignores it and the shown folder stays.
void TCorvinSaveAsForm::DesktopClick() { SetFolder(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), true); }
void TCorvinSaveAsForm::MyDocumentsClick() {
    SetFolder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), true);
}
void TCorvinSaveAsForm::MyComputerClick() { SetFolder("/", true); }

void TCorvinSaveAsForm::ShowError(const char* id, const char* english) {
    ShowMessageBox(this, QMessageBox::Critical, Text("2", "ERROR"), Text(id, english), QMessageBox::Ok);
}

// The steps run from path to name: length, parent folder, forbidden characters, then the inputs
// that only navigate, and last the acceptance. On each early return the dialog stays open with the
// text as typed.
void TCorvinSaveAsForm::SaveBtnClick() {
    const QString typed = SAEdit->text();
    if (typed.isEmpty()) return;
    // A typed absolute path overrides the shown folder. The slash test keeps the root from giving
    // "//disc.iso".
    const QString full = typed.startsWith('/') ? typed : (folder_.endsWith('/') ? folder_ : folder_ + "/") + typed;
    // A path the host cannot name is refused whole, never cut.
    if (full.toUtf8().size() >= PATH_MAX) {
        ShowError("214", "The Filename is invalid!");
        return;
    }
    // A slash is certain to be found, as the path is absolute. "/srv/images/disc" is cut at 11
    // into "/srv/images" and "disc".
    const qsizetype cut = full.lastIndexOf('/');
    QString folderPart = full.left(cut);
    // For "/disc.iso" the cut is at 0 and the left part is empty, which means the root.
    if (folderPart.isEmpty()) folderPart = "/";
    const QString name = full.mid(cut + 1);
    if (!QFileInfo(folderPart).isDir()) {
        ShowError("214", "The Filename is invalid!");
        return;
    }
    bool invalid = false, wildcard = false, hasExtension = false;
    for (QChar c : name) {
        invalid = invalid || IsInvalidNameChar(c);
        // Wildcards are kept apart from the invalid characters because they lead to a folder
        // instead of an error.
        wildcard = wildcard || c == '*' || c == '?';
        hasExtension = hasExtension || c == '.';
    }
    if (invalid) {
        ShowError("214", "The Filename is invalid!");
        return;
    }
    if (wildcard) {
        SetFolder(folderPart, true);
        return;
    }
    // Typing a folder's path, with or without a trailing slash, opens it in the list instead of
    // saving.
    if (QFileInfo(full).isDir()) {
        SetFolder(full, true);
        return;
    }
    if (Accept(folderPart, full, hasExtension)) accept();
}

// Completes the path and makes the last checks. The password is compared before the overwrite
// question, so the user is not asked about a save that would then be refused.
bool TCorvinSaveAsForm::Accept(const QString& folderPart, const QString& fullPath, bool hasExtension) {
    LastSaveAsFolder() = folderPart;
    resultPath_ = fullPath;
    // With ISO chosen, "disc" becomes "disc.iso"; a name that holds a dot anywhere is left as
    // typed.
    if (!hasExtension) resultPath_ += Format() == kUifFormat ? ".uif" : ".iso";
    if (UsePassword() && PwdEdit->text() != CPwdEdit->text()) {
        ShowError("215", "Can not match \"Password\" and \"Confirm Password\"");
        return false;
    }
    // The save that follows replaces the file without asking.
    return ConfirmOverwrite(this, language_, resultPath_);
}
