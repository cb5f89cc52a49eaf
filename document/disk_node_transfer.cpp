// Transfers into a disk-image folder that cross folders: host paths dropped
// or added, and nodes moved from other folders. Each taken name is asked
// about once; the first engine error ends the transfer and what came before
// it stays.
#include <sys/stat.h>

#include <optional>

#include "boot/disk_image_codes.h"
#include "boot/fat_control.h"
#include "document/disk_image_document.h"
#include "imagemodel/same_host_file.h"

namespace {

constexpr char kImageLeftOut[] = "the image file itself is not added into the image";
constexpr char kNameLeftOut[] =
    "not added: its name cannot be a FAT name (control characters, a slash or backslash, only dots, or over "
    "255 characters), or another item of its folder has the same name in another case";

// Parent walks and size sums never go deeper than the loader lets folders
// nest, with room for folders added from the host.
constexpr int kMaxWalkDepth = 4 * CorvinFATControl::kMaxFolderDepth;

NodeEditResult Outcome(std::string name, NodeEditStatus status, int code = kDiOk) {
    NodeEditResult result;
    result.name = std::move(name);
    result.status = status;
    result.code = code;
    return result;
}

// The name the engine gives a host path: the text after its last '/'.
std::string HostBaseName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path.substr(path.find_last_of('/') + 1);
}

// Whether candidate is node or one of node's folders.
bool HoldsNode(const CorvinDIObject* candidate, const CorvinDIObject* node) {
    int depth = 0;
    for (const CorvinDIObject* at = node; at && depth < kMaxWalkDepth; at = at->Parent, ++depth)
        if (at == candidate) return true;
    return false;
}

uint64_t BytesUnder(const CorvinDIObject* node, int depth) {
    if (!node->IsFolder()) return node->Size;
    if (depth >= kMaxWalkDepth) return 0;
    uint64_t total = 0;
    for (const CorvinDIObject* child : node->Children) total += BytesUnder(child, depth + 1);
    return total;
}

int FirstFailureOf(const std::vector<NodeEditResult>& nodes) {
    for (const NodeEditResult& r : nodes)
        if (r.status == NodeEditStatus::Failed || r.status == NodeEditStatus::NameNotFound ||
            r.status == NodeEditStatus::AddsItself)
            return r.code ? r.code : kDiFailed;
    return kDiOk;
}

OverwriteAnswer Ask(const TransferQuestions& questions, const std::string& name) {
    return questions.askOverwrite ? questions.askOverwrite({name, false}) : OverwriteAnswer::Keep;
}

// Deletes the node a transfer replaces and tells the observers it went; the
// engine's code.
int DeleteReplaced(CorvinDIObject& existing, const std::vector<DocumentObserver*>& observers) {
    const std::string gone = existing.GetPath(false);
    const int removed = existing.Delete();
    if (removed == kDiOk)
        for (DocumentObserver* o : observers) o->NodeRemoved(gone);
    return removed;
}

}  // namespace

EditResult DiskImageDocument::AddHostPathsTo(const std::string& folderPath, const std::vector<std::string>& hostPaths,
                                             const TransferQuestions& questions,
                                             const std::function<bool(const JobProgress&)>& step) {
    EditResult result;
    // Taken names are asked about before the lock is taken for the add: a
    // question may wait for a window that reads the document.
    std::vector<std::optional<OverwriteAnswer>> answers(hostPaths.size());
    {
        std::lock_guard hold(lock_);
        CorvinDIObject* folder = FindLocked(folderPath);
        if (!folder || !folder->IsFolder()) {
            result.code = kDiNotAFolder;
            return result;
        }
        for (size_t i = 0; i < hostPaths.size(); ++i) {
            // A path refused below is never asked about.
            struct stat info {};
            if (::stat(hostPaths[i].c_str(), &info) != 0 || SameHostFile(hostPaths[i], control_->Path)) continue;
            if (folder->FindChild(HostBaseName(hostPaths[i]).c_str())) answers[i] = OverwriteAnswer::Keep;
        }
    }
    size_t asked = hostPaths.size();
    for (size_t i = 0; i < hostPaths.size(); ++i) {
        if (!answers[i]) continue;
        answers[i] = Ask(questions, HostBaseName(hostPaths[i]));
        if (*answers[i] == OverwriteAnswer::Quit) {
            asked = i + 1;
            break;
        }
    }
    std::lock_guard hold(lock_);
    CorvinDIObject* folder = FindLocked(folderPath);
    if (!folder || !folder->IsFolder()) {
        result.code = kDiNotAFolder;
        return result;
    }
    // A cancel takes back what was added, until a node was replaced: from
    // then on the add runs to its end, as the old node is gone.
    const uint8_t wasModified = control_->Modified;
    std::vector<CorvinDIObject*> added;
    bool replaced = false;
    for (size_t i = 0; i < asked; ++i) {
        const std::string& hostPath = hostPaths[i];
        const std::string name = HostBaseName(hostPath);
        if (step && step({JobPhase::Adding, i, asked, hostPath}) && !replaced) {
            for (auto it = added.rbegin(); it != added.rend(); ++it) (void)(*it)->Delete();
            control_->SetModified(wasModified);
            result.nodes.clear();
            result.diagnostics.clear();
            result.code = kErrCancelled;
            return result;
        }
        struct stat info {};
        // A path that is gone never costs the node it would have replaced.
        if (::stat(hostPath.c_str(), &info) != 0) {
            // It costs only itself: the rest are still added.
            result.nodes.push_back(Outcome(name, NodeEditStatus::Failed, kDiHostMissing));
            continue;
        }
        // Refused before a clash is settled, so no node is replaced by it.
        if (SameHostFile(hostPath, control_->Path)) {
            result.nodes.push_back(Outcome(name, NodeEditStatus::AddsItself, kErrImageAddsItself));
            continue;
        }
        if (CorvinDIObject* existing = folder->FindChild(name.c_str())) {
            // A name taken since the questions were asked is kept.
            const OverwriteAnswer answer = answers[i].value_or(OverwriteAnswer::Keep);
            if (answer == OverwriteAnswer::Quit) {
                result.nodes.push_back(Outcome(name, NodeEditStatus::Quit));
                break;
            }
            if (answer == OverwriteAnswer::Keep) {
                result.nodes.push_back(Outcome(name, NodeEditStatus::Kept));
                continue;
            }
            replaced = true;
            if (const int removed = DeleteReplaced(*existing, observers_); removed != kDiOk) {
                result.nodes.push_back(Outcome(name, NodeEditStatus::Failed, removed));
                break;
            }
        } else if (answers[i] && *answers[i] == OverwriteAnswer::Quit) {
            result.nodes.push_back(Outcome(name, NodeEditStatus::Quit));
            break;
        }
        CorvinDIObject* made = nullptr;
        const int code = folder->Command(3, hostPath.c_str(), &made);
        if (code != kDiOk || !made) {
            result.nodes.push_back(Outcome(name, NodeEditStatus::Failed, code != kDiOk ? code : kDiFailed));
            continue;
        }
        added.push_back(made);
        NodeEditResult done = Outcome(made->Name, NodeEditStatus::Done);
        done.isFolder = made->IsFolder();
        if (control_->SkippedOpenImage) {
            control_->SkippedOpenImage = false;
            done.warnings.emplace_back(kImageLeftOut);
            result.diagnostics.push_back(done.name + ": " + kImageLeftOut);
        }
        for (const std::string& refused : control_->RefusedHostItems) {
            done.warnings.push_back(refused + ": " + kNameLeftOut);
            result.diagnostics.push_back(refused + ": " + kNameLeftOut);
        }
        control_->RefusedHostItems.clear();
        result.nodes.push_back(std::move(done));
    }
    // Told once the add is whole: a cancel above leaves nothing to tell.
    for (CorvinDIObject* node : added) {
        const std::string path = node->GetPath(false);
        for (DocumentObserver* o : observers_) o->NodeAdded(path);
    }
    result.code = FirstFailureOf(result.nodes);
    NotifyModifiedLocked();
    return result;
}

bool DiskImageDocument::CanMoveInto(const std::string& folderPath, const std::vector<std::string>& nodePaths) const {
    std::lock_guard hold(lock_);
    const CorvinDIObject* folder = FindLocked(folderPath);
    if (!folder || !folder->IsFolder()) return false;
    for (const std::string& path : nodePaths) {
        const CorvinDIObject* node = FindLocked(path);
        if (!node || !node->Parent || node->Parent == folder || HoldsNode(node, folder)) return false;
    }
    return true;
}

EditResult DiskImageDocument::MoveNodesTo(const std::string& folderPath, const std::vector<std::string>& nodePaths,
                                          const TransferQuestions& questions) {
    std::lock_guard hold(lock_);
    EditResult result;
    if (!CanMoveInto(folderPath, nodePaths)) {
        result.code = kDiFailed;
        return result;
    }
    CorvinDIObject* folder = FindLocked(folderPath);
    for (const std::string& path : nodePaths) {
        // Looked up again: an earlier move may have carried it along.
        CorvinDIObject* node = FindLocked(path);
        if (!node || !node->Parent) {
            result.nodes.push_back(Outcome(path, NodeEditStatus::NameNotFound, kDiFailed));
            break;
        }
        const std::string name = node->Name;
        if (CorvinDIObject* existing = folder->FindChild(name.c_str())) {
            const OverwriteAnswer answer = Ask(questions, existing->Name);
            if (answer == OverwriteAnswer::Quit) {
                result.nodes.push_back(Outcome(name, NodeEditStatus::Quit));
                break;
            }
            // Replacing one of the node's own folders would free the node.
            if (answer == OverwriteAnswer::Keep || HoldsNode(existing, node)) {
                result.nodes.push_back(Outcome(name, NodeEditStatus::Kept));
                continue;
            }
            if (const int removed = DeleteReplaced(*existing, observers_); removed != kDiOk) {
                result.nodes.push_back(Outcome(name, NodeEditStatus::Failed, removed));
                break;
            }
        }
        const std::string before = node->GetPath(false);
        CorvinDIObject* moved = nullptr;
        const int code = folder->Command(4, node, &moved);
        if (code != kDiOk) {
            result.nodes.push_back(Outcome(name, NodeEditStatus::Failed, code));
            break;
        }
        NodeEditResult done = Outcome(name, NodeEditStatus::Done);
        done.isFolder = node->IsFolder();
        result.nodes.push_back(std::move(done));
        const std::string after = node->GetPath(false);
        for (DocumentObserver* o : observers_) {
            o->NodeRemoved(before);
            o->NodeAdded(after);
        }
    }
    result.code = FirstFailureOf(result.nodes);
    NotifyModifiedLocked();
    return result;
}

uint64_t DiskImageDocument::NodeBytes(const std::string& path) const {
    std::lock_guard hold(lock_);
    const CorvinDIObject* node = FindLocked(path);
    return node ? BytesUnder(node, 0) : 0;
}
