// Finding a drive of the list by its name and whether a disc is ready in it,
// as a job: every drive is opened and asked on the way, and one that does not
// answer holds the job until its command times out. Given a document, the
// job also reads the disc, beside the document, and takes it in on the job's
// thread. The asking and the read run on a thread of their own that nobody
// waits for: a cancel ends the job at once and leaves the document as it was,
// while a read under way (a drive that retries one sector for minutes) goes
// on and its result is thrown away. Until that thread ended, no later job of
// the drive (an open or a copy) reaches it: it waits, cancellable, for it
// (document/drive_beside.h). Once the
// job ended with the disc found, the drives stay held while the job lives.
#pragma once

#include <memory>
#include <string>

#include "document/drive_beside.h"
#include "document/image_document.h"

class OpticalDriveScan;

class DriveDiscJob : public DriveBesideJob {
public:
    explicit DriveDiscJob(std::string driveName, JobProgressSink progress = {});
    ~DriveDiscJob() override;

    // Reads the found disc (ImageDocument::ReadDisc) and makes it document's
    // content (ImageDocument::TakeDisc) unless the job was cancelled first;
    // the take's code becomes the job's. Only the job's own thread touches
    // document, so it must outlive the job's run, not the read.
    void OpenInto(ImageDocument* document) { document_ = document; }
    // The disc was read (the job's code is its open's code).
    bool DiscOpenTried() const { return openTried_; }

    // Valid once the job ended with kErrSuccess.
    bool Found() const { return found_; }
    bool DiscIsReady() const { return ready_; }
    // The image path of the disc (DiscImagePath); empty unless ready.
    const std::string& DiscPath() const { return discPath_; }

protected:
    EngineErrorCode Execute() override;

private:
    // Shared with the thread that asks the drives and reads the disc (done
    // and abandoned as BesideDrive has them).
    struct Asking : BesideDrive {
        bool found = false;
        bool ready = false;
        bool readTried = false;
        std::string discPath;
        std::unique_ptr<OpticalDriveScan> scan;
        ImageDocument::DiscRead read;
        // The control being read, for a cancel to reach the drive's reads.
        QuarnellControl* reading = nullptr;
        // The read stops at its next command; one under way runs out.
        void StopLocked() override;
    };

    DriveDiscJob(std::string driveName, std::shared_ptr<Asking> asking, JobProgressSink progress);
    static void AskAndRead(const std::shared_ptr<Asking>& asking, const std::string& name, bool read);
    void Abandon();

    std::string driveName_;
    const std::shared_ptr<Asking> asking_;
    std::unique_ptr<OpticalDriveScan> scan_;
    bool found_ = false;
    bool ready_ = false;
    std::string discPath_;
    ImageDocument* document_ = nullptr;
    bool openTried_ = false;
};
