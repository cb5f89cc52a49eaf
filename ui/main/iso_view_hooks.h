// What the ISO page's tree and list hand on for drag and drop: the views own
// the gestures, the add and extract code owns the rules.
#pragma once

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
