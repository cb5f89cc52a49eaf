// Which drives a thread nobody waits for still holds, by the name the drive
// list gives them: a job's drive work left behind by a cancel
// (document/drive_beside.h), or one command of a disc opened as an image
// that its reader stopped waiting for (optical/raw_cd.h). A drive may hold
// one command for minutes (a scratched disc, a sector retried to its
// timeout); until that command returned, the next user of the drive waits,
// cancellably, rather than send it another.
//
// The record is never destroyed: a thread left behind may still hold a
// drive when the process ends.
#pragma once

#include <atomic>
#include <functional>
#include <string>

// Waits until nothing left behind holds the drive, then holds it (holds
// count: a command a holder left behind keeps the drive after the holder
// let go); false, and nothing held, once stop is raised (WakeDriveWaiters
// ends the wait at once; it is looked at every few milliseconds besides).
bool TakeDrive(const std::string& name, const std::atomic<bool>& stop);
void GiveDrive(const std::string& name);
void WakeDriveWaiters();
// How many callers wait for the drive now, in TakeDrive or for a command
// left behind in RunDriveCommandBeside: whoever looks can tell the next user
// of a drive has reached its wait.
int DriveWaiters(const std::string& name);

// One drive command run on a thread beside its caller, who waits for it
// until a stop flag of its own is raised and then leaves it behind: the
// command still holds the drive (TakeDrive waits for it), and the next
// command of the drive run this way waits until it returned. run gets a
// stop flag that is raised once the caller left; whatever run writes to
// must belong to it alone. True once run returned; false when the caller
// stopped first (also while waiting for a command left behind, in which
// case run never runs).
bool RunDriveCommandBeside(const std::string& name, const std::atomic<bool>& stop,
                           std::function<void(const std::atomic<bool>& abandoned)> run);
