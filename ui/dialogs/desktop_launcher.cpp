#include "ui/dialogs/desktop_launcher.h"

#include <QDesktopServices>
#include <QProcess>

namespace {

DesktopLauncher* g_launcher = nullptr;

}  // namespace

bool DesktopLauncher::OpenUrl(const QUrl& url) { return url.isValid() && QDesktopServices::openUrl(url); }

bool DesktopLauncher::OpenFile(const QString& path) {
    return !path.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool DesktopLauncher::StartProgram(const QString& program, const QStringList& arguments) {
    return !program.isEmpty() && QProcess::startDetached(program, arguments);
}

QUrl WebLinkUrl(const QString& link) {
    if (link.trimmed().isEmpty()) return {};
    const QUrl url = QUrl::fromUserInput(link.trimmed());
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https" || scheme == "mailto") ? url : QUrl();
}

DesktopLauncher& CurrentDesktopLauncher() {
    static DesktopLauncher desktop;
    return g_launcher ? *g_launcher : desktop;
}

DesktopLauncher* SetDesktopLauncher(DesktopLauncher* launcher) {
    DesktopLauncher* previous = g_launcher;
    g_launcher = launcher;
    return previous;
}
