// What one virtual drive holds: a checked mount record turned into a
// read-only loop device. A plain ISO is attached as it is; any other image is
// decoded by the image readers and reaches the loop device through FUSE.
#pragma once

#include <memory>
#include <string>

#include "optical/qvd_protocol.h"
#include "platform/file_lock.h"

class FuseImage;

class DriveMedia {
public:
    ~DriveMedia();

    // Opens and attaches the image of the record; mountRoot is the service's
    // folder for FUSE mounts. nullptr with an errno value in error.
    static std::unique_ptr<DriveMedia> Attach(const QvdMount& mount, const std::string& mountRoot, int& error);

    const std::string& Path() const { return path_; }
    const std::string& Device() const { return device_; }

private:
    DriveMedia() = default;
    int AttachFile(const std::string& file);
    bool HoldFile(platform::FileLock& lock, const std::string& path);

    std::string path_;
    std::string device_;
    int loopFd_ = -1;
    std::unique_ptr<FuseImage> fuse_;
    std::string mountPoint_;
    // Held while attached: no program of ours saves a served file in place.
    platform::FileLock imageLock_;
    platform::FileLock dataLock_;
};
