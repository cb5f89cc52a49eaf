#include "document/drive_disc_job.h"

#include <set>
#include <thread>

#include "document/burner_look.h"
#include "document/optical_drives.h"
#include "imagemodel/background_work.h"
#include "imagemodel/quarnell_control.h"

namespace {

// The drives a job's asking thread holds, by name: one left behind by a
// cancel keeps its drive from later jobs until its command returned. Never
// destroyed: such a thread may still hold a drive when the process ends.
struct DrivesInUse {
    std::mutex lock;
    std::condition_variable freed;
    std::set<std::string> names;
};

DrivesInUse& InUse() {
    static DrivesInUse* const drives = new DrivesInUse;
    return *drives;
}

// Waits until no job's thread holds the drive, then holds it; false, and
// nothing held, once stop is set (WakeDriveWaiters ends the wait).
bool TakeDrive(const std::string& name, const std::atomic<bool>& stop) {
    DrivesInUse& drives = InUse();
    std::unique_lock hold(drives.lock);
    drives.freed.wait(hold, [&] { return stop || drives.names.count(name) == 0; });
    if (stop) return false;
    drives.names.insert(name);
    return true;
}

void GiveDrive(const std::string& name) {
    DrivesInUse& drives = InUse();
    std::lock_guard hold(drives.lock);
    drives.names.erase(name);
    drives.freed.notify_all();
}

void WakeDriveWaiters() {
    DrivesInUse& drives = InUse();
    std::lock_guard hold(drives.lock);
    drives.freed.notify_all();
}

}  // namespace

DriveDiscJob::DriveDiscJob(std::string driveName, JobProgressSink progress)
    : DocumentJob(std::move(progress)), driveName_(std::move(driveName)) {}

DriveDiscJob::~DriveDiscJob() { Wait(); }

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
        const JobStep step = [&asking](const JobProgress& event) {
            std::lock_guard hold(asking->lock);
            if (asking->abandoned) return true;
            asking->news = event;
            asking->ended.notify_all();
            return false;
        };
        disc = ImageDocument::ReadDisc(path, asking->prompts.get(), step, [&asking](QuarnellControl* reading) {
            std::lock_guard hold(asking->lock);
            asking->reading = reading;
            if (reading && asking->abandoned) reading->SetCancelRequested(true);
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
        asking->done = true;
        asking->ended.notify_all();
    }
    disc = {};
    scan.reset();
    GiveDrive(name);
}

EngineErrorCode DriveDiscJob::Execute() {
    if (Report({JobPhase::Opening, 0, 0, driveName_})) return kErrCancelled;
    if (!TakeDrive(driveName_, CancelFlag())) return kErrCancelled;
    asking_->prompts = std::make_unique<DetachablePrompts>(document_ ? document_->Prompts() : nullptr);
    std::thread([asking = asking_, name = driveName_, read = document_ != nullptr] {
        AskAndRead(asking, name, read);
    }).detach();
    std::unique_lock hold(asking_->lock);
    for (;;) {
        asking_->ended.wait(hold, [this] { return asking_->done || asking_->news || CancelRequested(); });
        if (CancelRequested()) break;
        if (!asking_->news) break;
        const JobProgress event = std::move(*asking_->news);
        asking_->news.reset();
        hold.unlock();
        (void)Report(event);
        hold.lock();
    }
    if (CancelRequested()) {
        hold.unlock();
        Abandon();
        return kErrCancelled;
    }
    found_ = asking_->found;
    ready_ = asking_->ready;
    discPath_ = asking_->discPath;
    scan_ = std::move(asking_->scan);
    openTried_ = asking_->readTried;
    ImageDocument::DiscRead disc = std::move(asking_->read);
    hold.unlock();
    if (!openTried_) return kErrSuccess;
    return document_->TakeDisc(std::move(disc), discPath_, [this](const JobProgress& event) { return Report(event); });
}

void DriveDiscJob::Abandon() {
    ImageDocument::DiscRead dropped;
    {
        std::lock_guard hold(asking_->lock);
        asking_->abandoned = true;
        asking_->prompts->Detach();
        if (asking_->reading) asking_->reading->SetCancelRequested(true);
        dropped = std::move(asking_->read);
    }
    // A read that ended just before the cancel: its tree goes off the way.
    if (dropped.control) ProcessBackgroundWorkers().Start([old = std::move(dropped.control)]() mutable { old.reset(); });
}

void DriveDiscJob::Cancelled() {
    {
        std::lock_guard hold(asking_->lock);
        // The read stops at its next command; one under way runs out.
        if (asking_->reading) asking_->reading->SetCancelRequested(true);
        asking_->ended.notify_all();
    }
    WakeDriveWaiters();
}
