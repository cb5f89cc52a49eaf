// The desktop's hands: opening web addresses and files with the programs the
// desktop chose, and starting programs. Programs start with an argument list,
// never through a shell, so a name from an image can never become a command.
// Tests swap in a recorder with SetDesktopLauncher.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;
    virtual bool OpenUrl(const QUrl& url);
    virtual bool OpenFile(const QString& path);
    // Opens the file with the desktop's opener and watches it: when no
    // program could open the file, failed runs later on the GUI thread
    // (the caller never waits for the opener).
    virtual void OpenFileWatched(const QString& path, std::function<void()> failed);
    // The same for a file address (a page of our own, at a heading).
    virtual void OpenUrlWatched(const QUrl& url, std::function<void()> failed);
    virtual bool StartProgram(const QString& program, const QStringList& arguments);
};

// The launcher in force: the desktop's unless one was set.
DesktopLauncher& CurrentDesktopLauncher();
// Sets the launcher in force (null: the desktop's again); answers the one it
// replaces. The caller keeps ownership.
DesktopLauncher* SetDesktopLauncher(DesktopLauncher* launcher);

// The address a link setting of a menu item or dialog opens: http, https and
// mailto only, since a setting could otherwise start a local file or another
// handler. A text without a scheme is read as a web address. Invalid when
// refused.
QUrl WebLinkUrl(const QString& link);
