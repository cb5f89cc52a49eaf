/*
 * Opens a folder as a file URL and returns; the failure callback shows a warning box.
 */
#include "ui/main/folder_opening.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "ui/dialogs/desktop_launcher.h"
#include "ui/dialogs/message_box.h"

void OpenFolderWatched(QWidget* owner, const QString& errorCaption, const QString& folder) {
    // The callback can outlive owner; the QPointer turns null when the widget is destroyed.
    QPointer<QWidget> told(owner);
    CurrentDesktopLauncher().OpenUrlWatched(QUrl::fromLocalFile(folder), [told, errorCaption, folder] {
        if (!told) return;
        ShowMessageBox(told, QMessageBox::Warning, errorCaption,
                       QString("No program could open the folder \"%1\".").arg(folder), QMessageBox::Ok);
    });
}
