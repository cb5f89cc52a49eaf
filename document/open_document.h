// Opening a file for a front end: as an image when an image reader takes it
// (the generic reader included), else as the FAT disk image it holds.
#pragma once

#include <memory>
#include <string>

#include "byteio/engine_error.h"
#include "document/disk_image_document.h"
#include "document/image_document.h"

// Exactly one is set after a successful open.
struct OpenedDocument {
    std::unique_ptr<ImageDocument> image;
    std::unique_ptr<DiskImageDocument> disk;
};

// 0, or the image readers' code when the disk image does not open either
// (kErrOpenFile when nothing stands at path). prompts answers the image's
// questions and must outlive the document.
EngineErrorCode OpenDocument(const std::string& path, DocumentPrompts* prompts, OpenedDocument& opened);
