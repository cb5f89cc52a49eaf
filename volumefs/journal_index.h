// The user's own index of the undo journals of saves in progress, keyed by
// the image file's device and inode. The journal lies beside the image; the
// index lets an image that was moved or renamed since (on the same file
// system, so it keeps its inode) find it all the same. It lives in the
// user's state folder ($XDG_STATE_HOME, else ~/.local/state, then
// quarnell/): one small file per journal that holds the journal's path.
// Without either variable there is no index, and none where a home that
// does not exist or another user's folder would have to hold it (a run as
// root with a user's HOME makes nothing in that home): saves go on without
// one.
#pragma once

#include <cstdint>
#include <string>

namespace journalindex {

// The index's folder ("" when there is none).
std::string FolderPath();
// Records (durably) that the journal at journalPath belongs to the image
// file (device, inode). False when the index is there but cannot be written
// (errno says why).
bool Put(uint64_t device, uint64_t inode, const std::string& journalPath);
// The journal path recorded for the image file: 0 with journalPath set,
// ENOENT when none is recorded, else the system's reason the index could not
// be read (a journal may be recorded there all the same).
int Look(uint64_t device, uint64_t inode, std::string& journalPath);
// The journal path recorded for the image file, or "" when none is or the
// index could not be read.
std::string Find(uint64_t device, uint64_t inode);
// Removes the entry, if there is one.
void Remove(uint64_t device, uint64_t inode);

}  // namespace journalindex
