/*
 * Sizes the nodes, extracts them in one document call whose callbacks become progress events, then
 * turns the results into diagnostics and the job's code.
 */
#include "document/node_list_extract_job.h"

#include "document/image_document.h"

void NodeListExtractJob::Cancelled() { document_.RequestCancel(); }

EngineErrorCode NodeListExtractJob::Execute() {
    std::vector<uint64_t> totals;
    // Read beforehand, as RunExtractList holds the document's lock while it reports.
    for (const std::string& path : nodePaths_) totals.push_back(document_.NodeBytes(path));
    // The engine polls the document's flag; a cancel asked on another
    // thread reaches it at the next event.
    const auto tell = [&](size_t item, uint64_t done) {
        if (Report({JobPhase::Extracting, done, totals[item], nodePaths_[item]})) document_.SetCancel(true);
    };
    size_t item = 0;
    NodeEditProgress progress;
    progress.starting = [&](const std::string&) { tell(item, 0); };
    // The starting callback gets only a name, so finished items are counted to index the totals.
    progress.finished = [&](const NodeEditResult&) { ++item; };
    document_.SetCancel(false);
    nodes_ = document_.RunExtractList(nodePaths_, target_, overwrite_, progress, tell);
    document_.SetCancel(false);
    for (const NodeEditResult& r : nodes_) {
        for (const std::string& warning : r.warnings) AddDiagnostic(r.name + ": " + warning);
        if (r.status == NodeEditStatus::Failed || r.status == NodeEditStatus::NameNotFound)
            return r.code ? r.code : kErrFailed;
    }
    // A cancel between two items leaves no failed result for the loop to return.
    return CancelRequested() ? kErrCancelled : kErrSuccess;
}
