#include "imagemodel/write_behind.h"

#include <fcntl.h>

void WriteBehind::Advance(uint64_t end) {
    if (fd_ < 0) return;
    while (end >= started_ + kWindow) {
        // Only a hint to the kernel: a page that fails to go out fails the
        // fsync before the rename, which is where a failed save is reported.
        (void)::sync_file_range(fd_, static_cast<off64_t>(started_), kWindow, SYNC_FILE_RANGE_WRITE);
        started_ += kWindow;
        if (started_ - waited_ > kWindow) {
            // The window before the one just started has had a window's worth
            // of writing to get out; waiting on it keeps the dirty pages
            // bounded, so the writer never runs far ahead of the disk.
            (void)::sync_file_range(fd_, static_cast<off64_t>(waited_), kWindow,
                                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                        SYNC_FILE_RANGE_WAIT_AFTER);
            waited_ += kWindow;
        }
    }
}
