// Compressing an image file into a UIF file, as a job: a track image (CUE
// sheet, CCD, MDS, NRG, a UIF of a CD image) is read by the writer with its
// companion files and keeps its track table; a DAA image is compressed in its
// uncompressed form; any other file byte for byte. The target appears only
// when whole; a failure or a cancel leaves an existing file as it was.
// Converting events count bytes.
#pragma once

#include <string>

#include "document/document_job.h"

class UifCompressJob : public DocumentJob {
public:
    // Why a compression failed, in the dialog's numbering.
    enum Outcome { kOk = 0, kNoSource = 1, kNoTarget = 2, kReadFailed = 3, kDigestFailed = 4, kOther = 5 };

    UifCompressJob(std::string source, std::string target, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), source_(std::move(source)), target_(std::move(target)) {}
    ~UifCompressJob() override;

    // False (nothing set) for a password longer than a UIF file takes; it is
    // wiped when the job ends.
    bool SetPassword(const std::string& password);
    Outcome Result() const { return outcome_; }

protected:
    EngineErrorCode Execute() override;

private:
    std::string source_;
    std::string target_;
    std::string password_;
    Outcome outcome_ = kOther;
};
