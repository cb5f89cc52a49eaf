// Transfers that cross folders: host paths into any folder, nodes copied or
// moved between folders, and a chosen list of nodes extracted into one host
// folder. The window's drops, drags and commands all come through here.
#include <algorithm>
#include <optional>

#include "document/image_document.h"
#include "document/image_node_lookup.h"
#include "document/item_byte_tally.h"
#include "imagemodel/host_target.h"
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
    return FindImageNode(root, path, false);
}

// The node an edit at path takes: a Mac file with its fork, whichever of
// their rows the path names.
QuarnellNodeObject* WholeNodeAt(QuarnellNodeTree* root, const std::string& path) {
    QuarnellNodeObject* node = NodeAt(root, path);
    return node && node->Parent() ? node->Parent()->EditedWhole(node) : node;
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

namespace {

// One host path of an add, with the answer its taken name got before the
// document was touched.
struct PlannedAdd {
    std::string hostPath;
    std::string name;
    bool taken = false;
    OverwriteAnswer answer = OverwriteAnswer::Replace;
};

std::string HostNameOf(const std::string& hostPath) {
    std::string trimmed = hostPath;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    return trimmed.substr(trimmed.find_last_of('/') + 1);
}

// The free folder name an add stages its replacements in.
std::string StagingName(QuarnellNodeTree* folder) {
    for (int n = 0;; ++n) {
        const std::string name = ".quarnell-add-" + std::to_string(n);
        if (!folder->HasChild(name.c_str())) return name;
    }
}

}  // namespace

EditResult ImageDocument::AddHostPathsTo(const std::string& folderPath, const std::vector<std::string>& hostPaths,
                                         const TransferQuestions& questions, const JobStep& step) {
    EditResult result;
    // The names that are taken, read under the lock and asked about without
    // it: a question may wait for a window that reads the document.
    std::vector<PlannedAdd> plan;
    std::vector<std::string> systemNames;
    {
        std::lock_guard hold(lock_);
        QuarnellNodeTree* folder = FindImageFolder(control_->Root(), folderPath);
        if (!folder) {
            result.code = kErrFailed;
            return result;
        }
        std::vector<std::string> seen;
        for (const std::string& hostPath : hostPaths) {
            PlannedAdd add{hostPath, HostNameOf(hostPath)};
            const QuarnellNodeObject* existing = folder->FindChild(add.name.c_str());
            add.taken = existing || std::find(seen.begin(), seen.end(), add.name) != seen.end();
            if (IsSystem(existing)) systemNames.push_back(add.name);
            seen.push_back(add.name);
            plan.push_back(std::move(add));
        }
    }
    size_t planned = plan.size();
    for (size_t i = 0; i < plan.size(); ++i) {
        PlannedAdd& add = plan[i];
        if (!add.taken) continue;
        add.answer = questions.askOverwrite ? questions.askOverwrite({add.name, false}) : OverwriteAnswer::Keep;
        const bool system = std::find(systemNames.begin(), systemNames.end(), add.name) != systemNames.end();
        if (add.answer == OverwriteAnswer::Replace && system) {
            if (questions.systemObject) questions.systemObject(add.name);
            add.answer = OverwriteAnswer::Keep;
        }
        if (add.answer == OverwriteAnswer::Quit) {
            planned = i;
            break;
        }
    }
    std::lock_guard hold(lock_);
    QuarnellNodeTree* folder = FindImageFolder(control_->Root(), folderPath);
    if (!folder) {
        result.code = kErrFailed;
        return result;
    }
    const std::string imagePath = control_->IsNewDocument() ? std::string() : std::string(control_->ImagePath());
    const std::string target = PathOfLocked(folder);
    // What a cancel puts back: the adds are new children (replacements wait
    // in a staging folder until the end), so taking them out restores the
    // folder, and the flags are set back as they were.
    const bool wasModified = control_->IsModified();
    const uint32_t folderFlags = folder->flags;
    std::vector<QuarnellNodeObject*> added;
    QuarnellNodeTree* staging = nullptr;
    std::vector<std::pair<std::string, QuarnellNodeObject*>> staged;
    CancelWatch watch(cancelReach_, *control_);
    bool cancelled = false;
    const auto stopAsked = [&](size_t done, const std::string& path) {
        if (step && step({JobPhase::Adding, done, planned, path})) control_->SetCancelRequested(true);
        return control_->CancelRequested();
    };
    for (size_t i = 0; i < planned && !cancelled; ++i) {
        const PlannedAdd& add = plan[i];
        if (stopAsked(i, add.hostPath)) {
            cancelled = true;
            break;
        }
        if (add.taken && add.answer == OverwriteAnswer::Keep) {
            result.nodes.push_back(Outcome(add.name, NodeEditStatus::Kept));
            continue;
        }
        QuarnellNodeTree* into = folder;
        if (add.taken) {
            if (!staging && folder->AddNewFolder(&staging, StagingName(folder).c_str()) != 0) staging = nullptr;
            if (!staging) {
                result.nodes.push_back(Outcome(add.name, NodeEditStatus::Failed, kErrNoMemory));
                break;
            }
            into = staging;
        }
        // Every name is settled above; one the walk meets anyway stays.
        std::vector<NodeEditResult> results = AddHostEntries(into, add.hostPath, imagePath, nullptr);
        bool stop = false;
        for (NodeEditResult& r : results) {
            if (r.status == NodeEditStatus::Done) {
                if (QuarnellNodeObject* node = into->FindChild(r.name.c_str())) {
                    if (add.taken) staged.emplace_back(r.name, node);
                    else added.push_back(node);
                }
            }
            if (r.code == kErrCancelled || control_->CancelRequested()) cancelled = true;
            for (const std::string& warning : r.warnings) result.diagnostics.push_back(r.name + ": " + warning);
            // A refused file costs only itself: the rest are still added
            // and the first failure is reported. Only the user stops it all.
            stop = stop || r.status == NodeEditStatus::Quit;
            result.nodes.push_back(std::move(r));
        }
        if (stop) break;
    }
    if (!cancelled && planned < plan.size()) result.nodes.push_back(Outcome(plan[planned].name, NodeEditStatus::Quit));
    cancelled = cancelled || control_->CancelRequested();
    watch.End();
    if (cancelled) {
        for (QuarnellNodeObject* node : added) (void)folder->RemoveChild(node);
        if (staging) (void)folder->RemoveChild(staging);
        folder->flags = folderFlags;
        control_->SetModified(wasModified);
        result.nodes.clear();
        result.diagnostics.clear();
        result.code = kErrCancelled;
        return result;
    }
    for (QuarnellNodeObject* node : added) {
        const std::string path = ChildImagePath(target, node->name.Text());
        for (DocumentObserver* o : observers_) o->NodeAdded(path);
    }
    // The replacements take the places of the nodes they replace, and their
    // ISO 9660 identifiers.
    for (const auto& [name, node] : staged) {
        const std::string path = ChildImagePath(target, name);
        QuarnellNodeObject* existing = folder->FindChild(name.c_str());
        ReplacedIsoIdentifier replaced;
        if (existing) replaced = ReplacedIsoIdentifier::Of(*existing);
        QuarnellNodeObject* copy = nullptr;
        int code = existing ? folder->RemoveChildWithFork(existing) : 0;
        if (code == 0) code = folder->AddCopyOf(node, &copy);
        if (code == 0 && copy) replaced.GiveTo(*copy);
        if (code != 0) {
            result.nodes.push_back(Outcome(name, NodeEditStatus::Failed, code));
            if (existing) for (DocumentObserver* o : observers_) o->NodeRemoved(path);
            continue;
        }
        for (DocumentObserver* o : observers_) existing ? o->NodeChanged(path) : o->NodeAdded(path);
    }
    if (staging) (void)folder->RemoveChild(staging);
    if (step) (void)step({JobPhase::Adding, planned, planned, {}});
    result.code = FirstFailureOf(result.nodes);
    NotifyModifiedLocked();
    return result;
}

void ImageDocument::RequestCancel() { cancelReach_.Request(); }

EditResult ImageDocument::CopyNodesTo(const std::string& folderPath, const std::vector<std::string>& nodePaths,
                                      bool move, const TransferQuestions& questions, const JobStep& step) {
    EditResult result;
    // The taken names are asked about before the lock is taken for the copy:
    // a question may wait for a window that reads the document.
    std::vector<std::optional<OverwriteAnswer>> answers(nodePaths.size());
    std::vector<bool> system(nodePaths.size());
    {
        std::lock_guard hold(lock_);
        QuarnellNodeTree* folder = FindImageFolder(control_->Root(), folderPath);
        if (!folder) {
            result.code = kErrFailed;
            return result;
        }
        for (size_t i = 0; i < nodePaths.size(); ++i) {
            const QuarnellNodeObject* node = WholeNodeAt(control_->Root(), nodePaths[i]);
            const QuarnellNodeObject* existing = node ? folder->FindChild(node->name.Text()) : nullptr;
            if (existing) answers[i] = OverwriteAnswer::Keep;
            system[i] = IsSystem(existing);
        }
    }
    for (size_t i = 0; i < nodePaths.size(); ++i) {
        if (!answers[i]) continue;
        const std::string name = nodePaths[i].substr(nodePaths[i].find_last_of('\\') + 1);
        OverwriteAnswer answer = questions.askOverwrite ? questions.askOverwrite({name, false}) : OverwriteAnswer::Keep;
        if (answer == OverwriteAnswer::Replace && system[i]) {
            if (questions.systemObject) questions.systemObject(name);
            answer = OverwriteAnswer::Keep;
        }
        answers[i] = answer;
        if (answer == OverwriteAnswer::Quit) break;
    }
    if (step && step({JobPhase::Adding, 0, nodePaths.size(), {}})) {
        result.code = kErrCancelled;
        return result;
    }
    std::lock_guard hold(lock_);
    QuarnellNodeTree* folder = FindImageFolder(control_->Root(), folderPath);
    if (!folder) {
        result.code = kErrFailed;
        return result;
    }
    const std::string target = PathOfLocked(folder);
    // Every copy is made first, beside the tree, and only then do the copies
    // take their places: a cancel while they are made (a large folder takes
    // a while) gives them up, and the tree is as it was.
    // Each source's name and kind are kept: a replaced node may hold a
    // later source, which then goes with it.
    // A Mac file's fork is copied with it (forkCopy) and takes its place first.
    struct Staged {
        std::string path;
        std::string name;
        QuarnellNodeObject* source;
        QuarnellNodeObject* copy;
        bool replaces;
        bool isFolder;
        bool system;
        QuarnellNodeObject* forkCopy = nullptr;
    };
    std::vector<Staged> staged;
    const bool wasModified = control_->IsModified();
    const uint32_t folderFlags = folder->flags;
    CancelWatch watch(cancelReach_, *control_);
    bool keepSources = !move;
    bool cancelled = false;
    auto stagedName = [&staged](const std::string& name) {
        return std::any_of(staged.begin(), staged.end(),
                           [&name](const Staged& s) { return name == s.name; });
    };
    for (size_t i = 0; i < nodePaths.size(); ++i) {
        const std::string& path = nodePaths[i];
        if (step && step({JobPhase::Adding, i, nodePaths.size(), path})) control_->SetCancelRequested(true);
        if (control_->CancelRequested()) {
            cancelled = true;
            break;
        }
        QuarnellNodeObject* node = WholeNodeAt(control_->Root(), path);
        if (!node || !node->Parent()) {
            result.nodes.push_back(Outcome(path, NodeEditStatus::NameNotFound, kErrFailed));
            continue;
        }
        const std::string name = node->name.Text();
        QuarnellNodeObject* existing = folder->FindChild(name.c_str());
        // A name an earlier copy of this run takes is kept, as one taken
        // since the questions were asked.
        if (stagedName(name)) {
            result.nodes.push_back(Outcome(name, NodeEditStatus::Kept));
            continue;
        }
        if (existing) {
            const OverwriteAnswer answer = answers[i].value_or(OverwriteAnswer::Keep);
            if (answer == OverwriteAnswer::Quit) {
                result.nodes.push_back(Outcome(name, NodeEditStatus::Quit));
                keepSources = true;
                break;
            }
            if (answer == OverwriteAnswer::Keep || HoldsNode(existing, node)) {
                result.nodes.push_back(Outcome(name, NodeEditStatus::Kept));
                continue;
            }
        }
        QuarnellNodeObject* copy = nullptr;
        QuarnellNodeObject* forkCopy = nullptr;
        int code = folder->MakeCopyOf(node, &copy);
        if (code == 0)
            if (QuarnellNodeObject* fork = node->Parent()->ForkOf(node)) code = folder->MakeCopyOf(fork, &forkCopy);
        if (code == kErrCancelled || control_->CancelRequested()) {
            QuarnellNodeObject::Discard(copy);
            QuarnellNodeObject::Discard(forkCopy);
            cancelled = true;
            break;
        }
        if (code != 0) {
            QuarnellNodeObject::Discard(copy);
            QuarnellNodeObject::Discard(forkCopy);
            result.nodes.push_back(Outcome(name, NodeEditStatus::Failed, code));
            keepSources = true;
            break;
        }
        staged.push_back({path, name, node, copy, existing != nullptr, node->IsDirectory(), IsSystem(node), forkCopy});
        result.nodes.push_back(Outcome(name, NodeEditStatus::Done));
    }
    watch.End();
    if (cancelled) {
        for (const Staged& s : staged) {
            QuarnellNodeObject::Discard(s.copy);
            QuarnellNodeObject::Discard(s.forkCopy);
        }
        folder->flags = folderFlags;
        control_->SetModified(wasModified);
        result.nodes.clear();
        result.code = kErrCancelled;
        return result;
    }
    // The copies take their places; what cannot be placed ends the transfer
    // and the copies after it are given up.
    std::vector<std::pair<std::string, QuarnellNodeObject*>> copied;
    for (size_t at = 0; at < staged.size(); ++at) {
        const Staged& s = staged[at];
        const std::string& name = s.name;
        const std::string added = ChildImagePath(target, name);
        auto outcome = std::find_if(result.nodes.begin(), result.nodes.end(), [&name](const NodeEditResult& r) {
            return r.name == name && r.status == NodeEditStatus::Done;
        });
        int code = 0;
        ReplacedIsoIdentifier replaced;
        if (s.replaces) {
            if (QuarnellNodeObject* existing = folder->FindChild(name.c_str())) {
                replaced = ReplacedIsoIdentifier::Of(*existing);
                code = folder->RemoveChildWithFork(existing);
            }
            if (code == 0) for (DocumentObserver* o : observers_) o->NodeRemoved(added);
        }
        if (code == 0) replaced.GiveTo(*s.copy);
        if (code == 0 && s.forkCopy) code = folder->Adopt(s.forkCopy, kErrSuccess);
        else QuarnellNodeObject::Discard(s.forkCopy);
        if (code == 0) code = folder->Adopt(s.copy, kErrSuccess);
        else QuarnellNodeObject::Discard(s.copy);
        if (code != 0) {
            outcome->status = NodeEditStatus::Failed;
            outcome->code = code;
            keepSources = true;
            for (size_t rest = at + 1; rest < staged.size(); ++rest) {
                QuarnellNodeObject::Discard(staged[rest].copy);
                QuarnellNodeObject::Discard(staged[rest].forkCopy);
                const std::string& restName = staged[rest].name;
                std::erase_if(result.nodes, [&restName](const NodeEditResult& r) {
                    return r.name == restName && r.status == NodeEditStatus::Done;
                });
            }
            break;
        }
        for (DocumentObserver* o : observers_) o->NodeAdded(added);
        outcome->isFolder = s.isFolder;
        if (!s.system) copied.emplace_back(s.path, s.source);
    }
    for (const auto& [path, node] : copied) {
        if (keepSources) break;
        // Looked up again: a source inside another source went with it.
        QuarnellNodeObject* still = WholeNodeAt(control_->Root(), path);
        if (still != node) continue;
        _bufferPtr<char> sourcePath;
        control_->GetNodePath(node, &sourcePath);
        const std::string told = sourcePath.Text() ? sourcePath.Text() : path;
        if (node->Parent()->RemoveChildWithFork(node) == 0)
            for (DocumentObserver* o : observers_) o->NodeRemoved(told);
    }
    if (!result.nodes.empty()) control_->SetModified(true);
    result.code = FirstFailureOf(result.nodes);
    NotifyModifiedLocked();
    return result;
}

bool ImageDocument::IsSystemObject(const std::string& path) const {
    std::lock_guard hold(lock_);
    return IsSystem(NodeAt(control_->Root(), path));
}

bool ImageDocument::SetSystemObject(const std::string& path, bool on) {
    std::lock_guard hold(lock_);
    QuarnellNodeObject* node = NodeAt(control_->Root(), path);
    if (!node) return false;
    node->flags = on ? (node->flags | kNodeLocked) : (node->flags & ~uint32_t(kNodeLocked));
    for (DocumentObserver* o : observers_) o->NodeChanged(path);
    return true;
}

std::vector<std::string> ImageDocument::ExtractionNames(const std::vector<std::string>& nodePaths) const {
    std::lock_guard hold(lock_);
    std::vector<QuarnellNodeObject*> nodes;
    for (size_t i = 0; i < nodePaths.size(); ++i) {
        const std::string& path = nodePaths[i];
        QuarnellNodeObject* node = NodeAt(control_->Root(), path);
        if (!node) return {};
        nodes.push_back(node);
    }
    return ExtractionHostNames(nodes, nullptr);
}

uint64_t ImageDocument::NodeBytes(const std::string& path) const {
    std::lock_guard hold(lock_);
    const QuarnellNodeObject* node = NodeAt(control_->Root(), path);
    return node ? BytesUnder(node, 0) : 0;
}

std::vector<NodeEditResult> ImageDocument::RunExtractList(const std::vector<std::string>& nodePaths,
                                                          const std::string& target, bool overwrite,
                                                          const NodeEditProgress& progress,
                                                          const ExtractBytes& bytes) {
    std::lock_guard hold(lock_);
    const CancelWatch watch(cancelReach_, *control_);
    std::vector<QuarnellNodeObject*> nodes;
    for (const std::string& path : nodePaths) nodes.push_back(NodeAt(control_->Root(), path));
    std::vector<NodeEditResult> results;
    std::vector<QuarnellNodeObject*> found;
    for (QuarnellNodeObject* node : nodes)
        if (node) found.push_back(node);
    std::vector<bool> renamed;
    const std::vector<std::string> names = ExtractionHostNames(found, &renamed);
    // The warnings of one item: renamed entries, entries lost at open.
    std::vector<std::string> warnings;
    control_->SetExtractWarning([](void* user, QuarnellNodeObject*, const char* text) {
        static_cast<std::vector<std::string>*>(user)->emplace_back(text);
    }, &warnings);
    size_t at = 0;
    HostFolder root;
    // The tree's addresses are those of the file as it was opened (or last
    // saved by us): another program's bytes there are not these files.
    // Nor is anything read from a UIF's damaged bytes written out as sound.
    const EngineErrorCode refused = nodes.empty()                   ? kErrSuccess
                                    : !control_->ImageUnchanged() ? EngineErrorCode(kErrImageReplaced)
                                                                  : CheckUifDigestLocked();
    if (refused != kErrSuccess) {
        NodeEditResult changed = Outcome(nodePaths.front(), NodeEditStatus::Failed, refused);
        if (progress.finished) progress.finished(changed);
        results.push_back(std::move(changed));
        control_->SetExtractWarning(nullptr, nullptr);
        return results;
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (control_->CancelRequested()) break;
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
        // The folder is opened (and swept of dead runs' files) once for all
        // entries; one that does not open fails the entry with its reason.
        const bool rootOpen = root.IsOpen() || root.OpenRoot(target) == 0;
        const int code =
            rootOpen ? ::ExtractNodeInto(node, root, result.hostName, overwrite ? 1 : 0, ItemBytes::Tell, &counter)
                     : ::ExtractNodeAs(node, target.c_str(), result.hostName, overwrite ? 1 : 0, ItemBytes::Tell,
                                       &counter);
        if (code != 0) {
            result.status = NodeEditStatus::Failed;
            result.code = code;
        }
        result.warnings = std::exchange(warnings, {});
        if (progress.finished) progress.finished(result);
        results.push_back(std::move(result));
        if (code != 0) break;
    }
    control_->SetExtractWarning(nullptr, nullptr);
    return results;
}
