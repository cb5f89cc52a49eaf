/*
 * Turns a mount record into a loop device and takes it down again. Attach locks the files the
 * record names, checks the data file of a kind 1 record against its tracks, and opens the image
 * with the record's password. A plain ISO of kind 0 then goes straight to AttachFile; other images
 * are first served through FUSE, and the served file is attached instead. A failed step leaves an
 * errno value in error and drops the half-built object, whose destructor undoes the steps already
 * taken.
 */
#include "qvdd/drive_media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "byteio/sector_geometry.h"
#include "containers/corvin_file.h"
#include "containers/image_factory.h"
#include "containers/iso_file.h"
#include "containers/uif_file.h"
#include "qvdd/fuse_image.h"
#include "qvdd/loop_device.h"

namespace {

// A plain ISO: the file is the image byte for byte, so the loop device can
// read the file itself.
bool IsPlainIso(CorvinFile* file) {
    auto* iso = dynamic_cast<QuarnellFile*>(file);
    return iso && iso->dataOffset == kSystemAreaBytes && iso->sectorSize == kUserDataSize;
}

// Answers the image's one question for the password with the one that came
// with the request; a wrong one is not asked again.
uint32_t GivePassword(CorvinFile* file, uint32_t request, void* data, void*) {
    auto* uif = dynamic_cast<CorvinUIFFile*>(file);
    const auto* password = static_cast<const std::string*>(file->queryUser);
    // The word at data must still be 0, which holds for the first question only. A result of 1
    // refuses, and 0 says the password has been set.
    if (request != kQueryPassword || !uif || !password || !data || *static_cast<uint32_t*>(data) != 0) return 1;
    uif->SetPassword(password->c_str());
    return 0;
}

std::unique_ptr<CorvinFile> OpenImage(const QvdMount& mount, int& error) {
    std::unique_ptr<CorvinFile> file(CreateImageFile(mount.path.c_str(), 0));
    // SetPassword wants a text; the record's password is not one.
    std::string password(reinterpret_cast<const char*>(mount.password.data()), mount.password.size());
    if (mount.hasPassword) {
        file->queryCallback = GivePassword;
        file->queryUser = &password;
    }
    // Cleared so that an Open that fails without setting errno is not mistaken for an earlier
    // permission error.
    errno = 0;
    const bool opened = file->Open(mount.path.c_str(), "rb");
    const int openErrno = errno;
    // The callback's user pointer leads to the local password, and file outlives this function, so
    // both are cleared before returning.
    file->queryCallback = nullptr;
    file->queryUser = nullptr;
    if (!password.empty()) explicit_bzero(password.data(), password.size());
    if (!opened) {
        // Only the two permission errors keep their code; other failures, a missing file included,
        // become EINVAL.
        error = openErrno == EACCES || openErrno == EPERM ? openErrno : EINVAL;
        return nullptr;
    }
    return file;
}

std::string NextMountPoint(const std::string& root) {
    // Process id and serial keep the folders apart: process 4711 gets "4711-1", then "4711-2".
    static std::atomic<unsigned> serial{0};
    return root + "/" + std::to_string(getpid()) + "-" + std::to_string(++serial);
}

}  // namespace

DriveMedia::~DriveMedia() {
    // The order matters: the loop device reads the FUSE file, so it goes first, and the folder can
    // be removed only once nothing is mounted on it. The file locks are members and are released
    // after this body.
    DetachLoopDevice(loopFd_);
    fuse_.reset();
    if (!mountPoint_.empty()) rmdir(mountPoint_.c_str());
}

bool DriveMedia::HoldFile(platform::FileLock& lock, const std::string& path) {
    return lock.Attach(path) != platform::FileLock::Result::kBusy;
}

int DriveMedia::AttachFile(const std::string& file) {
    const int backing = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (backing < 0) return errno;
    // The device is labelled with path_, the image's own path, even when the file read is the one
    // inside the FUSE mount.
    const int error = AttachLoopDevice(backing, path_, device_, loopFd_);
    // The loop device holds its own reference to the file.
    close(backing);
    return error;
}

std::unique_ptr<DriveMedia> DriveMedia::Attach(const QvdMount& mount, const std::string& mountRoot, int& error) {
    std::unique_ptr<DriveMedia> media(new DriveMedia());
    media->path_ = mount.path;
    // A file being saved in place is not served half-written.
    if (!media->HoldFile(media->imageLock_, mount.path) ||
        (mount.kind == 1 && !media->HoldFile(media->dataLock_, mount.dataPath))) {
        error = EBUSY;
        return nullptr;
    }
    if (mount.kind == 1) {
        struct stat st{};
        if (stat(mount.dataPath.c_str(), &st) != 0) {
            error = errno;
            return nullptr;
        }
        if (!S_ISREG(st.st_mode) || !TracksFitFile(mount.tracks, static_cast<uint64_t>(st.st_size))) {
            error = EINVAL;
            return nullptr;
        }
    }
    error = 0;
    std::unique_ptr<CorvinFile> image = OpenImage(mount, error);
    if (!image) return nullptr;
    if (mount.kind == 0 && IsPlainIso(image.get())) {
        image.reset();
        error = media->AttachFile(mount.path);
        return error == 0 ? std::move(media) : nullptr;
    }
    std::error_code ec;
    std::filesystem::create_directories(mountRoot, ec);
    media->mountPoint_ = NextMountPoint(mountRoot);
    if (mkdir(media->mountPoint_.c_str(), 0700) != 0) {
        error = errno;
        // This folder was not made here, so the destructor must not remove it.
        media->mountPoint_.clear();
        return nullptr;
    }
    media->fuse_ = std::make_unique<FuseImage>(std::move(image));
    error = media->fuse_->Start(media->mountPoint_);
    // Start has to come first: it sets the mount point that FilePath builds on, and the file
    // exists only while it is served.
    if (error == 0) error = media->AttachFile(media->fuse_->FilePath());
    return error == 0 ? std::move(media) : nullptr;
}
