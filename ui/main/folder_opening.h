// Showing a folder (extracted tracks, a mounted drive) through the desktop's
// opener, watched as View's opener is.
#pragma once

#include <QString>

class QWidget;

// When no program could open the folder, owner (while it is still there)
// says so and where the folder is, under errorCaption. Returns at once.
void OpenFolderWatched(QWidget* owner, const QString& errorCaption, const QString& folder);
