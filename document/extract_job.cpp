/*
 * Runs one extraction through the document, passing node progress both to the job's sink and to
 * the caller's callbacks, then turns the node results into diagnostics and one code. A failed
 * node's code wins over a cancel.
 */
#include "document/extract_job.h"

#include "document/image_document.h"

void ExtractJob::Cancelled() { document_.RequestCancel(); }

EngineErrorCode ExtractJob::Execute() {
    NodeEditProgress progress = nodeProgress_;
    uint64_t done = 0;
    progress.starting = [&](const std::string& name) {
        if (Report({JobPhase::Extracting, done, 0, name})) document_.SetCancel(true);
        if (nodeProgress_.starting) nodeProgress_.starting(name);
    };
    progress.finished = [&](const NodeEditResult& result) {
        ++done;
        if (nodeProgress_.finished) nodeProgress_.finished(result);
    };
    nodes_ = document_.RunExtract(target_, pattern_, progress);
    // The flag sits on the document's control, so it is cleared before other work there could see
    // it.
    document_.SetCancel(false);
    for (const NodeEditResult& r : nodes_) {
        for (const std::string& warning : r.warnings) AddDiagnostic(r.name + ": " + warning);
        if (r.status == NodeEditStatus::Failed) return r.code ? r.code : kErrFailed;
    }
    return CancelRequested() ? kErrCancelled : kErrSuccess;
}
