// The folder chooser and the shell-open helper of the export windows.
#pragma once

#include <QString>
#include <string>

class QWidget;

// A folder dialog over the owner, starting at `path` (or the root path when
// given); mode 2 (computers of the network) is not offered here. On OK the
// path becomes the chosen folder and the answer is true.
bool SelectFolder(QWidget* owner, const QString& title, const QString& rootPath, int mode, std::string& path);
// Opens a local folder in the desktop's file manager; nothing else is opened.
bool ShellExec(const std::string& folder);
