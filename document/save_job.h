// Saving an image document: in place into the file it was opened from, or
// as a new ISO or BIN file. The engine's sector progress becomes Writing
// events (done and total in sectors, with the node last reached); a cancel
// stops the writers at their next look, and a cancelled save leaves the old
// file as it was (a new file is dropped, an in-place update rolled back).
// After an in-place save the document reads its file anew (observers are
// told DocumentReset); a reopen that fails keeps the old document and gives
// the reopen's code.
#pragma once

#include <string>

#include "document/document_job.h"

class ImageDocument;

enum class SaveTarget {
    InPlace,  // the opened image file
    Iso,      // a new plain image at the path
    Bin,      // a new BIN (2352-byte sectors) at the path
};

class SaveJob : public DocumentJob {
public:
    SaveJob(ImageDocument& document, SaveTarget target, std::string path = {}, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), document_(document), target_(target), path_(std::move(path)) {}
    ~SaveJob() override { Wait(); }

protected:
    EngineErrorCode Execute() override;

private:
    ImageDocument& document_;
    SaveTarget target_;
    std::string path_;
};
