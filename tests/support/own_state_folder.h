// Each test keeps its state folder (XDG_STATE_HOME, where the index of undo
// journals lives) to itself. Test programs run side by side, and a file one
// of them deletes frees an inode another may be given next: an index shared
// between them would hand the second an entry of the first, and a journal
// it never wrote.
#pragma once

namespace testsupport {

// Adds the listener that gives each test a fresh state folder of its own
// (left behind only when the test failed), for the test program and every
// program it starts.
void GiveEachTestItsOwnStateFolder();

}  // namespace testsupport
