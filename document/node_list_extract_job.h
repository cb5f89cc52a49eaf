// Extracting a chosen list of nodes (from any folders, the root for the whole
// image) into one host folder, as a window's extract dialog and its drags
// out do. Each item is one Extracting event named by its image path with its
// bytes done and its total; the job stops at the first item that fails. The
// results name the host name each item was written under.
#pragma once

#include <string>
#include <vector>

#include "document/document_job.h"
#include "imagemodel/node_edit.h"

class ImageDocument;

class NodeListExtractJob : public DocumentJob {
public:
    NodeListExtractJob(ImageDocument& document, std::vector<std::string> nodePaths, std::string target, bool overwrite,
                       JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), document_(document), nodePaths_(std::move(nodePaths)),
          target_(std::move(target)), overwrite_(overwrite) {}
    ~NodeListExtractJob() override { Wait(); }

    // One result per item reached, once the job ended.
    const std::vector<NodeEditResult>& Nodes() const { return nodes_; }

protected:
    EngineErrorCode Execute() override;
    // Reaches the engine's copy at once, and a disc's read the drive holds
    // with it: the copy then ends as any cancelled one.
    void Cancelled() override;

private:
    ImageDocument& document_;
    std::vector<std::string> nodePaths_;
    std::string target_;
    bool overwrite_;
    std::vector<NodeEditResult> nodes_;
};
