/*
 * Opens a file as a FAT image and hands the document over only on kDiOk; otherwise it is destroyed
 * and only the code remains.
 */
#include "boot/open_disk_image.h"

#include "boot/fat_control.h"

std::unique_ptr<CorvinFATControl> OpenDiskImage(const std::string& path, int* code) {
    auto document = std::make_unique<CorvinFATControl>();
    const int result = document->Open(path.c_str());
    if (code) *code = result;
    if (result != kDiOk) return nullptr;
    return document;
}
