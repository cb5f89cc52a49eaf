// What the boot dialogs do to an open image document: its boot state, its
// boot image set from a file or a floppy, and multi-boot menus put onto it.
// Each step that changes the image holds the document's lock and tells the
// document's observers every node it adds or removes, the new boot settings
// and the modified flag, as every other edit does.
#pragma once

#include <functional>
#include <string>

#include "boot/boot_option_steps.h"
#include "boot/multi_boot_apply.h"

class ImageDocument;
class MultiBootEditor;
class QuarnellControl;
class QuarnellNodeObject;

class BootEditing {
public:
    // workFolder receives the floppy image ("tmpboot.img") and the staged
    // boot images the image refers to until it is saved.
    BootEditing(ImageDocument& document, std::string workFolder);

    ImageDocument& Document() const { return document_; }
    const std::string& WorkFolder() const { return workFolder_; }
    bool IsBootable() const;

    // The boot options dialog's OK: the fields checked, the floppy read (its
    // progress and cancel from the request) before the document is locked,
    // then the boot image set.
    BootOptionOutcome SetBootOption(const BootOptionRequest& request);
    // Loads a project file and puts its menu onto the image; a load failure
    // is its code with entry -1 and changes nothing.
    MultiBootApplyResult ApplyMultiBootFile(const std::string& mbiPath);
    // The editor's menu put onto the image; its entries that came from the
    // image refer afterwards to the nodes placed for them.
    MultiBootApplyResult ApplyMultiBoot(MultiBootEditor& editor);

    // The file at an image path, for a menu entry taken from the open image;
    // null when the path names no file. The pointer stays valid while the
    // document is not edited by anything but this object's Apply.
    QuarnellNodeObject* FileNode(const std::string& path) const;

private:
    // Runs apply on the image under the document's lock, then tells the
    // observers what it placed and removed.
    MultiBootApplyResult Apply(const std::function<MultiBootApplyResult(QuarnellControl&, MultiBootViews&)>& apply);

    ImageDocument& document_;
    std::string workFolder_;
};
