#include "qvdd/loop_device.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Another program may take the free device between asking for it and
// configuring it; a few tries cover that race.
constexpr int kLoopTries = 8;

}  // namespace

int AttachLoopDevice(int backingFd, const std::string& name, std::string& device, int& loopFd) {
    loopFd = -1;
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return errno;
    int error = EBUSY;
    for (int attempt = 0; attempt < kLoopTries && error == EBUSY; ++attempt) {
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            error = errno;
            break;
        }
        const std::string path = "/dev/loop" + std::to_string(number);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            break;
        }
        loop_config config{};
        config.fd = static_cast<uint32_t>(backingFd);
        config.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR;
        std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), name.c_str(), LO_NAME_SIZE - 1);
        if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            device = path;
            loopFd = fd;
            error = 0;
        } else {
            error = errno;
            close(fd);
        }
    }
    close(control);
    return error;
}

void DetachLoopDevice(int& loopFd) {
    if (loopFd < 0) return;
    // With autoclear the device also goes when its last opener closes it;
    // clearing it now frees the backing file at once when nobody else holds
    // the device.
    ioctl(loopFd, LOOP_CLR_FD, 0);
    close(loopFd);
    loopFd = -1;
}
