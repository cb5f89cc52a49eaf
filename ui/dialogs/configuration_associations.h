// File associations and shell integration the freedesktop way, written only
// into the user's own XDG folders: our desktop file (its Exec is this
// program's own path) in $XDG_DATA_HOME/applications, a MIME package for
// the image extensions that have no type of their own, and the defaults in
// $XDG_CONFIG_HOME/mimeapps.list as `xdg-mime default` writes them. No
// program is started. An association is ours when our desktop file is the
// default of the extension's type; taking it away puts back the default it
// replaced, and never touches another program's association.
#pragma once

#include <QString>

// The desktop file the associations name.
inline constexpr char kDesktopFileName[] = "quarnell.desktop";
// The desktop file of the shell integration (its verbs).
inline constexpr char kShellDesktopFileName[] = "quarnell-shell.desktop";

// The MIME type an extension (".iso") is associated through: the type the
// MIME database knows for it, or ours for extensions without one.
QString AssociationMimeType(const QString& extension);

bool IsFileAssociated(const QString& extension);
// true: makes our desktop file the default of the extension's type; false:
// gives the type back to the default it had before, where the default is
// ours. False when a file could not be written.
bool SetFileAssociation(const QString& extension, bool on);

bool IsShellExtensionRegistered();
bool RegisterShellExtension(bool on);

// A program path as the first word of a desktop entry's Exec value: quoted
// by the Exec rules when it holds a reserved character (specials escaped
// inside the quotes), '%' doubled, and then escaped as any string value of
// the file is (backslash, and line breaks and tabs as \n, \t, \r).
QString DesktopExecProgram(const QString& path);
