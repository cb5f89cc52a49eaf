/*
 * Runs three document operations as jobs, passing Report's answer back to the document with each
 * progress event.
 */
#include "document/transfer_jobs.h"

EngineErrorCode CopyNodesJob::Execute() {
    // The whole result stays in edit_ for Edit(); only its code becomes the job's.
    edit_ = document_.CopyNodesTo(folder_, nodePaths_, move_, questions_,
                                  [this](const JobProgress& event) { return Report(event); });
    return edit_.code;
}

EngineErrorCode NodeExtractAsJob::Execute() {
    return document_.ExtractNodeAs(nodePath_, folder_, hostName_,
                                   [this](const JobProgress& event) { return Report(event); });
}

EngineErrorCode BootImageSaveJob::Execute() {
    return document_.SaveBootImage(target_, [this](const JobProgress& event) { return Report(event); });
}

