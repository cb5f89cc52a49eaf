// Reading a floppy into an image file and writing an image file onto a
// floppy, as jobs: Copying events in bytes, cancel between blocks.
#pragma once

#include <string>

#include "document/document_job.h"

enum class FloppyDirection { ReadDisk, WriteDisk };

class FloppyJob : public DocumentJob {
public:
    // An empty device names the floppy drive (boot/floppy_device.h).
    FloppyJob(FloppyDirection direction, std::string image, std::string device = {}, JobProgressSink progress = {})
        : DocumentJob(std::move(progress)), direction_(direction), image_(std::move(image)),
          device_(std::move(device)) {}
    ~FloppyJob() override { Wait(); }

protected:
    EngineErrorCode Execute() override;

private:
    static void Step(void* user, uint64_t done, uint64_t total);

    FloppyDirection direction_;
    std::string image_;
    std::string device_;
};
