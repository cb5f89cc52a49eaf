// What the Explorer pane does to host files: moving to the desktop's Trash,
// putting files on the clipboard, pasting them into a folder, and asking the
// desktop's file manager for an item's properties.
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <vector>

class QMimeData;

// Moves each path to the Trash; answers the paths that did not go.
QStringList MoveToTrash(const QStringList& paths);

// The clipboard's content for files: text/uri-list, with the cut mark file
// managers read when cut is set.
QMimeData* FileClipboardData(const QStringList& paths, bool cut);
// The local files of clipboard data and whether they were cut.
QStringList ClipboardFiles(const QMimeData* data, bool* cut);

// One entry of a paste: the source as named (a link is copied as a link),
// the name it takes in the target folder, and whether the user agreed to
// replace what lies there.
struct PasteItem {
    std::filesystem::path source;
    std::filesystem::path target;
    bool replace = false;
};

// Copies (or moves) the items; runs on a worker thread. A replaced entry is
// removed only once its new content is whole beside it. Answers one line per
// item that failed.
QStringList PasteItems(const std::vector<PasteItem>& items, bool move);

// Asks the desktop's file manager over the session bus to show the item's
// properties; false when none answered.
bool ShowItemProperties(const QString& path, QString* error);
