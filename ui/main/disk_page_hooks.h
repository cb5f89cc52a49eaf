// What the disk-image page's add and extract commands hand on: the page owns
// the views and the selection, the disk-image transfer code owns the
// overwrite questions, the insertion rule and the extract dialogs. Drops and
// drags on the page's views go through IsoViewDragHooks (iso_view_hooks.h),
// the same seam the ISO page uses.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct DiskPageTransferHooks {
    // "Add Files ..." and "Add directory ...": ask for host paths and insert
    // them into the disk-image folder at folderPath.
    std::function<void(const std::string& folderPath)> addFiles;
    std::function<void(const std::string& folderPath)> addFolder;
    // "Extract ...": the nodes at these image paths (the list's selected rows,
    // or the tree's folder when treeCommand) through the extract dialogs.
    std::function<void(const std::vector<std::string>& nodePaths, bool treeCommand)> extract;
};
