// The machine's optical drives listed for a dialog without its thread
// waiting on them: a scan waits for a drive start still running, and a drive
// that does not answer holds whoever asks it until its command times out.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "document/optical_drives.h"

class DetachedCalls;
class QComboBox;

struct ScannedDrives {
    // Held by the dialog while it uses the handles; a look still asking a
    // drive holds it too.
    std::shared_ptr<OpticalDriveScan> scan;
    // Per drive of the scan: whether it writes CD media (asked only when
    // wanted).
    std::vector<bool> recordable;
};

// Scans (and asks which drives record, when askRecordable) on a thread of
// calls; then runs on the dialog's thread unless calls was closed by then.
void ScanDrivesBeside(DetachedCalls& calls, bool askRecordable, std::function<void(const ScannedDrives&)> then);

// The same for a dialog's drive list: greyed, with a line that says the
// drives are being looked for, until the scan ended; then runs with the list
// live again (and still empty).
void ScanDrivesIntoList(DetachedCalls& calls, QComboBox& list, bool askRecordable,
                        std::function<void(const ScannedDrives&)> then);
