// Reads a floppy disk (or a device or file of a floppy's size) into an image
// file, 512 bytes at a time, with progress and cancel. The source is only
// ever opened for reading.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "boot/floppy_device.h"

// Told the bytes done and the total after each block.
using FloppyReadProgress = void (*)(void* user, uint64_t done, uint64_t total);

// Results: 0 done; 1 source not opened, or cancelled; 27 a size that is not
// 1,228,800, 1,474,560 or 2,949,120 bytes; 28 target not created; 29 size
// not readable; 5 a block that could not be read or written. A target left
// incomplete is removed.
int ReadFloppyImageNT(const std::string& source, const std::string& target, FloppyReadProgress progress,
                      void* user, const std::atomic<bool>* cancel);
