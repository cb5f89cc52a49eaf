// The last try of the main window when the image readers refused a file:
// the file as a FAT floppy or unpartitioned volume image.
#pragma once

#include <memory>
#include <string>

class CorvinFATControl;

// A document open on the image, or none; `code` (when given) receives the
// open's result (0 or one of the disk-image codes).
std::unique_ptr<CorvinFATControl> OpenDiskImage(const std::string& path, int* code = nullptr);
