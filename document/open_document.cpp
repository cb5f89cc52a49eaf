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
    // Whatever the file holds, a save cut off may be waiting to be undone.
    if (result == kErrJournalLookFailed) return result;
    auto disk = std::make_unique<DiskImageDocument>();
    if (disk->Open(path) == 0) {
        opened.disk = std::move(disk);
        return kErrSuccess;
    }
    return result != kErrSuccess ? result : kErrNotImageFile;
}

EngineErrorCode OpenDocumentInto(ImageDocument& image, const std::string& path, OpenedDocument& opened,
                                 const JobStep& step) {
    opened = {};
    const EngineErrorCode result = image.OpenImageFile(path, step);
    if (result == kErrSuccess) {
        opened.imageOpened = true;
        return kErrSuccess;
    }
    if (result == kErrCancelled || result == kErrJournalLookFailed) return result;
    // A FAT image that no image reader takes opens as a disk image.
    auto disk = std::make_unique<DiskImageDocument>();
    if (disk->Open(path) != 0) return result;
    if (step && step({JobPhase::Opening, 1, 1, path})) return kErrCancelled;
    opened.disk = std::move(disk);
    return kErrSuccess;
}

EngineErrorCode OpenDocumentJob::Execute() {
    return OpenDocumentInto(image_, path_, opened_, [this](const JobProgress& event) { return Report(event); });
}
