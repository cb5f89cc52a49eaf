// The window's edits that walk the host disk or the tree as jobs: adding
// host paths, copying or moving nodes, extracting one node under a chosen
// host name, and writing the boot image out. Each asks its questions before
// it takes the document (TransferQuestions run on the job's thread and wait
// for their answer without the document's lock) and stops on Cancel with
// nothing half-done: a cancelled add leaves the document as it was, a
// cancelled extract leaves no partial file.
#pragma once

#include <string>
#include <vector>

#include "document/disk_image_document.h"
#include "document/document_job.h"
#include "document/image_document.h"

// The add of host paths into a folder of either document as a job (the
// disk-image document answers with disk-image codes).
template <typename Document>
class HostPathsAddJob : public DocumentJob {
public:
    HostPathsAddJob(Document& document, std::string folder, std::vector<std::string> hostPaths,
                    TransferQuestions questions, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), document_(document), folder_(std::move(folder)),
          hostPaths_(std::move(hostPaths)), questions_(std::move(questions)) {}
    ~HostPathsAddJob() override { Wait(); }

    const EditResult& Edit() const { return edit_; }

protected:
    EngineErrorCode Execute() override {
        edit_ = document_.AddHostPathsTo(folder_, hostPaths_, questions_,
                                         [this](const JobProgress& event) { return Report(event); });
        for (const std::string& text : edit_.diagnostics) AddDiagnostic(text);
        return static_cast<EngineErrorCode>(edit_.code);
    }
    // A walk of the engine's own stops on its flag, not only between items.
    void Cancelled() override {
        if constexpr (requires(Document& d) { d.RequestCancel(); }) document_.RequestCancel();
    }

private:
    Document& document_;
    std::string folder_;
    std::vector<std::string> hostPaths_;
    TransferQuestions questions_;
    EditResult edit_;
};
using AddHostPathsJob = HostPathsAddJob<ImageDocument>;
using DiskAddHostPathsJob = HostPathsAddJob<DiskImageDocument>;

class CopyNodesJob : public DocumentJob {
public:
    CopyNodesJob(ImageDocument& document, std::string folder, std::vector<std::string> nodePaths, bool move,
                 TransferQuestions questions, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), document_(document), folder_(std::move(folder)),
          nodePaths_(std::move(nodePaths)), move_(move), questions_(std::move(questions)) {}
    ~CopyNodesJob() override { Wait(); }

    const EditResult& Edit() const { return edit_; }

protected:
    EngineErrorCode Execute() override;
    // A large folder's copy stops on the engine's flag between its nodes.
    void Cancelled() override { document_.RequestCancel(); }

private:
    ImageDocument& document_;
    std::string folder_;
    std::vector<std::string> nodePaths_;
    bool move_;
    TransferQuestions questions_;
    EditResult edit_;
};

// ImageDocument::ExtractNodeAs as a job (Extracting events: bytes of the
// file at hand).
class NodeExtractAsJob : public DocumentJob {
public:
    NodeExtractAsJob(ImageDocument& document, std::string nodePath, std::string folder, std::string hostName,
                     JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), document_(document), nodePath_(std::move(nodePath)),
          folder_(std::move(folder)), hostName_(std::move(hostName)) {}
    ~NodeExtractAsJob() override { Wait(); }

protected:
    EngineErrorCode Execute() override;
    void Cancelled() override { document_.RequestCancel(); }

private:
    ImageDocument& document_;
    std::string nodePath_;
    std::string folder_;
    std::string hostName_;
};

// ImageDocument::SaveBootImage as a job (Extracting events: bytes written);
// a cancel leaves no partial file.
class BootImageSaveJob : public DocumentJob {
public:
    BootImageSaveJob(ImageDocument& document, std::string target, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), document_(document), target_(std::move(target)) {}
    ~BootImageSaveJob() override { Wait(); }

protected:
    EngineErrorCode Execute() override;
    void Cancelled() override { document_.RequestCancel(); }

private:
    ImageDocument& document_;
    std::string target_;
};

