/*
 * Runs an optical drive scan on a worker thread and hands its result to a follow-up; the list
 * variant wraps the same call to grey a combo box meanwhile.
 */
#include "ui/dialogs/drive_scan_beside.h"

#include <QComboBox>

#include "ui/dialogs/detached_calls.h"

void ScanDrivesBeside(DetachedCalls& calls, bool askRecordable, std::function<void(const ScannedDrives&)> then) {
    // Both closures share ownership, so the result outlives this function's return.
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

void ScanDrivesIntoList(DetachedCalls& calls, QComboBox& list, bool askRecordable,
                        std::function<void(const ScannedDrives&)> then) {
    list.setEnabled(false);
    list.setPlaceholderText(QStringLiteral("Looking for drives ..."));
    // The list is the receiver's child: the follow-up runs only while it is.
    ScanDrivesBeside(calls, askRecordable, [&list, then = std::move(then)](const ScannedDrives& found) {
        // The list is restored before then runs, so whatever then does to its text or state
        // stands.
        list.setPlaceholderText({});
        list.setEnabled(true);
        then(found);
    });
}
