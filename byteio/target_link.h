// Where a save, a conversion, a copy or an extraction writes when the name it
// was given, or a folder on its way, is a symbolic link. Our code follows
// such a link itself, so the kernel's guard for links in shared folders
// never sees it (and many systems leave that guard off): the same rule is
// applied here. A link is followed only when it belongs to the user (or to
// root) and sits in a folder whose owner is the user (or root) and that
// nobody else may change (not writable by group or others, or sticky, where
// only an entry's owner may replace it). Any other link could have been put
// there, or swapped in, by another user to make us write over a file of
// theirs choosing.
#pragma once

#include <string>

// A file reached through its name one component at a time, every link on
// the way (folders too) followed only under the rule above. Opening an image
// that a later save writes in place goes through here, so that the save
// writes the file that was checked, whatever is put under the name since.
struct HeldName {
    // An O_PATH descriptor of the file itself (never a link), or -1. The
    // caller owns it.
    int fd = -1;
    // The name it was reached by, with no link in it.
    std::string path;
    // The folder it was found in (an O_PATH descriptor the caller owns), and
    // its name there: files made beside it (an undo journal) go into that
    // folder, whatever is renamed on the way to it since.
    int folder = -1;
    std::string name;
    // Set when a link on the way may not be followed: that link's path.
    std::string refused;
    // The system's reason when the name could not be walked otherwise.
    int error = 0;
};

HeldName WalkToFile(const std::string& path);

// Where an output named path is made: the folder its last name is in,
// reached as WalkToFile reaches a file (a link at the last name is followed
// too, under the same rule, to the name it leads to). The output is then made
// or replaced relative to fd alone, so a link put on the way later changes
// nothing.
struct HeldFolder {
    // The folder, open for reading (the caller owns it), or -1.
    int fd = -1;
    // Its path, with no link in it.
    std::string folder;
    // The name to make in it, which need not exist; empty when the path
    // names a folder itself ("/", "..").
    std::string name;
    // Set when a link on the way may not be followed: that link's path.
    std::string refused;
    // The system's reason when the folder could not be reached otherwise.
    int error = 0;
};

HeldFolder WalkToFolderOf(const std::string& path);
