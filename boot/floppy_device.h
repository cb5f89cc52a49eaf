// The floppy drive of the floppy tools and the size of what it holds: a
// floppy drive's medium (its parameters), a block device, or a file standing
// in for one.
#pragma once

#include <cstdint>
#include <string>


// Floppies move in blocks of this many bytes.
constexpr size_t kFloppyBlockBytes = 512;

// The floppy drive used when no device is named.
constexpr const char* kDefaultFloppyDevice = "/dev/fd0";
// Names the device or file the floppy tools use in place of the drive.
constexpr const char* kFloppyDeviceVariable = "QUARNELL_FLOPPY_DEVICE";

// The value of kFloppyDeviceVariable when set and not empty, else the drive.
std::string FloppyDevicePath();

// The size of the floppy open on fd: the drive's medium parameters, else the
// block device's size, else the file's. 0 with size set; 29 when no size
// can be read; 27 when it is not 1,228,800, 1,474,560 or 2,949,120 bytes.
int FloppyMediumSize(int fd, uint64_t* size);
