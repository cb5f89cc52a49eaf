// Puts a multi-boot menu onto the open image: each image entry's boot image
// as "mboot/<position>.bin", the script "mboot.mbt" and the menu program
// "mboot.bin" in the root, and the loader as the El Torito boot image.
#pragma once

#include "boot/multi_boot_image.h"

class QuarnellControl;
class QuarnellNodeObject;
class QuarnellNodeTree;

// Told of every change Apply makes, so that the windows can follow.
class MultiBootViews {
public:
    virtual ~MultiBootViews() = default;
    // Before the node leaves its folder (it is deleted then).
    virtual void NodeRemoving(QuarnellNodeObject* /*node*/) {}
    virtual void NodeAdded(QuarnellNodeObject* /*node*/) {}
    virtual void BootStateChanged(bool /*bootable*/) {}
};

struct MultiBootApplyResult {
    int code = 0;
    int entry = -1;  // position of the entry that failed, -1 for the menu's own files
};

// Every image is first read into a fresh folder under workFolder (the images
// taken from nodes of the open image or from the project file included), so
// that nothing is read after something was removed; a failure up to then
// changes nothing. Entries whose image came from a node refer afterwards to
// the node placed for them.
MultiBootApplyResult ApplyMultiBootToImage(CorvinMultiBootImage& model, QuarnellControl& image,
                                           const char* workFolder, MultiBootViews* views = nullptr);

// Replaces `name` in folder by the host file at path; the new node in placed.
[[nodiscard]] int PlaceBootItemImage(QuarnellNodeTree* folder, const char* name, const char* path,
                                     MultiBootViews* views, QuarnellNodeObject** placed);
