// Marlow's desktop entry (marlow.desktop), so that the desktop knows the
// program whose window and task-bar progress it shows: the entry the tree
// ships, starting this program by its own path, in the user's own
// $XDG_DATA_HOME/applications.
#pragma once

#include <QString>

inline constexpr char kMarlowDesktopFileName[] = "marlow.desktop";

// Where the entry goes.
QString DesktopEntryPath();
// Writes the entry when it is missing or starts another program; an entry
// that starts this program is the user's and stays as it is. False when it
// could not be written or read.
bool InstallDesktopEntry();
