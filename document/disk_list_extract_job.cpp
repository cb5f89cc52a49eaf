/*
 * Extracts a list of image nodes into one host folder during a single hold of the document's lock.
 * The paths are resolved first, then host names are made for the whole list at once, and then the
 * items are extracted in order, each with its own byte total. Warnings from the engine gather in
 * kept and move into the item's result when it ends. The first item that is missing or fails ends
 * the loop, and its code becomes the job's result.
 */
#include "document/disk_list_extract_job.h"

#include <utility>

#include "boot/disk_image_codes.h"
#include "boot/fat_control.h"
#include "boot/fat_nodes.h"
#include "document/disk_image_document.h"
#include "document/item_byte_tally.h"
#include "imagemodel/host_target.h"
#include "imagemodel/safe_name.h"

namespace {

// The engine's bytes per file, told per item; a cancel from the dialog stops it.
struct ItemBytes {
    std::function<bool(uint64_t)> tell;
    std::atomic<uint8_t>* cancel;
    ItemByteTally<CorvinDIObject> tally{};

    static void Tell(void* user, CorvinDIObject* node, uint64_t done) {
        auto* self = static_cast<ItemBytes*>(user);
        if (self->tell(self->tally.Tell(node, done))) self->cancel->store(1);
    }
};

NodeEditResult Item(const CorvinDIObject& node, std::string hostName) {
    NodeEditResult result;
    result.name = node.Parent ? node.Name : "\\";
    result.isFolder = node.IsFolder();
    result.hostName = std::move(hostName);
    return result;
}

}  // namespace

EngineErrorCode DiskListExtractJob::Execute() {
    std::lock_guard hold(document_.lock_);
    if (!document_.control_) return kErrNoFileOpened;
    std::vector<CorvinDIObject*> nodes;
    // Paths not found stay in the list as null, so nodes[i] and nodePaths_[i] keep matching.
    for (const std::string& path : nodePaths_) nodes.push_back(document_.FindLocked(path));
    // Items from several folders may share a host name: the later ones are
    // renamed as entries of one folder are.
    std::vector<std::string_view> names;
    for (const CorvinDIObject* node : nodes)
        if (node && node->Parent) names.push_back(node->Name);
    std::vector<bool> renamed;
    const std::vector<std::string> hostNames = MakeHostFileNames(names, &renamed);

    CorvinFATControl& control = *document_.control_;
    control.Cancel = 0;
    // The files each item left as they were, named in its warnings.
    std::vector<std::string> kept;
    control.ExtractWarning = [&kept](const std::string& text) { kept.push_back(text); };
    HostFolder target;
    const bool opened = target.OpenRoot(target_) == 0;
    // Index into hostNames, which has no entry for the root or a missing node. For "\", "\A", "\B"
    // it holds two names, so the item at i = 1 uses entry 0.
    size_t named = 0;
    for (size_t i = 0; i < nodes.size() && opened && control.Cancel == 0; ++i) {
        // A null node casts to null, so a path that was not found ends up here too.
        auto* node = dynamic_cast<CorvinFATDIObject*>(nodes[i]);
        if (!node) {
            NodeEditResult missing;
            missing.name = nodePaths_[i];
            missing.status = NodeEditStatus::NameNotFound;
            missing.code = kDiFailed;
            nodes_.push_back(std::move(missing));
            break;
        }
        // Takes the document's lock again, which works because the mutex is recursive.
        const uint64_t total = document_.NodeBytes(nodePaths_[i]);
        ItemBytes bytes{[this, i, total](uint64_t done) {
                            return Report({JobPhase::Extracting, done, total, nodePaths_[i]});
                        },
                        &control.Cancel};
        int code;
        NodeEditResult result;
        if (!node->Parent) {
            // The root's content goes into the folder itself.
            result = Item(*node, {});
            code = node->Extract(target_.c_str(), overwrite_ ? 1 : 0, ItemBytes::Tell, &bytes);
        } else {
            result = Item(*node, hostNames[named]);
            if (renamed[named])
                AddDiagnostic("'" + result.name + "' was extracted as '" + result.hostName +
                              "': another item has the same host name");
            ++named;
            code = node->ExtractInto(target, result.hostName, overwrite_ ? 1 : 0, ItemBytes::Tell, &bytes);
        }
        if (code != kDiOk) {
            result.status = NodeEditStatus::Failed;
            result.code = code;
        }
        // Empties kept as well, so the next item starts without these warnings.
        result.warnings = std::exchange(kept, {});
        for (const std::string& warning : result.warnings) AddDiagnostic(result.name + ": " + warning);
        nodes_.push_back(std::move(result));
        if (code != kDiOk) break;
    }
    // Asks the job too, since a cancel that arrives after the last report never reaches the flag.
    const bool stopped = control.Cancel != 0 || CancelRequested();
    control.Cancel = 0;
    // The handler refers to the local kept, so it has to be removed before this returns.
    control.ExtractWarning = nullptr;
    // The loop did not run in this case, so no item result carries a code.
    if (!opened) diskResult_ = kDiFailed;
    for (const NodeEditResult& r : nodes_)
        if (r.status == NodeEditStatus::Failed || r.status == NodeEditStatus::NameNotFound) diskResult_ = r.code;
    if (diskResult_ != kDiOk) {
        AddDiagnostic(DiskResultText(diskResult_));
        return diskResult_;
    }
    return stopped ? kErrCancelled : kErrSuccess;
}
