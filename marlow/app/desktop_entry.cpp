#include "marlow/app/desktop_entry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/desktop_entry.h"

namespace {

// Whether program, a path or a name looked up on PATH, is the running one.
bool StartsThisProgram(const std::string& program) {
    if (program.empty()) return false;
    const QString named = QString::fromStdString(program);
    const QString found = named.contains('/') ? named : QStandardPaths::findExecutable(named);
    if (found.isEmpty()) return false;
    std::error_code ec;
    return std::filesystem::equivalent(found.toStdString(), QCoreApplication::applicationFilePath().toStdString(), ec) &&
           !ec;
}

}  // namespace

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
    if (installed.exists()) {
        // An entry of the user's own that starts this program (renamed,
        // hidden from the menus) is theirs to keep; one that cannot be
        // read or judged is left alone as well.
        if (!installed.open(QIODevice::ReadOnly)) return false;
        const QByteArray text = installed.read(platform::kMaxDesktopEntryBytes + 1);
        if (text == entry || StartsThisProgram(platform::DesktopEntryProgram(text.toStdString()))) return true;
        if (text.size() > static_cast<qsizetype>(platform::kMaxDesktopEntryBytes)) return false;
    }
    installed.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(entry);
    return file.commit();
}
