// The burn and copy dialogs list their drives and ask the chosen one beside
// the window: a test waits for the answer before it reads what they show.
#pragma once

#include <QTest>

#include "tests/support/hung_test.h"
#include "ui/dialogs/burn_drive_panel.h"
#include "ui/dialogs/make_from_cdrom_form.h"

namespace testsupport {

// True once the panel's drive scan and its newest look at the drive ended.
inline bool WaitForDrivePanel(const BurnDrivePanel& panel, int timeoutMs = kHungTestMs) {
    return QTest::qWaitFor([&panel] { return !panel.Busy(); }, timeoutMs);
}

// True once the copy dialog listed its drives.
inline bool WaitForDriveList(const TISOMakeFromCDRomForm& form, int timeoutMs = kHungTestMs) {
    return QTest::qWaitFor([&form] { return form.DrivesListed(); }, timeoutMs);
}

}  // namespace testsupport
