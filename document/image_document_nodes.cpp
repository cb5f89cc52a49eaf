// The ISO page's edits of single nodes, image properties and the boot image.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "document/image_document.h"
#include "document/image_node_lookup.h"
#include "document/uif_save.h"
#include "imagemodel/node_edit.h"
#include "imagemodel/node_extract.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_link.h"
#include "imagemodel/node_path.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "volumefs/el_torito.h"

QuarnellNodeObject* ImageDocument::FindNodeLocked(const std::string& path) const {
    return FindImageNode(control_->Root(), path, true);
}

EngineErrorCode ImageDocument::RemoveNode(const std::string& path) {
    std::lock_guard hold(lock_);
    QuarnellNodeObject* node = FindNodeLocked(path);
    if (!node) return kErrLoadFile;
    QuarnellNodeTree* parent = node->Parent();
    if (!parent || (node->flags & kNodeLocked)) return kErrFailed;
    // A Mac file goes with its fork, whichever of their rows was chosen.
    node = parent->EditedWhole(node);
    if (node->flags & kNodeLocked) return kErrFailed;
    const std::string gone = ChildImagePath(PathOfLocked(parent), node->name.Text());
    // The working folder must never point at a folder that is going away.
    for (const QuarnellNodeTree* at = folder_; at; at = at->parent)
        if (at == node) {
            folder_ = parent;
            break;
        }
    const EngineErrorCode removed = parent->RemoveChildWithFork(node);
    if (removed != kErrSuccess) return removed;
    control_->SetModified(true);
    Notify([&](DocumentObserver& o) { o.NodeRemoved(gone); });
    NotifyModifiedLocked();
    return kErrSuccess;
}

bool ImageDocument::NameFitsEveryTree(const std::string& name) {
    // "/" parts Rock Ridge, UDF and HFS+ paths and "\\" the image's own
    // paths; Joliet refuses the rest, so the trees would tell different names.
    // A ";" needs no refusal: the node's rename cuts the name there.
    return std::none_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || std::strchr("/\\*:?", c) != nullptr;
    });
}

EngineErrorCode ImageDocument::RenameNode(const std::string& path, const std::string& newName) {
    std::lock_guard hold(lock_);
    QuarnellNodeObject* node = FindNodeLocked(path);
    if (!node) return kErrLoadFile;
    if (node->flags & kNodeLocked) return kErrFailed;
    QuarnellNodeTree* parent = node->Parent();
    if (!parent) {
        // The root's name is the volume label.
        const EngineErrorCode renamed = node->Rename(newName.c_str());
        if (renamed != kErrSuccess) return renamed;
        control_->SetVolumeLabel(node->name.Text());
        control_->SetModified(true);
        Notify([](DocumentObserver& o) { o.NodeChanged("\\"); });
        Notify([](DocumentObserver& o) { o.PropertiesChanged(); });
        NotifyModifiedLocked();
        return kErrSuccess;
    }
    if (newName.empty() || !NameFitsEveryTree(newName)) return kErrFailed;
    if (parent->HasChild(newName.c_str())) return kErrNameExists;
    // A Mac file and its fork keep one name, whichever of their rows was
    // chosen: the fork is renamed first and named back when the file cannot be.
    node = parent->EditedWhole(node);
    if (node->flags & kNodeLocked) return kErrFailed;
    const std::string oldName = node->name.Text();
    const std::string oldPath = ChildImagePath(PathOfLocked(parent), oldName);
    QuarnellNodeObject* fork = parent->ForkOf(node);
    if (fork) {
        const EngineErrorCode forkRenamed = fork->Rename(newName.c_str());
        if (forkRenamed != kErrSuccess) return forkRenamed;
    }
    const EngineErrorCode renamed = node->Rename(newName.c_str());
    if (renamed != kErrSuccess) {
        if (fork) (void)fork->Rename(oldName.c_str());
        return renamed;
    }
    control_->SetModified(true);
    const std::string newPath = ChildImagePath(PathOfLocked(parent), node->name.Text());
    // A rename is a node going and one coming: every observer keeps its
    // paths right without a notification of its own.
    Notify([&](DocumentObserver& o) { o.NodeRemoved(oldPath); });
    Notify([&](DocumentObserver& o) { o.NodeAdded(newPath); });
    NotifyModifiedLocked();
    return kErrSuccess;
}

EngineErrorCode ImageDocument::AddNewFolder(const std::string& folderPath, const std::string& name,
                                            std::string* madePath) {
    std::lock_guard hold(lock_);
    QuarnellNodeTree* folder = FindImageFolder(control_->Root(), folderPath);
    if (!folder) return kErrLoadFile;
    QuarnellNodeTree* made = nullptr;
    const EngineErrorCode added = folder->AddNewFolder(&made, name.empty() ? nullptr : name.c_str());
    if (added != kErrSuccess || !made) return added != kErrSuccess ? added : kErrFailed;
    control_->SetModified(true);
    const std::string path = ChildImagePath(PathOfLocked(folder), made->name.Text());
    if (madePath) *madePath = path;
    Notify([&](DocumentObserver& o) { o.NodeAdded(path); });
    NotifyModifiedLocked();
    return kErrSuccess;
}

bool ImageDocument::SetNodesHidden(const std::vector<std::string>& paths, bool hide) {
    std::lock_guard hold(lock_);
    bool any = false;
    for (const std::string& path : paths) {
        QuarnellNodeObject* found = FindNodeLocked(path);
        QuarnellNodeTree* parent = found ? found->Parent() : nullptr;
        // A Mac file is hidden with its fork, whichever of their rows was chosen.
        QuarnellNodeObject* node = parent ? parent->EditedWhole(found) : found;
        if (!node) continue;
        bool changed = false;
        for (QuarnellNodeObject* each : {node, parent ? parent->ForkOf(node) : nullptr}) {
            if (!each || ((each->isoFlags & kIsoHidden) != 0) == hide) continue;
            if (hide) each->isoFlags |= kIsoHidden;
            else each->isoFlags &= ~uint32_t(kIsoHidden);
            // The record that carries the flag lies in the parent folder.
            each->SetChanged(true);
            changed = true;
        }
        if (!changed) continue;
        if (parent) parent->SetChanged(true);
        any = true;
        const std::string told = parent ? ChildImagePath(PathOfLocked(parent), node->name.Text()) : path;
        Notify([&](DocumentObserver& o) { o.NodeChanged(told); });
    }
    if (any) control_->SetModified(true);
    NotifyModifiedLocked();
    return any;
}

void ImageDocument::SetNodeLocked(const std::string& path, bool locked) {
    std::lock_guard hold(lock_);
    QuarnellNodeObject* node = FindNodeLocked(path);
    if (!node) return;
    if (locked) node->flags |= kNodeLocked;
    else node->flags &= ~uint32_t(kNodeLocked);
    Notify([&](DocumentObserver& o) { o.NodeChanged(path); });
}

namespace {

// The bytes of one node's extraction told to a job's step.
struct ExtractStep {
    const JobStep* step;
    const std::string* path;
    QuarnellControl* control;

    static void Tell(void* user, QuarnellNodeObject*, uint64_t done) {
        auto* self = static_cast<ExtractStep*>(user);
        if ((*self->step)({JobPhase::Extracting, done, 0, *self->path})) self->control->SetCancelRequested(true);
    }
};

}  // namespace

EngineErrorCode ImageDocument::ExtractNodeAs(const std::string& path, const std::string& folder,
                                             const std::string& hostName, const JobStep& step) {
    std::lock_guard hold(lock_);
    QuarnellNodeObject* node = FindNodeLocked(path);
    if (!node) return kErrLoadFile;
    if (!control_->ImageUnchanged()) return kErrImageReplaced;
    // A link is never made on the host here: what it leads to inside the
    // image is copied in under its name, or nothing is.
    if (IsLinkNode(node) && !(node->flags & kNodeNew)) {
        node = LinkedFileInImage(node);
        if (!node) return kErrLoadFile;
    }
    if (!step) return ::ExtractNodeAs(node, folder.c_str(), hostName, 1, nullptr, nullptr);
    const CancelWatch watch(cancelReach_, *control_);
    ExtractStep told{&step, &path, control_.get()};
    EngineErrorCode result = static_cast<EngineErrorCode>(
        ::ExtractNodeAs(node, folder.c_str(), hostName, 1, ExtractStep::Tell, &told));
    if (control_->CancelRequested()) result = kErrCancelled;
    return result;
}

std::string ImageDocument::LinkTargetText(const std::string& path) const {
    std::lock_guard hold(lock_);
    const QuarnellNodeObject* node = FindNodeLocked(path);
    return node && IsLinkNode(node) && !(node->flags & kNodeNew) ? node->Extras().linkTarget : std::string();
}

ImageProperties ImageDocument::Properties() const {
    std::lock_guard hold(lock_);
    const QuarnellControl& c = *control_;
    ImageProperties p;
    p.texts = c.Texts();
    p.fileSystems = c.FileSystems();
    p.names = c.Names();
    p.allocOnce = c.Saving().allocOnce;
    p.idOptions = c.Saving().volumeIdOptions;
    p.pvdSerial = c.Image().pvdSerial;
    p.svdSerial = c.Image().svdSerial;
    return p;
}

void ImageDocument::SetProperties(const ImageProperties& p, const std::string& volumeName) {
    std::lock_guard hold(lock_);
    QuarnellControl& c = *control_;
    c.SetDescriptorTexts(p.texts);
    c.SetFileSystemSwitches(p.fileSystems);
    c.SetJolietWanted(p.fileSystems.jolietOn);
    c.SetIsoLevel(p.names.isoLevel);
    c.SetNameCase(p.names.nameCase);
    c.SetAllocOnce(p.allocOnce);
    c.SetVolumeIdOptions(p.idOptions);
    // A new name is the label of every volume, each descriptor's in its own
    // room; the name unchanged, each volume keeps its own label.
    if (c.Root() && !volumeName.empty() && volumeName != c.Root()->name.Text() &&
        c.Root()->Rename(volumeName.c_str()) == kErrSuccess)
        c.SetVolumeLabel(c.Root()->name.Text());
    c.SetModified(true);
    Notify([](DocumentObserver& o) { o.NodeChanged("\\"); });
    Notify([](DocumentObserver& o) { o.PropertiesChanged(); });
    NotifyModifiedLocked();
}

bool ImageDocument::IsBootable() const {
    std::lock_guard hold(lock_);
    return control_->IsBootable();
}

bool ImageDocument::HasUnkeptBootRecord() const {
    std::lock_guard hold(lock_);
    return control_->HasUnkeptBootRecord();
}

namespace {

std::vector<std::string> NameUnsizedEntries(const QuarnellControl& control) {
    static const char* const kMedia[] = {"no emulation", "1.2 MB floppy", "1.44 MB floppy", "2.88 MB floppy",
                                         "hard disk emulation"};
    std::vector<std::string> lines;
    if (!control.HasUnkeptBootRecord()) return lines;
    for (const BootEntryUnsized& entry : control.Boot().bootEntriesUnsized) {
        const char* media = entry.mediaType < std::size(kMedia) ? kMedia[entry.mediaType] : "unknown emulation";
        lines.push_back("entry " + std::to_string(entry.number) + " (" + volumefs::BootPlatformName(entry.platformId) +
                        ", " + media + ", sector " + std::to_string(entry.loadSector) + ")");
    }
    return lines;
}

}  // namespace

std::vector<std::string> ImageDocument::BootEntriesUnsized() const {
    std::lock_guard hold(lock_);
    return NameUnsizedEntries(*control_);
}

std::vector<std::string> ImageDocument::BootEntriesCopyLacks(SaveTarget target) const {
    std::lock_guard hold(lock_);
    // A UIF image is packed anew from a new layout even when saved in place.
    if (target == SaveTarget::InPlace && !IsOpenedUif(control_->ImageFile())) return {};
    if (target != SaveTarget::InPlace && control_->SaveAsCopiesOpenedFile(target == SaveTarget::Bin)) return {};
    return NameUnsizedEntries(*control_);
}

namespace {

// The files of the opened image whose records say Form 2 (or interleaved or
// CD-DA data) and whose data a new layout copies.
std::vector<std::string> NameForm2Files(const QuarnellControl& control) {
    std::vector<std::string> paths;
    if (!control.Root()) return paths;
    std::vector<const QuarnellNodeObject*> folders{control.Root()};
    while (!folders.empty()) {
        const auto* folder = static_cast<const QuarnellNodeTree*>(folders.back());
        folders.pop_back();
        for (const QuarnellNodeObject* child : folder->children) {
            if (!child) continue;
            if (child->IsDirectory()) folders.push_back(child);
            else if (child->IsFile() && child->versionSuffix >= 2 && child->size > 0 && !child->writeWithoutData &&
                     !(child->flags & (kNodeNew | kNodeProvider)))
                paths.push_back(NodePath(child));
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

std::vector<std::string> ImageDocument::Form2FilesCopyCuts(SaveTarget target) const {
    std::lock_guard hold(lock_);
    // A save in place leaves the files in their sectors (a UIF packed anew
    // holds a stream of 2,048-byte sectors, as it did).
    if (target == SaveTarget::InPlace || control_->SaveAsCopiesOpenedFile(target == SaveTarget::Bin)) return {};
    // A plain image or UIF of 2,048-byte sectors held no more of them.
    const CorvinFile* opened = control_->ImageFile();
    uint64_t hostOffset = 0;
    if (!opened || IsOpenedUif(opened) || opened->HoldsSectorsAlone(&hostOffset)) return {};
    return NameForm2Files(*control_);
}

EngineErrorCode ImageDocument::SaveBootImage(const std::string& target, const JobStep& step) {
    std::lock_guard hold(lock_);
    if (!step) return static_cast<EngineErrorCode>(control_->SaveBootImage(target.c_str(), 0));
    const CancelWatch watch(cancelReach_, *control_);
    control_->SetCancelRequested(step({JobPhase::Extracting, 0, 0, target}));
    QuarnellControl* control = control_.get();
    // The engine's own code tells whether it stopped: a cancel after the
    // last piece still ends in a whole file.
    const EngineErrorCode result = static_cast<EngineErrorCode>(
        control->SaveBootImage(target.c_str(), 0, [&step, &target, control](uint64_t done, uint64_t total) {
            if (step({JobPhase::Extracting, done, total, target})) control->SetCancelRequested(true);
        }));
    return result;
}
