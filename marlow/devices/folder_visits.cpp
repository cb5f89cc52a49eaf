/*
 * Keeps a recursive folder walk finite by refusing repeated folders and enforcing the walk limits.
 */
#include "marlow/devices/folder_visits.h"

TFolderVisit TFolderVisits::Visit(const TFileRecord& folder, int depth) {
    if (depth > kWalkMaxDepth) {
        cut_ = true;
        return TFolderVisit::TooDeep;
    }
    if (folders_ >= kWalkMaxFolders) {
        cut_ = true;
        return TFolderVisit::TooMany;
    }
    // The limits come first, so a refused folder is not remembered; a repeat uses up no folder
    // budget.
    if (folder.Id >= 0 && !seen_.emplace(folder.Partition, folder.Id).second) return TFolderVisit::Again;
    ++folders_;
    return TFolderVisit::Enter;
}

bool TFolderVisits::CountEntry() {
    if (entries_ >= kWalkMaxEntries) {
        cut_ = true;
        return false;
    }
    ++entries_;
    return true;
}

void TFolderVisits::Clear() {
    seen_.clear();
    folders_ = 0;
    entries_ = 0;
    cut_ = false;
}
