// Writes a floppy image onto a floppy disk (or a device or file of a
// floppy's size), 512 bytes at a time, with progress and cancel. The target
// is opened exclusively, so a mounted floppy is never written, and only an
// image of exactly the floppy's size is written.
#pragma once

#include <atomic>
#include <string>

#include "boot/floppy_reader.h"

// Results: 0 done; 1 target not opened (missing, in use, mounted), or
// cancelled; 27 a target that is no floppy size, or an image of another size;
// 28 image not opened; 29 target size not readable; 5 a block that could not
// be read or written, or a sync that failed. An empty device names the drive.
int WriteFloppyImageNT(const std::string& image, const std::string& device, FloppyReadProgress progress,
                       void* user, const std::atomic<bool>* cancel);
