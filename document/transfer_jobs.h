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

class AddHostPathsJob : public DocumentJob {
public:
    AddHostPathsJob(ImageDocument& document, std::string folder, std::vector<std::string> hostPaths,
                    TransferQuestions questions, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), document_(document), folder_(std::move(folder)),
          hostPaths_(std::move(hostPaths)), questions_(std::move(questions)) {}
    ~AddHostPathsJob() override { Wait(); }

    const EditResult& Edit() const { return edit_; }

protected:
    EngineErrorCode Execute() override;
    void Cancelled() override { document_.RequestCancel(); }

private:
    ImageDocument& document_;
    std::string folder_;
    std::vector<std::string> hostPaths_;
    TransferQuestions questions_;
    EditResult edit_;
};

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

// ImageDocument::SaveBootImage as a job: a file of a few megabytes at most,
// so a cancel is honoured before it starts only.
class BootImageSaveJob : public DocumentJob {
public:
    BootImageSaveJob(ImageDocument& document, std::string target, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), document_(document), target_(std::move(target)) {}
    ~BootImageSaveJob() override { Wait(); }

protected:
    EngineErrorCode Execute() override;

private:
    ImageDocument& document_;
    std::string target_;
};

// DiskImageDocument::AddHostPathsTo as a job (disk-image codes).
class DiskAddHostPathsJob : public DocumentJob {
public:
    DiskAddHostPathsJob(DiskImageDocument& document, std::string folder, std::vector<std::string> hostPaths,
                        TransferQuestions questions, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), document_(document), folder_(std::move(folder)),
          hostPaths_(std::move(hostPaths)), questions_(std::move(questions)) {}
    ~DiskAddHostPathsJob() override { Wait(); }

    const EditResult& Edit() const { return edit_; }

protected:
    EngineErrorCode Execute() override;

private:
    DiskImageDocument& document_;
    std::string folder_;
    std::vector<std::string> hostPaths_;
    TransferQuestions questions_;
    EditResult edit_;
};
