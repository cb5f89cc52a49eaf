#include "ui/main/node_opening.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>

#include <set>

#include "document/settings.h"
#include "ui/dialogs/desktop_launcher.h"
#include "ui/dialogs/message_box.h"

bool RunsCode(const QString& path) {
    static const std::set<QString> kExtensions = {"exe", "com", "bat", "cmd", "scr", "pif", "msi", "sh",   "bash",
                                                  "csh", "ksh", "zsh", "py",  "pl",  "rb",  "js",  "vbs", "jar",
                                                  "desktop", "run", "bin", "appimage", "ps1", "lnk", "url"};
    if (kExtensions.count(QFileInfo(path).suffix().toLower())) return true;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    for (const char* running : {"application/x-executable", "application/x-sharedlib", "application/x-shellscript",
                                "application/x-desktop", "application/x-ms-dos-executable", "application/x-msdownload",
                                "text/x-script", "application/x-pie-executable"})
        if (type.inherits(running)) return true;
    return false;
}

std::string SealViewedFile(const std::string& workFolder, const std::string& name) {
    const int folder = ::open(workFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return {};
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(folder);
    if (fd < 0) return {};
    struct stat st{};
    // The mode is set on the file itself, so a link could never pass it on.
    const bool sealed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    ::close(fd);
    return sealed ? workFolder + "/" + name : std::string();
}

void ShowLinkEntry(QWidget* owner, const std::string& nodeName, const std::string& linkText) {
    ShowMessageBox(owner, QMessageBox::Information, QString("Quarnell"),
                   QString("\"%1\" is a symbolic link to \"%2\", which is no file inside the image. Nothing was "
                           "opened.")
                       .arg(QString::fromStdString(nodeName), QString::fromStdString(linkText)),
                   QMessageBox::Ok);
}

namespace {

// Whether the path names a regular file itself, not through a link.
bool IsPlainFile(const QString& path) {
    struct stat st{};
    return ::lstat(path.toStdString().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file that would run as a program opens only after the user says so.
bool MayOpen(QWidget* owner, const QString& file, const std::string& nodeName) {
    if (!RunsCode(file)) return true;
    const QString question = QString("\"%1\" is a program or script: opening it runs it. Open it anyway?")
                                 .arg(QString::fromStdString(nodeName));
    QMessageBox box(QMessageBox::Warning, QString("Quarnell"), question, QMessageBox::Yes | QMessageBox::No, owner);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace

void OpenExtractedFile(QWidget* owner, const QString& errorCaption, const QString& file, const std::string& nodeName,
                       bool withViewer) {
    if (!IsPlainFile(file)) return;
    const QString opener = QString::fromStdString(QuarnellSettings{}.defaultViewer);
    const std::string chosen = withViewer ? CurrentSettings().defaultViewer : std::string();
    const QString viewer = chosen.empty() ? opener : QString::fromStdString(chosen);
    // A viewer the user chose takes the file as it is; the desktop's opener
    // picks the program by the file's type, which may run a script, and is
    // watched below, as View is.
    if (viewer != opener) {
        if (!CurrentDesktopLauncher().StartProgram(viewer, {file}))
            ShowMessageBox(owner, QMessageBox::Warning, errorCaption,
                           QString("The viewer program \"%1\" could not be started. Choose another one in the settings.")
                               .arg(viewer),
                           QMessageBox::Ok);
        return;
    }
    if (!MayOpen(owner, file, nodeName)) return;
    // The opener may find no program for the file's type only after it
    // started: its end says so, and the user hears where the copy lies.
    QPointer<QWidget> told(owner);
    CurrentDesktopLauncher().OpenFileWatched(file, [told, errorCaption, file, nodeName] {
        if (!told) return;
        ShowMessageBox(told, QMessageBox::Warning, errorCaption,
                       QString("No program could open \"%1\". Its copy taken from the image is \"%2\".")
                           .arg(QString::fromStdString(nodeName), file),
                       QMessageBox::Ok);
    });
}
