// Read access to the disks, and the notice shown once when it is missing.
#pragma once

#include <QDialog>

#include "marlow/devices/disk_access.h"

class TfmAdminPriv : public QDialog {
public:
    explicit TfmAdminPriv(QWidget* owner);
};
