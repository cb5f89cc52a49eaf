/*
 * Chooses the device path from the environment or a default, and accepts an open descriptor only
 * when its size is one of three floppy capacities.
 */
#include "boot/floppy_device.h"

#include <linux/fd.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstdlib>

#include "byteio/engine_error.h"

namespace {

constexpr uint64_t kFloppySizes[] = {1228800, 1474560, 2949120};
constexpr uint64_t kFloppySectorBytes = 512;

bool RawSize(int fd, uint64_t* size) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISBLK(st.st_mode)) {
        // A floppy drive knows its medium; other block devices their size.
        floppy_struct medium{};
        // A refused request or a zero size falls through to BLKGETSIZE64. The medium counts
        // sectors: 2880 * 512 = 1,474,560 bytes.
        if (::ioctl(fd, FDGETPRM, &medium) == 0 && medium.size != 0) {
            *size = uint64_t{medium.size} * kFloppySectorBytes;
            return true;
        }
        return ::ioctl(fd, BLKGETSIZE64, size) == 0;
    }
    // Pipes and character devices have no usable size and are refused.
    if (!S_ISREG(st.st_mode)) return false;
    *size = uint64_t(st.st_size);
    return true;
}

}  // namespace

std::string FloppyDevicePath() {
    const char* named = std::getenv(kFloppyDeviceVariable);
    return named != nullptr && *named != '\0' ? named : kDefaultFloppyDevice;
}

int FloppyMediumSize(int fd, uint64_t* size) {
    if (!RawSize(fd, size)) return kErrNoDiscInDrive;
    for (uint64_t floppy : kFloppySizes)
        if (*size == floppy) return kErrSuccess;
    return kErrInvalidDiskFormat;
}
