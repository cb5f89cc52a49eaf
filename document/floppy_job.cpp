/*
 * Copies between floppy and image file in the chosen direction, and the copy's code becomes the
 * job's.
 */
#include "document/floppy_job.h"

#include "boot/floppy_reader.h"
#include "boot/floppy_writer.h"

// Report's answer is dropped: the copy learns of a cancel through CancelFlag.
void FloppyJob::Step(void* user, uint64_t done, uint64_t total) {
    auto* job = static_cast<FloppyJob*>(user);
    (void)job->Report({JobPhase::Copying, done, total, job->image_});
}

EngineErrorCode FloppyJob::Execute() {
    const int code = direction_ == FloppyDirection::ReadDisk
                         ? ReadFloppyImageNT(device_, image_, Step, this, &CancelFlag())
                         : WriteFloppyImageNT(image_, device_, Step, this, &CancelFlag());
    return static_cast<EngineErrorCode>(code);
}
