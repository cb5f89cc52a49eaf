#include "document/drive_disc_job.h"

#include "document/burner_look.h"
#include "document/optical_drives.h"
#include "imagemodel/background_work.h"
#include "imagemodel/quarnell_control.h"

DriveDiscJob::DriveDiscJob(std::string driveName, JobProgressSink progress)
    : DriveDiscJob(std::move(driveName), std::make_shared<Asking>(), std::move(progress)) {}

DriveDiscJob::DriveDiscJob(std::string driveName, std::shared_ptr<Asking> asking, JobProgressSink progress)
    : DriveBesideJob(asking, std::move(progress)), driveName_(std::move(driveName)), asking_(std::move(asking)) {}

DriveDiscJob::~DriveDiscJob() { Wait(); }

void DriveDiscJob::Asking::StopLocked() {
    if (reading) reading->SetCancelRequested(true);
}

void DriveDiscJob::AskAndRead(const std::shared_ptr<Asking>& asking, const std::string& name, bool read) {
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
    ImageDocument::DiscRead disc;
    const bool tried = read && found && ready;
    if (tried) {
        // Read while the drives are held. Its steps reach the job only
        // through the shared state; once the job is gone they stop the read.
        const JobStep step = [&asking](const JobProgress& event) { return asking->Step(event); };
        disc = ImageDocument::ReadDisc(path, asking->prompts.get(), step, [&asking](QuarnellControl* reading) {
            std::lock_guard hold(asking->lock);
            asking->reading = reading;
            if (reading && asking->stop) reading->SetCancelRequested(true);
        });
    }
    {
        std::lock_guard hold(asking->lock);
        asking->found = found;
        asking->ready = ready;
        asking->readTried = tried;
        asking->discPath = std::move(path);
        // Kept only for a job still waiting; else the drives and the read
        // go here.
        if (!asking->abandoned) {
            if (found && ready) asking->scan = std::move(scan);
            asking->read = std::move(disc);
        }
    }
}

EngineErrorCode DriveDiscJob::Execute() {
    if (Report({JobPhase::Opening, 0, 0, driveName_})) return kErrCancelled;
    asking_->prompts = std::make_unique<DetachablePrompts>(document_ ? document_->Prompts() : nullptr);
    if (!RunBeside(driveName_, [asking = asking_, name = driveName_, read = document_ != nullptr] {
            AskAndRead(asking, name, read);
        })) {
        Abandon();
        return kErrCancelled;
    }
    std::unique_lock hold(asking_->lock);
    found_ = asking_->found;
    ready_ = asking_->ready;
    discPath_ = asking_->discPath;
    scan_ = std::move(asking_->scan);
    openTried_ = asking_->readTried;
    ImageDocument::DiscRead disc = std::move(asking_->read);
    hold.unlock();
    if (!openTried_) return kErrSuccess;
    // A cancel that came as the read ended is seen by the take's step.
    return document_->TakeDisc(std::move(disc), discPath_, [this](const JobProgress& event) { return Report(event); });
}

void DriveDiscJob::Abandon() {
    ImageDocument::DiscRead dropped;
    {
        std::lock_guard hold(asking_->lock);
        dropped = std::move(asking_->read);
    }
    // A read that ended just before the cancel: its tree goes off the way.
    if (dropped.control) ProcessBackgroundWorkers().Start([old = std::move(dropped.control)]() mutable { old.reset(); });
}
