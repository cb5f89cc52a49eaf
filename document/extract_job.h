// Extracting the working folder's matching children (all for an empty
// pattern) into a host folder. Each node is an Extracting event named by its
// image path; the node edits' own progress (a node started, a node done) goes
// on to nodeProgress for a console's lines. A cancel stops the walk before
// its next entry.
#pragma once

#include <string>
#include <vector>

#include "document/document_job.h"
#include "imagemodel/node_edit.h"

class ImageDocument;

class ExtractJob : public DocumentJob {
public:
    ExtractJob(ImageDocument& document, std::string target, std::string pattern, NodeEditProgress nodeProgress = {},
               JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), document_(document), target_(std::move(target)),
          pattern_(std::move(pattern)), nodeProgress_(std::move(nodeProgress)) {}
    ~ExtractJob() override { Wait(); }

    // One result per node reached, once the job ended.
    const std::vector<NodeEditResult>& Nodes() const { return nodes_; }

protected:
    EngineErrorCode Execute() override;
    // Reaches the engine's walk at once, a disc's held read with it.
    void Cancelled() override;

private:
    ImageDocument& document_;
    std::string target_;
    std::string pattern_;
    NodeEditProgress nodeProgress_;
    std::vector<NodeEditResult> nodes_;
};
