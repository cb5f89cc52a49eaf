// Read access to the disks, and the notice shown once when it is missing.
#pragma once

#include <sys/types.h>

#include <QDialog>
#include <filesystem>

// True for root, or when every whole disk listed under root's /sys/block can
// be opened for reading.
bool IsAdministrator(const std::filesystem::path& root, uid_t effectiveUid);

class TfmAdminPriv : public QDialog {
public:
    explicit TfmAdminPriv(QWidget* owner);
};
