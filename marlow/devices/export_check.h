// Texts and checks of the reader application that need the device manager:
// the wording of a deleted file's chance of recovery, and the check of a
// folder the user exports into.
#pragma once

#include <string>

class TDeviceManager;

// By the damage share: -1 or 0 "Excellent", 1..59 "average", 60..100 "poor";
// other values leave the text as it was.
void RecoveryStateText(int percent, std::string& text);

// Refuses an empty path or "\", asks before exporting onto the partition
// being shown, creates a missing folder; every refusal is shown through the
// manager's prompt handler and answers false.
bool CheckExportFolder(TDeviceManager& manager, const std::string& path);
