// Saving an image document: in place into the file it was opened from, or
// as a new ISO, BIN or UIF file (the image is laid out into a work file
// beside the target, then packed: Writing events, then Converting events in
// bytes). The engine's sector progress becomes Writing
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
    Uif,      // a new UIF file at the path, enciphered when a password is set
};

class SaveJob : public DocumentJob {
public:
    SaveJob(ImageDocument& document, SaveTarget target, std::string path = {}, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), document_(document), target_(target), path_(std::move(path)) {}
    ~SaveJob() override;

    // The password a UIF target is enciphered with; false (nothing set) when
    // it is longer than a UIF file takes. It is wiped once the save ran.
    bool SetUifPassword(const std::string& password);

protected:
    EngineErrorCode Execute() override;
    // Reaches the writers at once, and a disc's read the drive holds with
    // them: the save then ends as any cancelled one.
    void Cancelled() override;

private:
    ImageDocument& document_;
    SaveTarget target_;
    std::string path_;
    std::string password_;
};
