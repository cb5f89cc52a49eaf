#include "document/open_document.h"

#include <sys/stat.h>

EngineErrorCode OpenDocument(const std::string& path, DocumentPrompts* prompts, OpenedDocument& opened) {
    opened = {};
    // OpenOrNew starts a new image where nothing stands; here that is a
    // failure to open.
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return kErrOpenFile;
    auto image = std::make_unique<ImageDocument>(prompts);
    const EngineErrorCode result = image->OpenOrNew(path);
    if (result == kErrSuccess && !image->IsNewImage()) {
        opened.image = std::move(image);
        return kErrSuccess;
    }
    auto disk = std::make_unique<DiskImageDocument>();
    if (disk->Open(path) == 0) {
        opened.disk = std::move(disk);
        return kErrSuccess;
    }
    return result != kErrSuccess ? result : kErrNotImageFile;
}
