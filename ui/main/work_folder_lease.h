// The work folder of a running Quarnell holds a lock file it keeps locked
// for its whole life, so a later start can tell a work folder whose process
// is gone (killed by a signal no handler sees, or crashed) and sweep it with
// the decoded files it still holds.
#pragma once

#include <string>

// Puts the lock file into our new work folder and locks it; the descriptor
// to keep open while the folder is in use, or -1.
int HoldWorkFolder(const std::string& folder);

// Removes the work folders of ours in base whose process is gone: only our
// own naming, only folders of this user reached without following a link,
// only those holding a lock file nobody holds or, without a lock file, the
// mark of a process that has ended. Folders with neither are left alone.
void SweepAbandonedWorkFolders(const std::string& base);
