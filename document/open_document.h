// Opening a file for a front end: as an image when an image reader takes it
// (the generic reader included), else as the FAT disk image it holds.
#pragma once

#include <memory>
#include <string>

#include "byteio/engine_error.h"
#include "document/disk_image_document.h"
#include "document/image_document.h"

// Exactly one is set after a successful open (imageOpened for an open into
// a document the caller keeps).
struct OpenedDocument {
    std::unique_ptr<ImageDocument> image;
    std::unique_ptr<DiskImageDocument> disk;
    bool imageOpened = false;
};

// 0, or the image readers' code when the disk image does not open either
// (kErrOpenFile when nothing stands at path). prompts answers the image's
// questions and must outlive the document.
[[nodiscard]] EngineErrorCode OpenDocument(const std::string& path, DocumentPrompts* prompts, OpenedDocument& opened);

// The same for a window, whose image document stays: an image replaces the
// content of image (imageOpened set; its prompts answer the questions), a
// disk image comes back in opened.disk. On failure image is as it was; a
// question given up or a step that asked to stop gives kErrCancelled and
// tries no disk image.
[[nodiscard]] EngineErrorCode OpenDocumentInto(ImageDocument& image, const std::string& path, OpenedDocument& opened,
                                               const JobStep& step = {});

// OpenDocumentInto as a job.
class OpenDocumentJob : public DocumentJob {
public:
    OpenDocumentJob(ImageDocument& image, std::string path, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), image_(image), path_(std::move(path)) {}
    ~OpenDocumentJob() override { Wait(); }

    // Valid once the job ended.
    OpenedDocument& Opened() { return opened_; }
    const std::string& Path() const { return path_; }

protected:
    EngineErrorCode Execute() override;
    void Cancelled() override { image_.RequestCancel(); }

private:
    ImageDocument& image_;
    std::string path_;
    OpenedDocument opened_;
};

// ImageDocument::OpenDvdVideo as a job: the opened image read anew as a
// DVD-Video image.
class DvdVideoOpenJob : public DocumentJob {
public:
    DvdVideoOpenJob(ImageDocument& image, std::string path, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), image_(image), path_(std::move(path)) {}
    ~DvdVideoOpenJob() override { Wait(); }

protected:
    EngineErrorCode Execute() override {
        return image_.OpenDvdVideo(path_, [this](const JobProgress& event) { return Report(event); });
    }
    void Cancelled() override { image_.RequestCancel(); }

private:
    ImageDocument& image_;
    std::string path_;
};

// ImageDocument::NewDvdVideo as a job: a new DVD-Video image from the
// folder of the chosen VIDEO_TS.IFO.
class DvdVideoNewJob : public DocumentJob {
public:
    DvdVideoNewJob(ImageDocument& image, std::string videoTsIfo, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), image_(image), videoTsIfo_(std::move(videoTsIfo)) {}
    ~DvdVideoNewJob() override { Wait(); }

protected:
    EngineErrorCode Execute() override {
        return image_.NewDvdVideo(videoTsIfo_, [this](const JobProgress& event) { return Report(event); });
    }

private:
    ImageDocument& image_;
    std::string videoTsIfo_;
};
