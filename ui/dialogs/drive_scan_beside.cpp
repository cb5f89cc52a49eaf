#include "ui/dialogs/drive_scan_beside.h"

#include "ui/dialogs/detached_calls.h"

void ScanDrivesBeside(DetachedCalls& calls, bool askRecordable, std::function<void(const ScannedDrives&)> then) {
    auto found = std::make_shared<ScannedDrives>();
    calls.Run(
        [found, askRecordable] {
            found->scan = std::make_shared<OpticalDriveScan>();
            if (askRecordable)
                for (const OpticalDrive& drive : found->scan->Drives())
                    found->recordable.push_back(DriveIsRecordable(drive.handle));
        },
        [found, then = std::move(then)] { then(*found); });
}

QString LookingForDrivesText() { return QStringLiteral("Looking for drives ..."); }
