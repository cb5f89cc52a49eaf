// Extracting a chosen list of disk-image nodes (from any folders, the root
// for the whole image) into one host folder, as the disk-image page's extract
// dialog and its drags out do. Each item is one run of Extracting events
// named by its image path as given, with its bytes done and its total; the
// job stops at the first item that fails. Host names come from the one safe
// naming function, so nothing lands outside the folder; the results name
// what each item was written under (none for the root, whose content goes
// into the folder itself).
#pragma once

#include <string>
#include <vector>

#include "document/document_job.h"
#include "imagemodel/node_edit.h"

class DiskImageDocument;

class DiskListExtractJob : public DocumentJob {
public:
    DiskListExtractJob(DiskImageDocument& document, std::vector<std::string> nodePaths, std::string target,
                       bool overwrite, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), document_(document), nodePaths_(std::move(nodePaths)),
          target_(std::move(target)), overwrite_(overwrite) {}
    ~DiskListExtractJob() override { Wait(); }

    // One result per item reached, once the job ended (codes: disk-image codes).
    const std::vector<NodeEditResult>& Nodes() const { return nodes_; }
    // The disk-image code of the item that failed, 0 when none did; it is
    // also Result(), which the error texts know as a disk-image code.
    int DiskResult() const { return diskResult_; }

protected:
    EngineErrorCode Execute() override;

private:
    DiskImageDocument& document_;
    std::vector<std::string> nodePaths_;
    std::string target_;
    bool overwrite_;
    std::vector<NodeEditResult> nodes_;
    int diskResult_ = 0;
};
