#include "document/drive_disc_job.h"

#include <thread>

#include "document/burner_look.h"
#include "document/optical_drives.h"

DriveDiscJob::DriveDiscJob(std::string driveName, JobProgressSink progress)
    : DocumentJob(std::move(progress)), driveName_(std::move(driveName)) {}

DriveDiscJob::~DriveDiscJob() { Wait(); }

EngineErrorCode DriveDiscJob::Execute() {
    if (Report({JobPhase::Opening, 0, 0, driveName_})) return kErrCancelled;
    std::thread([asking = asking_, name = driveName_] {
        auto scan = std::make_unique<OpticalDriveScan>();
        bool found = false, ready = false;
        std::string path;
        const std::vector<OpticalDrive>& drives = scan->Drives();
        for (size_t i = 0; i < drives.size() && !found; ++i) {
            if (drives[i].name != name) continue;
            found = true;
            ready = DiscReady(drives[i].handle);
            const uint32_t transfer = drives[i].maxTransfer != 0 ? drives[i].maxTransfer : DefaultMaxTransfer();
            if (ready) path = DiscImagePath(static_cast<uint32_t>(i), transfer);
        }
        std::lock_guard hold(asking->lock);
        asking->found = found;
        asking->ready = ready;
        asking->discPath = std::move(path);
        // Kept only for a job still waiting; else the drives go here.
        if (found && ready && !asking->abandoned) asking->scan = std::move(scan);
        asking->done = true;
        asking->ended.notify_all();
    }).detach();
    std::unique_lock hold(asking_->lock);
    asking_->ended.wait(hold, [this] { return asking_->done || CancelRequested(); });
    if (!asking_->done) {
        asking_->abandoned = true;
        return kErrCancelled;
    }
    found_ = asking_->found;
    ready_ = asking_->ready;
    discPath_ = asking_->discPath;
    scan_ = std::move(asking_->scan);
    hold.unlock();
    if (!open_ || !ready_) return kErrSuccess;
    openTried_ = true;
    return open_(discPath_, [this](const JobProgress& event) { return Report(event); });
}

void DriveDiscJob::Cancelled() {
    {
        std::lock_guard hold(asking_->lock);
        asking_->ended.notify_all();
    }
    if (cancelOpen_) cancelOpen_();
}
