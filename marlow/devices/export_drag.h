// Records dragged into another program are exported when that program asks
// for their files: into a new private folder (mode 0700) under the temporary
// folder, one per drop, removed when the program ends. Only what was
// written is named, never a shared fixed folder.
#pragma once

#include <string>
#include <vector>

#include "marlow/base/file_record.h"

class TDeviceManager;

// Exports the records (structure kept, errors skipped) and answers the host
// paths of the top-level items written; the private folder comes back in
// `folder` (empty when it could not be made).
std::vector<std::string> RenderDraggedRecords(TDeviceManager& manager, const std::vector<TFileRecord>& records,
                                              std::string& folder);
// Removes every folder made so far (also done at exit).
void RemoveDragFolders();
