/*
 * Builds the window's menu bar from one flat table and gives some commands their keys.
 * BuildMainMenu walks the rows once from top to bottom, and each row's depth decides which open
 * menu it joins. SetMenuKeys and the wiring of Exit then look up the finished actions by object
 * name, as FindMenu does for menus, so they work only after the walk. Exit is the one command that
 * leaves here enabled and connected; the others stay greyed until other code enables them.
 */
#include "ui/main/main_menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <vector>

namespace {

// kChecked is an item with a check mark that starts out on; the other commands are plain kItem
// rows.
enum class Kind { kItem, kSeparator, kSubmenu, kChecked };

// One row: depth 0 rows are the menus of the bar; a kSubmenu row opens a
// submenu that the following deeper rows fill.
struct MenuRow {
    // A row may be at most one level deeper than the menu opened last, and a depth 0 row must be a
    // kSubmenu, because other kinds are added to menus.back(), which needs an open menu.
    int depth;
    Kind kind;
    // Becomes the objectName, which is how code finds the entry again. It should be unique, as a
    // lookup returns a single match.
    const char* name;
    // An ampersand marks the letter that opens the entry from the keyboard; separators leave the
    // caption empty.
    const char* caption;
    // A hidden row is still built, so it can be found by name and shown later.
    bool visible = true;
};

// Row order is menu order. The sizes at depth 3 fall into DiskImage1 just above them, and Open1 at
// depth 1 then closes both DiskImage1 and New1 and lands in File1.
constexpr MenuRow kMenuRows[] = {
    {0, Kind::kSubmenu, "File1", "&File"},
    {1, Kind::kSubmenu, "New1", "New"},
    {2, Kind::kItem, "New2", "Data CD/DVD image"},
    {2, Kind::kItem, "BootableCDDVDImage1", "Bootable CD/DVD Image"},
    {2, Kind::kItem, "UDFCDDVDImage1", "UDF CD/DVD Image"},
    {2, Kind::kSeparator, "N1", ""},
    {2, Kind::kItem, "HybridItem", "Hybrid CD/DVD Image"},
    {2, Kind::kItem, "UnixLinuxCDDVDImage1", "Unix/Linux CD/DVD Image"},
    {2, Kind::kSeparator, "N2", ""},
    {2, Kind::kItem, "AudioCDImage1", "Audio CD Image"},
    {2, Kind::kItem, "VideoCDimagefilebin1", "Video CD image"},
    {2, Kind::kItem, "SuperVideoCDImage1", "Super Video CD Image"},
    {2, Kind::kItem, "DVDVideoimage1", "DVD Video image"},
    {2, Kind::kItem, "XBOXDVDimage1", "XBOX DVD image"},
    {2, Kind::kItem, "PSP1", "PSP UMD DVD image", false},
    {2, Kind::kSeparator, "N3", ""},
    {2, Kind::kSubmenu, "ContinueMultiSessionDisc1", "Continue MultiSession Disc"},
    {2, Kind::kSeparator, "N4", ""},
    {2, Kind::kSubmenu, "DiskImage1", "Disk Image"},
    {3, Kind::kItem, "N288MB1", "2.88 MB"},
    {3, Kind::kItem, "N144MB1", "1.44 MB"},
    {3, Kind::kItem, "N12MB1", "1.2 MB"},
    {3, Kind::kItem, "N760KB1", "720 KB"},
    {3, Kind::kItem, "N31", "360 KB"},
    {1, Kind::kItem, "Open1", "Open ..."},
    {1, Kind::kSubmenu, "OpenCDDVDDriver1", "Open CD/DVD Driver"},
    {1, Kind::kSeparator, "N5", ""},
    {1, Kind::kItem, "Save1", "Save"},
    {1, Kind::kItem, "SaveAs1", "Save As ..."},
    {1, Kind::kSeparator, "N6", ""},
    {1, Kind::kSubmenu, "Reopen1", "Reopen"},
    {1, Kind::kItem, "Properties1", "Properties ..."},
    {1, Kind::kSeparator, "N7", ""},
    {1, Kind::kItem, "Exit1", "Exit"},
    {0, Kind::kSubmenu, "Tools1", "&Tools"},
    {1, Kind::kItem, "MakeISOfromCDROM1", "Make ISO from CD/DVD-ROM"},
    {1, Kind::kItem, "BurnCDDVDwithISO1", "Burn CD/DVD with ISO ..."},
    {1, Kind::kSeparator, "N8", ""},
    {1, Kind::kSubmenu, "VirtualCDDVDROM1", "Virtual CD/DVD-ROM"},
    {1, Kind::kSeparator, "N9", ""},
    {1, Kind::kItem, "CompressCDDVDimage1", "Compress CD/DVD Image ..."},
    {1, Kind::kItem, "DecompressUIFImage1", "Decompress UIF Image ..."},
    {1, Kind::kSeparator, "N10", ""},
    {1, Kind::kItem, "ISOtoBIN1", "ISO to BIN ...", false},
    {1, Kind::kItem, "BINtoISO1", "BIN to ISO ...", false},
    {1, Kind::kItem, "Otherformatconvert1", "Any format to ISO ...", false},
    {1, Kind::kItem, "AnyformattoBIN1", "Any format to BIN ...", false},
    {1, Kind::kItem, "CDDVDImageConversion1", "Convert ..."},
    {1, Kind::kSeparator, "N11", ""},
    {1, Kind::kItem, "LoadBootImage1", "Load Boot Image ..."},
    {1, Kind::kItem, "SaveBootImage1", "Save Boot Image ..."},
    {1, Kind::kItem, "ClearBootImage1", "Clear Boot Image"},
    {1, Kind::kItem, "MakeMultiBootImage1", "Make Multi-Boot Image"},
    {1, Kind::kSeparator, "N12", ""},
    {1, Kind::kItem, "MP3CDMaker1", "DVD to VCD AVI DivX Converter ..."},
    {1, Kind::kSeparator, "N13", ""},
    {1, Kind::kItem, "MakeBootImageFromDisk1", "Make Boot Image From Floppy Disk ..."},
    {1, Kind::kSeparator, "N14", ""},
    {1, Kind::kItem, "MakeFloppyDiskImage1", "Make Floppy Disk Image ..."},
    {1, Kind::kItem, "WriteFloppyDiskImage1", "Write Floppy Disk Image ..."},
    {0, Kind::kSubmenu, "View1", "&View"},
    {1, Kind::kItem, "Configuration1", "Settings ..."},
    {1, Kind::kSeparator, "N15", ""},
    {1, Kind::kChecked, "Toolbar1", "Toolbar"},
    {1, Kind::kChecked, "Explorer1", "Windows Explorer"},
    {1, Kind::kItem, "LeftrightMode1", "Left-right Mode", false},
    {0, Kind::kSubmenu, "About1", "&About"},
    {1, Kind::kItem, "Help1", "Help"},
    {1, Kind::kItem, "OnlineHelp1", "Online Help"},
    {1, Kind::kSubmenu, "Tutorials1", "How to ..."},
    {1, Kind::kSeparator, "N16", ""},
    {1, Kind::kItem, "ProductSupport1", "Product Support"},
    {1, Kind::kItem, "QuarnellHomePage1", "Quarnell Home Page"},
    {1, Kind::kSeparator, "N17", ""},
    {1, Kind::kItem, "About2", "About"},
};

// The desktop's keys of the menu commands that have one; properties take the
// key file managers give them.
struct MenuKey {
    const char* item;
    QKeySequence key;
};

// Runs after the walk, since it searches for finished actions; a name without an action is passed
// over.
void SetMenuKeys(QMainWindow& window) {
    const MenuKey keys[] = {
        {"New2", DesktopKey(QKeySequence::New)},   {"Open1", DesktopKey(QKeySequence::Open)},
        {"Save1", DesktopKey(QKeySequence::Save)}, {"SaveAs1", DesktopKey(QKeySequence::SaveAs)},
        {"Exit1", DesktopKey(QKeySequence::Quit)}, {"Properties1", QKeySequence(Qt::ALT | Qt::Key_Return)},
    };
    for (const MenuKey& key : keys)
        if (auto* item = window.findChild<QAction*>(key.item)) item->setShortcut(key.key);
}

}  // namespace

void BuildMainMenu(QMainWindow& window) {
    QMenuBar* bar = window.menuBar();
    // menus[d] is the open menu at depth d (depth 0 rows open menus of the bar).
    std::vector<QMenu*> menus;
    for (const MenuRow& row : kMenuRows) {
        // Cuts the list back to the menus that enclose this row. After "360 KB" it holds File, New
        // and Disk Image; Open1 has depth 1, so only File is left. A depth that skipped a level
        // would add null menus here.
        menus.resize(static_cast<size_t>(row.depth));
        if (row.kind == Kind::kSubmenu) {
            // The parent given here owns the menu, because addMenu does not take ownership. It
            // also ties the menu to the window, so findChild on the window reaches it at any
            // depth.
            auto* menu = new QMenu(QString::fromUtf8(row.caption), row.depth == 0 ? static_cast<QWidget*>(bar)
                                                                                  : menus.back());
            menu->setObjectName(row.name);
            // A disabled item never becomes current, so its status tip never
            // shows: the tool tip is where a greyed item says why.
            menu->setToolTipsVisible(true);
            if (row.depth == 0) bar->addMenu(menu);
            else menus.back()->addMenu(menu);
            // Run-time submenus stay disabled until their commands fill them.
            menu->menuAction()->setEnabled(row.depth == 0);
            // The new menu is now the last in the list, so rows one level deeper go into it.
            menus.push_back(menu);
            continue;
        }
        auto* action = new QAction(QString::fromUtf8(row.caption), menus.back());
        // Separators are named as well, so they too can be looked up.
        action->setObjectName(row.name);
        action->setSeparator(row.kind == Kind::kSeparator);
        action->setVisible(row.visible);
        if (row.kind == Kind::kChecked) {
            action->setCheckable(true);
            // The action is new and has no connections yet, so setting the check triggers nothing
            // in the program.
            action->setChecked(true);
        }
        action->setEnabled(false);
        menus.back()->addAction(action);
    }
    SetMenuKeys(window);
    if (auto* exit = window.findChild<QAction*>("Exit1")) {
        exit->setEnabled(true);
        // Goes through the window's close, so its close event is delivered and may still refuse.
        QObject::connect(exit, &QAction::triggered, &window, &QMainWindow::close);
    }
}

// Asks Qt for the platform's own key first and uses the list below when there is none: if the
// platform has no key for Quit, the result is Ctrl+Q.
QKeySequence DesktopKey(QKeySequence::StandardKey key) {
    const QKeySequence platform(key);
    if (!platform.isEmpty()) return platform;
    switch (key) {
        case QKeySequence::New: return QKeySequence(Qt::CTRL | Qt::Key_N);
        case QKeySequence::Open: return QKeySequence(Qt::CTRL | Qt::Key_O);
        case QKeySequence::Save: return QKeySequence(Qt::CTRL | Qt::Key_S);
        case QKeySequence::SaveAs: return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
        case QKeySequence::Quit: return QKeySequence(Qt::CTRL | Qt::Key_Q);
        case QKeySequence::Find: return QKeySequence(Qt::CTRL | Qt::Key_F);
        case QKeySequence::Delete: return QKeySequence(Qt::Key_Delete);
        case QKeySequence::SelectAll: return QKeySequence(Qt::CTRL | Qt::Key_A);
        case QKeySequence::Refresh: return QKeySequence(Qt::Key_F5);
        // Still the empty sequence here, so an action given it has no shortcut.
        default: return platform;
    }
}

// Searches all levels below the window and returns null when no menu has the name. The name of a
// plain item also gives null, since only QMenu objects are considered.
QMenu* FindMenu(QMainWindow& window, const char* name) { return window.findChild<QMenu*>(name); }
