// A rename that never replaces what stands under the new name. Some file
// systems refuse the kernel's flag for it (FUSE file systems of an older
// protocol such as ntfs-3g and sshfs, older ZFS, CephFS); there the same
// promise is kept another way, so an output still gets its name.
#pragma once

namespace platform {

// Gives the entry `from` of the open folder `fromDir` the name `to` in the
// open folder `toDir`, only while nothing stands under that name. Where the
// file system refuses the flag, the entry is linked under the new name and
// its old name removed (a link never replaces either); where it takes no
// links, the name is looked at and the entry renamed while nothing is seen
// there. Answers 0, or the system's reason: EEXIST when the name is taken.
int RenameNoReplace(int fromDir, const char* from, int toDir, const char* to);

}  // namespace platform
