#include "marlow/app/desktop_entry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <string>

#include "platform/desktop_entry.h"

QString DesktopEntryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/applications/" +
           kMarlowDesktopFileName;
}

bool InstallDesktopEntry() {
    QFile shipped(QStringLiteral(":/shell/marlow.desktop"));
    if (!shipped.open(QIODevice::ReadOnly)) return false;
    const QByteArray entry = QByteArray::fromStdString(platform::DesktopEntryForProgram(
        shipped.readAll().toStdString(), "marlow", QCoreApplication::applicationFilePath().toStdString()));
    const QString path = DesktopEntryPath();
    QFile installed(path);
    if (installed.open(QIODevice::ReadOnly) && installed.readAll() == entry) return true;
    installed.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(entry);
    return file.commit();
}
