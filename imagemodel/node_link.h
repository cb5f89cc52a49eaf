// Symbolic links of an opened image (Rock Ridge): what one leads to inside
// the image, for the commands that show a link's content without ever making
// or following a link on the host.
#pragma once

class QuarnellNodeObject;
class QuarnellNodeFile;

// Whether the node is a symbolic link read from the image.
bool IsLinkNode(const QuarnellNodeObject* node);

// The regular file a link leads to inside the image, through at most a few
// further links; nullptr when it leads out of the image (an absolute target
// is read from the image's root, ".." above the root is outside), to a
// folder, a special file, a name the image lacks, or round in a loop.
QuarnellNodeFile* LinkedFileInImage(QuarnellNodeObject* link);
