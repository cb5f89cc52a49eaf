// The main window's menu bar, built from one table: every item a QMenu or a
// QAction whose objectName is the item's name, so translation texts and tests
// reach it by that name.
#pragma once

#include <QKeySequence>

class QMainWindow;
class QMenu;

// Builds the four menus of the main window into its menu bar. Items whose
// commands are not built yet are disabled; Exit closes the window.
void BuildMainMenu(QMainWindow& window);

// The menu or action of that name inside the window (exact name), or null.
QMenu* FindMenu(QMainWindow& window, const char* name);

// The desktop's key of a standard command; where the platform names none,
// the binding most desktops give it (Save As: Ctrl+Shift+S).
QKeySequence DesktopKey(QKeySequence::StandardKey key);
