// What the ISO page's tree and list hand on for drag and drop: the views own
// the gestures, the add and extract code owns the rules.
#pragma once

#include <QPointer>
#include <Qt>

#include <functional>
#include <string>
#include <vector>

class QMimeData;

struct IsoViewDragHooks {
    // Whether a drag over the views carries anything they take.
    std::function<bool(const QMimeData& data)> canDrop;
    // A drop onto the image folder at folderPath ("\" for the root); action is
    // Qt::CopyAction or Qt::MoveAction as the keys and the source chose.
    std::function<void(const QMimeData& data, const std::string& folderPath, Qt::DropAction action)> drop;
    // A drag out of the nodes at these image paths; null: nothing to drag.
    std::function<QMimeData*(const std::vector<std::string>& nodePaths)> makeDragData;
    // Whether a drop may land in the image folder at folderPath (our own
    // drag is refused over its source folder and the folders it carries).
    std::function<bool(const std::string& folderPath)> canDropOn;
};

// The hooks of a transfer object that may go before the views: each asks it
// while it lives, and answers nothing after. canDropOn is its own check of a
// target folder for a drag of its page.
template <typename Transfer>
IsoViewDragHooks GuardedDragHooks(Transfer& transfer, bool (Transfer::*canDropOn)(const std::string&) const) {
    QPointer<Transfer> guard(&transfer);
    IsoViewDragHooks hooks;
    hooks.canDrop = [guard](const QMimeData& data) { return guard && guard->CanDrop(data); };
    hooks.canDropOn = [guard, canDropOn](const std::string& folder) { return guard && (guard->*canDropOn)(folder); };
    hooks.drop = [guard](const QMimeData& data, const std::string& folder, Qt::DropAction action) {
        if (guard) guard->Drop(data, folder, action);
    };
    hooks.makeDragData = [guard](const std::vector<std::string>& paths) -> QMimeData* {
        return guard ? guard->MakeDragData(paths) : nullptr;
    };
    return hooks;
}
