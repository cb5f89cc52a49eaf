// Files that must not outlive an interrupted run: a new image is written under
// a temporary name, and if the program is stopped by SIGINT, SIGTERM or SIGHUP
// before the rename, the handler removes that file so nothing half-written
// stays behind. Registration is cheap and safe to use without handlers.
#pragma once

namespace platform {

// Installs the handlers (once; later calls do nothing). The handler removes
// every registered file, then lets the signal end the process as it would
// have.
void InstallSignalCleanup();

// Registers path for removal on a fatal signal; answers a slot to pass to
// ForgetOnSignal, or -1 when the table is full or the path too long (the
// file is then simply not removed by a handler).
int RemoveOnSignal(const char* path);
void ForgetOnSignal(int slot);

}  // namespace platform
