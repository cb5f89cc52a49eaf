/*
 * Wraps the desktop's folder dialog and file manager for callers that hold paths as std::string.
 */
#include "marlow/app/export_shell.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

bool SelectFolder(QWidget* owner, const QString& title, const QString& rootPath, int mode, std::string& path) {
    if (mode == 2) return false;
    const QString start = path.empty() ? rootPath : QString::fromStdString(path);
    const QString chosen = QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
    // A cancelled dialog gives an empty string; path then keeps the caller's value, so it can go
    // straight back into a text box.
    if (chosen.isEmpty()) return false;
    path = chosen.toStdString();
    return true;
}

bool ShellExec(const std::string& folder) {
    const QFileInfo info(QString::fromStdString(folder));
    if (!info.isDir()) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}
