#include "ui/dialogs/desktop_launcher.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>

namespace {

// The desktop's own opener of files, which picks a program by the file's type.
constexpr char kDesktopOpener[] = "xdg-open";

DesktopLauncher* g_launcher = nullptr;

// Runs the opener on the argument and watches it, as OpenFileWatched says.
void RunOpenerWatched(const QString& argument, std::function<void()> failed) {
    // The opener lives with the application: a window that goes does not
    // end it, and it ends with the program. Its own text goes nowhere; the
    // caller says what it means.
    auto* opener = new QProcess(QCoreApplication::instance());
    opener->setProgram(kDesktopOpener);
    opener->setArguments({argument});
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        if (failed) failed();
        opener->deleteLater();
    });
    QObject::connect(opener, &QProcess::finished, opener, [opener, failed](int code, QProcess::ExitStatus status) {
        if ((status != QProcess::NormalExit || code != 0) && failed) failed();
        opener->deleteLater();
    });
    opener->start();
}

}  // namespace

bool DesktopLauncher::OpenUrl(const QUrl& url) { return url.isValid() && QDesktopServices::openUrl(url); }

bool DesktopLauncher::OpenFile(const QString& path) {
    return !path.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void DesktopLauncher::OpenFileWatched(const QString& path, std::function<void()> failed) {
    if (!path.isEmpty()) RunOpenerWatched(path, std::move(failed));
}

void DesktopLauncher::OpenUrlWatched(const QUrl& url, std::function<void()> failed) {
    if (url.isValid() && url.isLocalFile()) RunOpenerWatched(url.toString(QUrl::FullyEncoded), std::move(failed));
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
