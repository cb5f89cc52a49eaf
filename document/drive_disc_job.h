// Finding a drive of the list by its name and whether a disc is ready in it,
// as a job: every drive is opened and asked on the way, and one that does not
// answer holds the job until its command times out. A cancel ends the job at
// once; the asking goes on beside it and lets the drives go when it ends.
// Once the job ended with the disc found, the drives stay held while the job
// lives, so the disc's path opens until then; an open step given to the job
// opens it on the job's thread before the drives go.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "document/document_job.h"

class OpticalDriveScan;

class DriveDiscJob : public DocumentJob {
public:
    explicit DriveDiscJob(std::string driveName, JobProgressSink progress = {});
    ~DriveDiscJob() override;

    // Opens the found disc's path on the job's thread; its code becomes the
    // job's. cancel (when given) reaches a read that polls its own flag.
    using OpenStep = std::function<EngineErrorCode(const std::string& discPath,
                                                   const std::function<bool(const JobProgress&)>& step)>;
    void SetOpenStep(OpenStep open, std::function<void()> cancel = {}) {
        open_ = std::move(open);
        cancelOpen_ = std::move(cancel);
    }
    // The open step ran (the job's code is its code).
    bool DiscOpenTried() const { return openTried_; }

    // Valid once the job ended with kErrSuccess.
    bool Found() const { return found_; }
    bool DiscIsReady() const { return ready_; }
    // The image path of the disc (DiscImagePath); empty unless ready.
    const std::string& DiscPath() const { return discPath_; }

protected:
    EngineErrorCode Execute() override;
    void Cancelled() override;

private:
    // Shared with the thread that asks the drives, which may outlive the job.
    struct Asking {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        bool abandoned = false;  // the job stopped waiting
        bool found = false;
        bool ready = false;
        std::string discPath;
        std::unique_ptr<OpticalDriveScan> scan;
    };

    std::string driveName_;
    std::shared_ptr<Asking> asking_ = std::make_shared<Asking>();
    std::unique_ptr<OpticalDriveScan> scan_;
    bool found_ = false;
    bool ready_ = false;
    std::string discPath_;
    OpenStep open_;
    std::function<void()> cancelOpen_;
    bool openTried_ = false;
};
