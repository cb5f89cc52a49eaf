// Transfers that cross folders: host paths into any folder, nodes copied or
// moved between folders, and a chosen list of nodes extracted into one host
// folder. The window's drops, drags and commands all come through here.
#include <optional>

#include "document/image_document.h"
#include "document/item_byte_tally.h"
#include "imagemodel/node_extract.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"

namespace {

// Folders are never nested deeper than this in a tree we walk for sizes or
// ancestry; the loaders cap depth well below it.
constexpr int kMaxWalkDepth = 4096;

// The node at an image path ("\" the root), or null. The last name is cut
// at the last backslash only, so a name read with a '/' in it is found.
QuarnellNodeObject* NodeAt(QuarnellNodeTree* root, const std::string& path) {
    if (QuarnellNodeTree* folder = FindImageFolder(root, path)) return folder;
    const size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos) return nullptr;
    QuarnellNodeTree* folder = FindImageFolder(root, path.substr(0, cut));
    const std::string name = path.substr(cut + 1);
    return folder && !name.empty() ? folder->FindChild(name.c_str()) : nullptr;
}

bool IsSystem(const QuarnellNodeObject* node) { return node && (node->flags & kNodeLocked) != 0; }

// Whether candidate is node or one of its folders: replacing it would free
// the node being copied.
bool HoldsNode(const QuarnellNodeObject* candidate, const QuarnellNodeObject* node) {
    int depth = 0;
    for (const QuarnellNodeObject* at = node; at && depth < kMaxWalkDepth; at = at->Parent(), ++depth)
        if (at == candidate) return true;
    return false;
}

uint64_t BytesUnder(const QuarnellNodeObject* node, int depth) {
    if (!node->IsDirectory()) return node->size;
    if (depth >= kMaxWalkDepth) return 0;
    uint64_t total = 0;
    for (const QuarnellNodeObject* child : static_cast<const QuarnellNodeTree*>(node)->children)
        total += BytesUnder(child, depth + 1);
    return total;
}

NodeEditResult Outcome(std::string name, NodeEditStatus status, EngineErrorCode code = 0) {
    NodeEditResult result;
    result.name = std::move(name);
    result.status = status;
    result.code = code;
    return result;
}

// The answer for a taken name, with the system-object guard applied after
// the question, as the user sees it.
OverwriteAnswer Settle(QuarnellNodeTree* folder, const std::string& name, const TransferQuestions& questions) {
    const OverwriteAnswer answer = questions.askOverwrite ? questions.askOverwrite({name, false}) : OverwriteAnswer::Keep;
    if (answer != OverwriteAnswer::Replace) return answer;
    const QuarnellNodeObject* existing = folder->FindChild(name.c_str());
    if (!IsSystem(existing)) return answer;
    if (questions.systemObject) questions.systemObject(existing->name.Text());
    return OverwriteAnswer::Keep;
}

EngineErrorCode FirstFailureOf(const std::vector<NodeEditResult>& nodes) {
    for (const NodeEditResult& r : nodes)
        if (r.status == NodeEditStatus::Failed || r.status == NodeEditStatus::NameNotFound)
            return r.code ? r.code : kErrFailed;
    return kErrSuccess;
}

// Bytes reported by the engine per file, summed over one item.
struct ItemBytes {
    const std::function<void(size_t, uint64_t)>* sink;
    size_t item;
    ItemByteTally<QuarnellNodeObject> tally{};

    static void Tell(void* user, QuarnellNodeObject* node, uint64_t done) {
        auto* self = static_cast<ItemBytes*>(user);
        const uint64_t itemDone = self->tally.Tell(node, done);
        if (*self->sink) (*self->sink)(self->item, itemDone);
    }
};

}  // namespace

EditResult ImageDocument::AddHostPathsTo(const std::string& folderPath, const std::vector<std::string>& hostPaths,
                                         const TransferQuestions& questions) {
    std::lock_guard hold(lock_);
    EditResult result;
    QuarnellNodeTree* folder = FindImageFolder(control_->root, folderPath);
    if (!folder) {
        result.code = kErrFailed;
        return result;
    }
    const std::string imagePath = control_->IsNewDocument() ? std::string() : std::string(control_->imagePath.Text());
    const std::string target = PathOfLocked(folder);
    const OverwriteCallback ask = [&](const OverwriteQuestion& q) { return Settle(folder, q.name, questions); };
    for (const std::string& hostPath : hostPaths) {
        std::string trimmed = hostPath;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        const std::string name = trimmed.substr(trimmed.find_last_of('/') + 1);
        const bool existed = folder->HasChild(name.c_str());
        std::vector<NodeEditResult> added = AddHostEntries(folder, hostPath, imagePath, ask);
        bool stop = false;
        for (NodeEditResult& r : added) {
            if (r.status == NodeEditStatus::Done) {
                const std::string path = ChildImagePath(target, r.name);
                for (DocumentObserver* o : observers_) existed ? o->NodeChanged(path) : o->NodeAdded(path);
            }
            for (const std::string& warning : r.warnings) result.diagnostics.push_back(r.name + ": " + warning);
            // A refused file costs only itself: the rest are still added
            // and the first failure is reported. Only the user stops it all.
            stop = stop || r.status == NodeEditStatus::Quit;
            result.nodes.push_back(std::move(r));
        }
        if (stop) break;
    }
    result.code = FirstFailureOf(result.nodes);
    NotifyModifiedLocked();
    return result;
}

EditResult ImageDocument::CopyNodesTo(const std::string& folderPath, const std::vector<std::string>& nodePaths,
                                      bool move, const TransferQuestions& questions) {
    std::lock_guard hold(lock_);
    EditResult result;
    QuarnellNodeTree* folder = FindImageFolder(control_->root, folderPath);
    if (!folder) {
        result.code = kErrFailed;
        return result;
    }
    const std::string target = PathOfLocked(folder);
    // Sources copied, with their paths, for the removal a move ends with.
    std::vector<std::pair<std::string, QuarnellNodeObject*>> copied;
    bool keepSources = !move;
    for (const std::string& path : nodePaths) {
        QuarnellNodeObject* node = NodeAt(control_->root, path);
        if (!node || !node->Parent()) {
            result.nodes.push_back(Outcome(path, NodeEditStatus::NameNotFound, kErrFailed));
            continue;
        }
        const std::string name = node->name.Text();
        QuarnellNodeObject* existing = folder->FindChild(name.c_str());
        if (existing) {
            const OverwriteAnswer answer = Settle(folder, name, questions);
            if (answer == OverwriteAnswer::Quit) {
                result.nodes.push_back(Outcome(name, NodeEditStatus::Quit));
                keepSources = true;
                break;
            }
            if (answer == OverwriteAnswer::Keep || HoldsNode(existing, node)) {
                result.nodes.push_back(Outcome(name, NodeEditStatus::Kept));
                continue;
            }
            const int removed = folder->RemoveChild(existing);
            if (removed != 0) {
                result.nodes.push_back(Outcome(name, NodeEditStatus::Failed, removed));
                keepSources = true;
                break;
            }
        }
        QuarnellNodeObject* copy = nullptr;
        const int code = folder->AddCopyOf(node, &copy);
        const std::string added = ChildImagePath(target, name);
        if (existing) for (DocumentObserver* o : observers_) o->NodeRemoved(added);
        if (code != 0) {
            result.nodes.push_back(Outcome(name, NodeEditStatus::Failed, code));
            keepSources = true;
            break;
        }
        for (DocumentObserver* o : observers_) o->NodeAdded(added);
        NodeEditResult done = Outcome(name, NodeEditStatus::Done);
        done.isFolder = node->IsDirectory();
        result.nodes.push_back(std::move(done));
        if (!IsSystem(node)) copied.emplace_back(path, node);
    }
    for (const auto& [path, node] : copied) {
        if (keepSources) break;
        // Looked up again: a source inside another source went with it.
        QuarnellNodeObject* still = NodeAt(control_->root, path);
        if (still != node) continue;
        _bufferPtr<char> sourcePath;
        control_->GetNodePath(node, &sourcePath);
        const std::string told = sourcePath.Text() ? sourcePath.Text() : path;
        if (node->Parent()->RemoveChild(node) == 0)
            for (DocumentObserver* o : observers_) o->NodeRemoved(told);
    }
    if (!result.nodes.empty()) control_->SetModified(true);
    result.code = FirstFailureOf(result.nodes);
    NotifyModifiedLocked();
    return result;
}

bool ImageDocument::IsSystemObject(const std::string& path) const {
    std::lock_guard hold(lock_);
    return IsSystem(NodeAt(control_->root, path));
}

bool ImageDocument::SetSystemObject(const std::string& path, bool on) {
    std::lock_guard hold(lock_);
    QuarnellNodeObject* node = NodeAt(control_->root, path);
    if (!node) return false;
    node->flags = on ? (node->flags | kNodeLocked) : (node->flags & ~uint32_t(kNodeLocked));
    for (DocumentObserver* o : observers_) o->NodeChanged(path);
    return true;
}

std::vector<std::string> ImageDocument::ExtractionNames(const std::vector<std::string>& nodePaths) const {
    std::lock_guard hold(lock_);
    std::vector<QuarnellNodeObject*> nodes;
    for (const std::string& path : nodePaths) {
        QuarnellNodeObject* node = NodeAt(control_->root, path);
        if (!node) return {};
        nodes.push_back(node);
    }
    return ExtractionHostNames(nodes, nullptr);
}

uint64_t ImageDocument::NodeBytes(const std::string& path) const {
    std::lock_guard hold(lock_);
    const QuarnellNodeObject* node = NodeAt(control_->root, path);
    return node ? BytesUnder(node, 0) : 0;
}

std::vector<NodeEditResult> ImageDocument::RunExtractList(const std::vector<std::string>& nodePaths,
                                                          const std::string& target, bool overwrite,
                                                          const NodeEditProgress& progress,
                                                          const ExtractBytes& bytes) {
    std::lock_guard hold(lock_);
    std::vector<QuarnellNodeObject*> nodes;
    for (const std::string& path : nodePaths) nodes.push_back(NodeAt(control_->root, path));
    std::vector<NodeEditResult> results;
    std::vector<QuarnellNodeObject*> found;
    for (QuarnellNodeObject* node : nodes)
        if (node) found.push_back(node);
    std::vector<bool> renamed;
    const std::vector<std::string> names = ExtractionHostNames(found, &renamed);
    // The warnings of one item: renamed entries, entries lost at open.
    std::vector<std::string> warnings;
    control_->extractWarningUser = &warnings;
    control_->extractWarning = [](void* user, QuarnellNodeObject*, const char* text) {
        static_cast<std::vector<std::string>*>(user)->emplace_back(text);
    };
    size_t at = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (control_->cancelRequested) break;
        if (!nodes[i]) {
            results.push_back(Outcome(nodePaths[i], NodeEditStatus::NameNotFound, kErrLoadFile));
            break;
        }
        QuarnellNodeObject* node = nodes[i];
        NodeEditResult result = Outcome(node->Parent() ? node->name.Text() : "\\", NodeEditStatus::Done);
        result.isFolder = node->IsDirectory();
        result.hostName = names[at];
        if (renamed[at])
            warnings.push_back("'" + result.name + "' was extracted as '" + result.hostName +
                               "': another entry of its folder has the same host name");
        ++at;
        if (progress.starting) progress.starting(result.name);
        ItemBytes counter{&bytes, i};
        const int code = ::ExtractNodeAs(node, target.c_str(), result.hostName, overwrite ? 1 : 0, ItemBytes::Tell, &counter);
        if (code != 0) {
            result.status = NodeEditStatus::Failed;
            result.code = code;
        }
        result.warnings = std::exchange(warnings, {});
        if (progress.finished) progress.finished(result);
        results.push_back(std::move(result));
        if (code != 0) break;
    }
    control_->extractWarning = nullptr;
    control_->extractWarningUser = nullptr;
    return results;
}
