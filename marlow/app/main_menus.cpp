// The main window's menus, tool bars, status bar and window keys, and the
// rules that enable and show their items.
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include "marlow/app/ex_bar.h"
#include "marlow/app/file_list_view.h"
#include "marlow/app/language.h"
#include "marlow/app/language_forms.h"
#include "marlow/app/links.h"
#include "marlow/app/main_window.h"
#include "marlow/app/preview_side.h"
#include "marlow/base/messages.h"
#include "marlow/base/settings.h"

namespace {

// Fixed widths for the panels on the right of the status bar; the first panel stretches over what
// is left.
constexpr int kStatusThumbWidth = 150;
constexpr int kStatusLogWidth = 350;
constexpr int kStatusLastWidth = 20;

}  // namespace

// Builds the menu bar and files each menu and item under its name in menus_ and actions_. Later
// methods ask for them by these strings, so a renamed item needs the same change there. It has to
// run before CreateToolBars, which borrows the mLayout menu, and before ConnectMenuRules, which
// wires many of the items made here without a command.
void TfmMain::CreateMenus() {
    // A null parent puts the menu on the menu bar; otherwise it becomes a submenu.
    auto menu = [this](QMenu* parent, const QString& name, const QString& caption) {
        QMenu* m = parent ? parent->addMenu(caption) : menuBar()->addMenu(caption);
        m->setObjectName(name);
        // A disabled item never becomes current, so its status tip never
        // shows: the tool tip is where a greyed item says why.
        m->setToolTipsVisible(true);
        menus_[name] = m;
        return m;
    };
    // Command 0 means that no command is connected: the caller wires the item itself,
    // ConnectMenuRules does it later, or the item stays without an action here.
    auto item = [this](QMenu* m, const QString& name, const QString& caption, const QKeySequence& keys = {},
                       int command = 0) {
        QAction* a = m->addAction(caption);
        a->setObjectName(name);
        if (!keys.isEmpty()) {
            a->setShortcut(keys);
            a->setShortcutContext(Qt::WindowShortcut);
        }
        if (command != 0) connect(a, &QAction::triggered, this, [this, command] { ExecuteCommand(command); });
        actions_[name] = a;
        return a;
    };
    menuBar()->setObjectName(QStringLiteral("MainMenu"));

    QMenu* drives = menu(nullptr, QStringLiteral("mDrives"), QStringLiteral("Drives"));
    item(drives, QStringLiteral("RefreshDriveList"), QStringLiteral("Refresh Drive List"), Qt::Key_F2, cmRescanDrives);
    item(drives, QStringLiteral("MountImage"), QStringLiteral("Mount Image"), QKeySequence(QStringLiteral("Ctrl+M")),
         cmMountImage);
    item(drives, QStringLiteral("UnmountImage"), QStringLiteral("Unmount Image"),
         QKeySequence(QStringLiteral("Ctrl+U")), cmUnmountImage);
    item(drives, QStringLiteral("UnmountAllImages"), QStringLiteral("Unmount All Images"),
         QKeySequence(QStringLiteral("Ctrl+Shift+U")));
    item(drives, QStringLiteral("CreateImage"), QStringLiteral("Create Image"), QKeySequence(QStringLiteral("Ctrl+C")),
         cmCreateImage);
    item(drives, QStringLiteral("MapVirtualPartition"), QStringLiteral("Map Virtual Partition"), {},
         cmMapVirtualPartition);
    item(drives, QStringLiteral("ConnectToServer"), QStringLiteral("Connect to Server"),
         QKeySequence(QStringLiteral("Ctrl+Z")));
    drives->addSeparator();
    item(drives, QStringLiteral("DriveProperties"), QStringLiteral("Properties"), {}, cmDriveProperties);
    drives->addSeparator();
    QAction* exit = item(drives, QStringLiteral("Exit"), QStringLiteral("Exit"), QKeySequence(QStringLiteral("Alt+F4")));
    // The desktop's quit key as well.
    const QKeySequence quit(QKeySequence::Quit);
    // setShortcuts replaces the whole list, so Alt+F4 is named again. Some platforms, Windows
    // among them, have no standard quit key and give an empty sequence; Ctrl+Q steps in there.
    exit->setShortcuts({QKeySequence(QStringLiteral("Alt+F4")), quit.isEmpty() ? QKeySequence(QStringLiteral("Ctrl+Q")) : quit});
    connect(exit, &QAction::triggered, this, &QWidget::close);
    Action(QStringLiteral("ConnectToServer"))->setVisible(false);

    QMenu* go = menu(nullptr, QStringLiteral("mGo"), QStringLiteral("Go"));
    // The menu stays off the bar, yet its items exist: UpdateHistoryButtons and
    // SetFolderCommandsVisible look them up by name.
    go->menuAction()->setVisible(false);
    item(go, QStringLiteral("GoDrives"), QStringLiteral("Drives"), {}, cmShowDrives);
    QMenu* favorites = menu(go, QStringLiteral("mFavorites"), QStringLiteral("Favorites"));
    for (int i = 1; i <= 4; ++i) item(favorites, QStringLiteral("Favorite%1").arg(i), QString::number(i));
    item(go, QStringLiteral("GoRoot"), QStringLiteral("Root"));
    item(go, QStringLiteral("GoLevelUp"), QStringLiteral("Level Up"), {}, cmLevelUp);
    item(go, QStringLiteral("GoBack"), QStringLiteral("Back"), {}, cmBack);
    item(go, QStringLiteral("GoForward"), QStringLiteral("Forward"), {}, cmForward);

    QMenu* view = menu(nullptr, QStringLiteral("mView"), QStringLiteral("View"));
    // These items just get a name and a check mark here. ConnectMenuRules gives them their effect,
    // and UpdateViewMenu sets the marks from the real state of the panels each time the menu
    // opens.
    for (const auto& [name, caption] : {std::pair{"ViewToolbar", "Toolbar"}, std::pair{"ViewStatusBar", "Status bar"},
                                        std::pair{"ViewAddressBar", "Address bar"}, std::pair{"ViewSideBar", "Side bar"},
                                        std::pair{"ViewFolderTree", "Folder Tree"},
                                        std::pair{"ViewRecoveryList", "Recovery List"},
                                        std::pair{"ViewPreviewPanel", "Preview Panel"},
                                        std::pair{"ViewSearch", "Search"}}) {
        item(view, QString::fromLatin1(name), QString::fromLatin1(caption))->setCheckable(true);
    }
    view->addSeparator();
    QMenu* layoutMenu = menu(view, QStringLiteral("mLayout"), QStringLiteral("View"));
    auto* styles = new QActionGroup(this);
    // The tag is the view style handed to SetViewStyle and also ends the item's name, so
    // Thumbnails is "Layout4". The rows stand in menu order, not in tag order.
    for (const auto& [tag, caption] : {std::pair{4, "Thumbnails"}, std::pair{5, "Tiles"}, std::pair{0, "Icons"},
                                       std::pair{2, "List"}, std::pair{3, "Details"}, std::pair{6, "Film Strip"},
                                       std::pair{1, "Small Icons"}}) {
        QAction* a = item(layoutMenu, QStringLiteral("Layout%1").arg(tag), QString::fromLatin1(caption));
        a->setCheckable(true);
        a->setData(tag);
        styles->addAction(a);
        // The init capture is needed because C++17 does not let a lambda capture a structured
        // binding directly.
        connect(a, &QAction::triggered, this, [this, tag = tag] { SetViewStyle(tag); });
        // The hidden styles keep their actions, so lookups by name and the check marks still cover
        // them.
        if (tag == vsFilmStrip || tag == vsSmallIcons) a->setVisible(false);
    }
    QMenu* arrange = menu(view, QStringLiteral("mArrange"), QStringLiteral("Arrange file list by"));
    // This menu and the next get no items here, so both are kept out of sight.
    arrange->menuAction()->setVisible(false);
    menu(view, QStringLiteral("mColumns"), QStringLiteral("Columns"))->menuAction()->setVisible(false);
    view->addSeparator();
    item(view, QStringLiteral("ShowDeleted"), QStringLiteral("Show deleted files"))->setCheckable(true);
    item(view, QStringLiteral("ShowExisting"), QStringLiteral("Show existing files"))->setCheckable(true);
    QAction* autoPreview = item(view, QStringLiteral("AutoPreview"), QStringLiteral("Auto Preview"));
    autoPreview->setCheckable(true);
    // Checked before the signal is connected, so autoPreview_ is not written at this point. Later
    // toggled fires for changes made in code too; UpdateViewMenu sets the mark from autoPreview_,
    // so that merely writes the same value back.
    autoPreview->setChecked(true);
    connect(autoPreview, &QAction::toggled, this, [this](bool on) { autoPreview_ = on; });
    connect(item(view, QStringLiteral("Preferences"), QStringLiteral("Preferences ...")), &QAction::triggered, this,
            [this] { ShowPreferences(); });
    // Its key is one of the window's keys (CreateKeys): a hidden item's own
    // shortcut would never fire.
    item(view, QStringLiteral("Hex"), QStringLiteral("Hex\tCtrl+H"), {}, cmHexPreview)->setVisible(false);

    QMenu* commands = menu(nullptr, QStringLiteral("mCommands"), QStringLiteral("Commands"));
    item(commands, QStringLiteral("AdvancedRecovery"), QStringLiteral("Advanced recovery"))->setVisible(false);
    // F6 is a window key: the item is hidden in drive mode.
    connect(item(commands, QStringLiteral("AddToRecoveryList"), QStringLiteral("Add files to Recovery List\tF6")),
            &QAction::triggered, this, [this] { AddSelectionToRecoveryList(false); });
    // This caption is a first one: ApplyCommandCaptions replaces it with a message text.
    item(commands, QStringLiteral("RecoverWithWizard"), QStringLiteral("Recover with Export Wizard "),
         QKeySequence(QStringLiteral("Ctrl+S")), cmRecover);
    // Never seen by the user once UpdateCommandsMenu has run, since that hides it in both modes.
    item(commands, QStringLiteral("BurnRecovered"), QStringLiteral("Burn to CD Recovered files"), {}, cmBurn);
    item(commands, QStringLiteral("SaveRecovered"), QStringLiteral("Save Recoverd files"), {}, cmRecover);
    commands->addSeparator();
    item(commands, QStringLiteral("Refresh"), QStringLiteral("Refresh"), Qt::Key_F5, cmRefreshView);
    connect(item(commands, QStringLiteral("SelectAll"), QStringLiteral("Select All"),
                 QKeySequence(QStringLiteral("Ctrl+A"))),
            &QAction::triggered, this, [this] {
                // The key also works outside file mode as long as the item is enabled and visible,
                // hence the check here.
                if (IsFileMode()) lvFiles->selectAll();
            });
    connect(item(commands, QStringLiteral("SearchCmd"), QStringLiteral("Search"), QKeySequence(QStringLiteral("Ctrl+F"))),
            &QAction::triggered, this, [this] {
                // The panel must not open or close while a search or a reserved job is running;
                // the key is ignored then.
                if (BusyCode() == kBusySearch || BusyCode() == kBusyReserved) return;
                ShowSearchPanel(!searchPanel_->isVisible());
            });
    item(commands, QStringLiteral("ShowLog"), QStringLiteral("Show Log"));
    item(commands, QStringLiteral("RaidWizard"), QStringLiteral("Raid Wizard"), QKeySequence(QStringLiteral("Ctrl+R")))
        ->setVisible(false);

    QMenu* help = menu(nullptr, QStringLiteral("mHelp"), QStringLiteral("Help"));
    QAction* topics = item(help, QStringLiteral("HelpTopics"), QStringLiteral("Help Topics"), Qt::Key_F1);
    connect(topics, &QAction::triggered, this, [] { OpenHelpPage(); });
    QAction* support = item(help, QStringLiteral("OnlineSupport"), QStringLiteral("Online support"));
    connect(support, &QAction::triggered, this, [] { OpenSupportPage(); });
    item(help, QStringLiteral("About"), QStringLiteral("About ..."));
    // Decided once, when the menus are built. An item without a target is greyed, and its tool tip
    // gives the reason; a link set later does not enable it here.
    topics->setEnabled(HelpPageUrl().isValid());
    if (!topics->isEnabled()) topics->setToolTip(MissingHelpPageHint());
    support->setEnabled(!LoadLinks().SupportPage.empty());
    if (!support->isEnabled()) support->setToolTip(QStringLiteral("No support page address is set."));
}

// Builds the main tool bar, the address bar on a row below it and the CD/DVD bar. CreateMenus has
// to come first, because the View button shows its mLayout menu.
void TfmMain::CreateToolBars() {
    toolBar_ = addToolBar(QStringLiteral("Toolbar"));
    toolBar_->setObjectName(QStringLiteral("ToolBar"));
    toolBar_->setIconSize(QSize(24, 24));
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Buttons go into the same actions_ map as the menu items, so their names must differ from
    // those. Command 0 again leaves the wiring to the caller.
    auto button = [this](const QString& name, const QString& caption, const QString& theme, int command,
                         const QString& hint = {}) {
        QAction* a = toolBar_->addAction(QIcon::fromTheme(theme), caption);
        a->setObjectName(name);
        // A button shown as its icon alone tells what it does as its tool tip.
        if (!hint.isEmpty()) a->setToolTip(hint);
        if (command != 0) connect(a, &QAction::triggered, this, [this, command] { ExecuteCommand(command); });
        actions_[name] = a;
        return a;
    };
    // Both start greyed because the history is empty; UpdateHistoryButtons enables them as places
    // are added.
    button(QStringLiteral("TBBack"), QStringLiteral("Back"), QStringLiteral("go-previous"), cmBack)->setEnabled(false);
    button(QStringLiteral("TBForward"), QString(), QStringLiteral("go-next"), cmForward, QStringLiteral("Forward"))->setEnabled(false);
    button(QStringLiteral("TBLevelUp"), QString(), QStringLiteral("go-up"), cmLevelUp, QStringLiteral("Level Up"));
    auto* panes = new QActionGroup(this);
    // At most one of Search and Folders is down, and a click on the one that is down releases it.
    // Plain exclusive mode would not let the last one go.
    panes->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    QAction* search = button(QStringLiteral("TBSearch"), QStringLiteral("Search"), QStringLiteral("edit-find"), 0);
    QAction* folders = button(QStringLiteral("TBFolders"), QStringLiteral("Folders"), QStringLiteral("folder"), 0);
    for (QAction* a : {search, folders}) {
        a->setCheckable(true);
        panes->addAction(a);
    }
    // triggered comes from the user's action and not from setChecked, so code can set the buttons
    // without calling these handlers again. For the same reason, the button that the group
    // releases sends nothing when the other is pressed.
    connect(search, &QAction::triggered, this, [this](bool on) { ShowSearchPanel(on); });
    connect(folders, &QAction::triggered, this, [this](bool on) { ShowFolderTree(on); });
    button(QStringLiteral("TBEfsManager"), QStringLiteral("Efs Manager"), QString(), 0)->setVisible(false);
    button(QStringLiteral("TBRaidRecovery"), QStringLiteral("Raid Recovery"), QString(), 0)->setVisible(false);
    button(QStringLiteral("TBRecover"), QStringLiteral("Recover"), QStringLiteral("document-save"), cmRecover);
    button(QStringLiteral("TBHelp"), QStringLiteral("Help"), QString(), 0)->setVisible(false);
    auto* checks = new QWidget(toolBar_);
    checks->setObjectName(QStringLiteral("pnChecks"));
    auto* row = new QHBoxLayout(checks);
    row->setContentsMargins(4, 0, 4, 0);
    for (const auto& [name, caption] : {std::pair{"cbExisting", "Existing files"}, std::pair{"cbDeleted", "Deleted files"}}) {
        auto* box = new QCheckBox(QString::fromLatin1(caption), checks);
        box->setObjectName(QString::fromLatin1(name));
        row->addWidget(box);
    }
    // A widget in a tool bar is shown and hidden through the action that addWidget returns, so
    // that action is what gets the name; SetFolderCommandsVisible uses it.
    actions_[QStringLiteral("TBChecks")] = toolBar_->addWidget(checks);
    auto* viewButton = new QToolButton(toolBar_);
    viewButton->setText(QStringLiteral("View"));
    // The button has no action of its own, so a click anywhere on it opens the menu.
    viewButton->setPopupMode(QToolButton::InstantPopup);
    // It is the same menu object as in the View menu, so the check marks set when it is about to
    // show are right here as well.
    viewButton->setMenu(Menu(QStringLiteral("mLayout")));
    toolBar_->addWidget(viewButton);

    addToolBarBreak();
    addressBar_ = addToolBar(QStringLiteral("Address bar"));
    addressBar_->setObjectName(QStringLiteral("AddressBar"));
    auto* label = new QLabel(QStringLiteral("Address bar:"), addressBar_);
    // TranslateWindow finds the label by this name to set its caption.
    label->setObjectName(QStringLiteral("lbAddress"));
    addressBar_->addWidget(label);
    addressBox_ = new QComboBox(addressBar_);
    addressBox_->setObjectName(QStringLiteral("cbAddress"));
    // Has to come before lineEdit() is used below: a combo box that is not editable has no line
    // edit and returns null.
    addressBox_->setEditable(true);
    addressBox_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    addressBar_->addWidget(addressBox_);
    QAction* goAction = addressBar_->addAction(QIcon::fromTheme(QStringLiteral("go-jump")), QStringLiteral("Go"));
    goAction->setObjectName(QStringLiteral("btGo"));
    actions_[QStringLiteral("btGo")] = goAction;
    // One handler for the Go button and the Enter key, so both ways lead to the same place.
    auto goToAddress = [this] { GoToAddress(); };
    connect(goAction, &QAction::triggered, this, goToAddress);
    connect(addressBox_->lineEdit(), &QLineEdit::returnPressed, this, goToAddress);

    cdOptionsBar_ = addToolBar(QStringLiteral("CD/DVD Options"));
    cdOptionsBar_->setObjectName(QStringLiteral("CDOptions"));
    cdOptionsBar_->addWidget(new QComboBox(cdOptionsBar_));
    cdOptionsBar_->addWidget(new QComboBox(cdOptionsBar_));
}

// Lays out four text panels. Panels 0, 1 and 3 sit directly on the bar, while panel 2 shares a
// fixed-width box with the progress bar and the log icon.
void TfmMain::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    for (int i = 0; i < 4; ++i) {
        statusPanels_[i] = new QLabel(bar);
        // File names are shown here. By default a label guesses the format, and a name that looks
        // like markup would be drawn as rich text.
        statusPanels_[i]->setTextFormat(Qt::PlainText);
        statusPanels_[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    }
    // The stretch of 1 gives this panel the free width. Temporary messages, such as the status
    // tips of menu items, cover it, but not the permanent panels on the right.
    bar->addWidget(statusPanels_[0], 1);
    statusPanels_[1]->setFixedWidth(kStatusThumbWidth);
    statusPanels_[1]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->addPermanentWidget(statusPanels_[1]);
    auto* logPanel = new QWidget(bar);
    logPanel->setFixedWidth(kStatusLogWidth);
    auto* row = new QHBoxLayout(logPanel);
    row->setContentsMargins(0, 0, 0, 0);
    statusProgress_ = new QProgressBar(logPanel);
    statusProgress_->setObjectName(QStringLiteral("StatusProgress"));
    statusProgress_->hide();
    statusLogIcon_ = new QLabel(logPanel);
    row->addWidget(statusProgress_);
    row->addWidget(statusLogIcon_);
    // Takes the width that the icon and the progress bar leave, so the text has more room while
    // the progress bar is hidden.
    row->addWidget(statusPanels_[2], 1);
    bar->addPermanentWidget(logPanel);
    statusPanels_[3]->setFixedWidth(kStatusLastWidth);
    bar->addPermanentWidget(statusPanels_[3]);
}

// Puts the window into the current language. The order matters: TranslateForm and TranslateMenu
// reset captions, so the texts set by hand come after them, and the address label is set after
// LoadLanguageTexts.
void TfmMain::TranslateWindow() {
    TranslateForm(this);
    // Changes a copy of the window's font and then sets it, which also passes it on to child
    // widgets without a font of their own.
    QFont f = font();
    ApplyUIFont(f);
    setFont(f);
    // Bars that are not built yet are null and are skipped, so this loop does not depend on
    // CreateToolBars having run.
    for (QWidget* owner : std::initializer_list<QWidget*>{addressBar_, menuBar(), toolBar_})
        if (owner) TranslateMenu(owner);
    LoadLanguageTexts();
    if (auto* label = findChild<QLabel*>(QStringLiteral("lbAddress")))
        label->setText(QString::fromStdString(GetMessageText(134)));
    // The menus went back to their designed captions; the command set's
    // stand until the program ends.
    ApplyCommandCaptions();
}

// Has to be called again after every translation, as TranslateWindow does, or the button and the
// menu item would keep their general captions.
void TfmMain::ApplyCommandCaptions() {
    // The recovery commands save: the listing shows existing files only.
    Action(QStringLiteral("TBRecover"))->setText(QString::fromStdString(GetMessageText(121)));
    Action(QStringLiteral("RecoverWithWizard"))->setText(QString::fromStdString(GetMessageText(122)));
}

// Fixes the choice of commands for this program: it hides the filters and other items and sets the
// listing to existing files. It looks up items and hides cdOptionsBar_, so menus and tool bars
// must be there already.
void TfmMain::ApplyCommandSet() {
    Action(QStringLiteral("ShowDeleted"))->setVisible(false);
    Action(QStringLiteral("ShowExisting"))->setVisible(false);
    // These two settings also reach the export wizard through ExportFrom, so a folder's export
    // follows the same filter as the list.
    settings_.ShowExisting = true;
    settings_.ShowDeleted = false;
    const TLinks links = LoadLinks();
    // Without a home page there is no logo bar at all, and logoBar_ is not set here.
    if (!links.HomePage.empty()) {
        logoBar_ = new QToolBar(QStringLiteral("Logo"), this);
        logoBar_->setObjectName(QStringLiteral("LogoBar"));
        logoBar_->setMovable(false);
        QAction* logo = logoBar_->addAction(QStringLiteral("Halvard\nData Recovery Software"));
        QFont bold = logoBar_->font();
        bold.setBold(true);
        logo->setFont(bold);
        connect(logo, &QAction::triggered, this, [] { OpenHomePage(); });
        addToolBar(Qt::TopToolBarArea, logoBar_);
    }
    Action(QStringLiteral("MapVirtualPartition"))->setVisible(false);
    cdOptionsBar_->hide();
    Action(QStringLiteral("AutoPreview"))->setVisible(true);
    Action(QStringLiteral("UnmountAllImages"))->setVisible(false);
    Action(QStringLiteral("UnmountAllImages"))->setEnabled(false);
    Action(QStringLiteral("Layout4"))->setVisible(true);
}

// Wires the rules that need finished windows. The tool bars and the status bar are receivers of
// connections made here, so they must exist by now; the docks, the list and the panels are used
// later, when an item is chosen or a menu opens.
void TfmMain::ConnectMenuRules() {
    connect(Menu(QStringLiteral("mDrives")), &QMenu::aboutToShow, this, [this] { UpdateDrivesMenu(); });
    connect(Menu(QStringLiteral("mView")), &QMenu::aboutToShow, this, [this] { UpdateViewMenu(); });
    connect(Menu(QStringLiteral("mCommands")), &QMenu::aboutToShow, this, [this] { UpdateCommandsMenu(); });
    connect(Menu(QStringLiteral("mLayout")), &QMenu::aboutToShow, this, [this] {
        // The tag stored in each item is compared with the list's style at every opening, so the
        // mark is right even if the style was changed elsewhere.
        for (QAction* a : Menu(QStringLiteral("mLayout"))->actions()) a->setChecked(a->data().toInt() == lvFiles->ViewStyle());
    });
    connect(Action(QStringLiteral("ViewToolbar")), &QAction::triggered, toolBar_, &QWidget::setVisible);
    connect(Action(QStringLiteral("ViewStatusBar")), &QAction::triggered, statusBar(), &QWidget::setVisible);
    connect(Action(QStringLiteral("ViewAddressBar")), &QAction::triggered, addressBar_, &QWidget::setVisible);
    connect(Action(QStringLiteral("ViewSideBar")), &QAction::triggered, this, [this](bool on) {
        // The folder tree and the search panel are closed first, so turning the side bar off does
        // not leave either of them open.
        if (!on) {
            ShowFolderTree(false);
            ShowSearchPanel(false);
        }
        ShowSideBar(on);
    });
    connect(Action(QStringLiteral("ViewFolderTree")), &QAction::triggered, this, [this](bool on) { ShowFolderTree(on); });
    connect(Action(QStringLiteral("ViewSearch")), &QAction::triggered, this, [this](bool on) { ShowSearchPanel(on); });
    connect(Action(QStringLiteral("ViewRecoveryList")), &QAction::triggered, this,
            [this](bool on) { dpExportPanel_->setVisible(on); });
    connect(Action(QStringLiteral("ViewPreviewPanel")), &QAction::triggered, this, [this](bool on) {
        previews_->Dock()->setVisible(on);
        // A panel just opened would stay empty until the next change of selection, so the current
        // record is previewed at once.
        if (on) previews_->PreviewIfPanelShown(SelectedRecord(), IsFileMode());
    });
    for (const char* name : {"ShowDeleted", "ShowExisting"}) {
        connect(Action(QString::fromLatin1(name)), &QAction::triggered, this, [this] {
            settings_.ShowDeleted = Action(QStringLiteral("ShowDeleted"))->isChecked();
            settings_.ShowExisting = Action(QStringLiteral("ShowExisting"))->isChecked();
            // With neither kind shown the list would be empty, so both are turned on: if existing
            // files alone are shown and the user unticks them, both marks come back. setChecked
            // does not send triggered, so this handler is not entered again.
            if (!settings_.ShowDeleted && !settings_.ShowExisting) {
                settings_.ShowDeleted = settings_.ShowExisting = true;
                Action(QStringLiteral("ShowDeleted"))->setChecked(true);
                Action(QStringLiteral("ShowExisting"))->setChecked(true);
            }
            commands_.Execute(cmRefreshView);
        });
    }
}

void TfmMain::UpdateDrivesMenu() {
    // Outside drive mode there is no selected storage, and the null turns off all three items
    // below.
    TStorage* selected = IsDriveMode() ? lvFiles->SelectedStorage() : nullptr;
    // An empty slot can be selected but has nothing to image or describe.
    const bool storage = selected && selected->StorageType != stEmpty;
    Action(QStringLiteral("DriveProperties"))->setEnabled(storage);
    Action(QStringLiteral("CreateImage"))->setEnabled(storage);
    // Unmounting is offered for image files alone; a physical drive leaves it greyed.
    Action(QStringLiteral("UnmountImage"))->setEnabled(selected && selected->StorageKind == ssImageFile);
}

// Reads the state of the panels just before the menu shows, because they can also be closed by
// other means, such as a dock's own close button.
void TfmMain::UpdateViewMenu() {
    // Search results are recognised by the text of the address box, which must therefore be the
    // same message 110 that is compared here.
    const bool searchShown = addressBox_->currentText() == QString::fromStdString(GetMessageText(110));
    const bool busy = BusyCode() == kBusySearch || BusyCode() == kBusyReserved;
    // The filters restart the listing through cmRefreshView, so they are off while results are
    // shown or a long job runs.
    for (const char* name : {"ShowDeleted", "ShowExisting"}) Action(QString::fromLatin1(name))->setEnabled(!searchShown && !busy);
    Action(QStringLiteral("ShowDeleted"))->setChecked(settings_.ShowDeleted);
    Action(QStringLiteral("ShowExisting"))->setChecked(settings_.ShowExisting);
    Action(QStringLiteral("ViewToolbar"))->setChecked(toolBar_->isVisible());
    Action(QStringLiteral("ViewStatusBar"))->setChecked(statusBar()->isVisible());
    Action(QStringLiteral("ViewAddressBar"))->setChecked(addressBar_->isVisible());
    Action(QStringLiteral("ViewSideBar"))->setChecked(sideBar_->isVisible());
    Action(QStringLiteral("ViewFolderTree"))->setChecked(treePanel_->isVisible());
    Action(QStringLiteral("ViewSearch"))->setChecked(searchPanel_->isVisible());
    // isHidden tells the dock's own state whatever its parents do; AddSelectionToRecoveryList
    // tests it in the same way.
    Action(QStringLiteral("ViewRecoveryList"))->setChecked(!dpExportPanel_->isHidden());
    Action(QStringLiteral("ViewPreviewPanel"))->setChecked(!previews_->Dock()->isHidden());
    Action(QStringLiteral("AutoPreview"))->setChecked(autoPreview_);
}

void TfmMain::UpdateCommandsMenu() {
    const bool file = IsFileMode();
    // The Recover button holds the answer to whether something is selected. UpdateFileSideBar sets
    // it, and the menu items copy it, so the two cannot disagree after an update.
    const bool recover = Action(QStringLiteral("TBRecover"))->isEnabled();
    for (const char* name : {"RecoverWithWizard", "AddToRecoveryList", "BurnRecovered", "SaveRecovered", "SelectAll"})
        Action(QString::fromLatin1(name))->setVisible(file);
    if (file)
        for (const char* name : {"RecoverWithWizard", "AddToRecoveryList", "SaveRecovered", "BurnRecovered"})
            Action(QString::fromLatin1(name))->setEnabled(recover);
    // Stays after the loop above, which shows this item in file mode.
    Action(QStringLiteral("BurnRecovered"))->setVisible(false);
}

// The menus refresh themselves when they open, but a shortcut works without opening one. Calling
// this at each change of selection keeps Ctrl+S and the like in step with the selection.
void TfmMain::UpdateCommandStates() {
    UpdateDrivesMenu();
    UpdateCommandsMenu();
}

// Switches between the commands for folders and those for the drive list. A hidden item's shortcut
// does not fire, so this also decides which keys work: Ctrl+A with a folder, Ctrl+U with the
// drives.
void TfmMain::SetFolderCommandsVisible(bool folder) {
    for (const char* name : {"TBLevelUp", "TBRecover", "RecoverWithWizard", "GoLevelUp", "SelectAll", "Refresh",
                             "GoRoot", "TBChecks"})
        Action(QString::fromLatin1(name))->setVisible(folder);
    // In simple mode the two filter items are left as they are, so the hiding done by
    // ApplyCommandSet lasts.
    if (!settings_.EnableSimpleMode)
        for (const char* name : {"ShowDeleted", "ShowExisting"}) Action(QString::fromLatin1(name))->setVisible(folder);
    for (const char* name : {"UnmountImage", "CreateImage", "DriveProperties"})
        Action(QString::fromLatin1(name))->setVisible(!folder);
}

// Sets up keys that cannot rest on a visible menu item. Each shortcut is a child of the window or
// the file list and is deleted with it.
void TfmMain::CreateKeys() {
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(esc, &QShortcut::activated, this, [this] {
        // Esc does nothing when the window is idle; with a job running it asks for a stop and
        // returns without waiting here.
        if (BusyCode() != 0) RequestStop();
    });
    // Keys whose items are hidden (always, or in one display mode) or live in
    // a popup that exists only while it is open.
    for (const auto& [keys, command] : {std::pair{QKeySequence(QStringLiteral("Ctrl+P")), cmPreviewWindow},
                                        std::pair{QKeySequence(QStringLiteral("Ctrl+H")), cmHexPreview}}) {
        auto* key = new QShortcut(keys, this);
        connect(key, &QShortcut::activated, this, [this, command = command] { ExecuteCommand(command); });
    }
    // The menu item shows F6 merely as caption text after a tab. Giving it a real shortcut as well
    // would make the key ambiguous, and Qt would then run neither.
    auto* f6 = new QShortcut(QKeySequence(Qt::Key_F6), this);
    connect(f6, &QShortcut::activated, this, [this] { AddSelectionToRecoveryList(false); });
    auto* altEnter = new QShortcut(QKeySequence(QStringLiteral("Alt+Return")), lvFiles);
    // The key counts only while the file list itself has the focus, so Alt+Enter in the address
    // box or another panel is left alone.
    altEnter->setContext(Qt::WidgetShortcut);
    connect(altEnter, &QShortcut::activated, this,
            [this] { ExecuteCommand(IsFileMode() ? cmFileProperties : cmDriveProperties); });
}
