// Turning a UIF file back into its image, as a job: the file is checked
// first (Verifying events), then opened (a protected one asks the prompts
// for its password) and copied out (Converting events, bytes). A UIF of a
// plain image becomes NAME.iso; one of a CD image gets its data file and the
// companion files its "blss" record keeps (.cue, .mds, .ccd and .sub). Every
// output is staged and appears only when all are whole: a failure, a cancel
// or a declined overwrite leave what was there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "document/document_job.h"

class DocumentPrompts;

// A companion file of a CD image kept in a UIF file.
struct UifCompanion {
    std::string extension;  // ".cue", ".mds", ".ccd", ".sub"
    std::string bytes;
};

// Splits a "blss" record (the source kind, u32 little-endian, then its data)
// into the companion files and the extension of the data file. False for an
// unknown kind or for lengths that do not lie inside the record.
bool SplitUifCompanions(const uint8_t* record, size_t size, std::vector<UifCompanion>& companions,
                        std::string& dataExtension);

// The output path without the extension of its file-name part.
std::string CutFileExtension(const std::string& path);

class UifDecompressJob : public DocumentJob {
public:
    // Why a run failed, in the dialog's numbering.
    enum Outcome {
        kOk = 0,
        kNotUif = 1,
        kVerifyFailed = 2,
        kOpenFailed = 3,
        kShortRead = 5,
        kNoTarget = 6,
        kNoCompanions = 10,
        kNewerRevision = 11,
        kOther = 12,
    };
    // Asked on the job's thread before a file is replaced; false declines.
    using OverwriteQuestion = std::function<bool(const std::string& path)>;

    UifDecompressJob(std::string source, std::string target, DocumentPrompts* prompts, OverwriteQuestion overwrite,
                     JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), source_(std::move(source)), target_(std::move(target)),
          prompts_(prompts), overwrite_(std::move(overwrite)) {}
    ~UifDecompressJob() override { Wait(); }

    Outcome Result() const { return outcome_; }
    // The files a successful run wrote, data file first.
    const std::vector<std::string>& Written() const { return written_; }

protected:
    EngineErrorCode Execute() override;

private:
    EngineErrorCode Fail(Outcome outcome);

    std::string source_;
    std::string target_;
    DocumentPrompts* prompts_;
    OverwriteQuestion overwrite_;
    Outcome outcome_ = kOther;
    std::vector<std::string> written_;
};
