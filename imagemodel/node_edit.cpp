#include "imagemodel/node_edit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "imagemodel/host_target.h"
#include "imagemodel/name_pattern.h"
#include "imagemodel/node_extract.h"
#include "imagemodel/node_object.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/safe_name.h"
#include "imagemodel/same_host_file.h"
#include "imagemodel/tree_beside.h"

namespace {

// Host paths are kept in 1024-byte buffers, terminator included.
constexpr size_t kHostPathLimit = 1024;

// "*.*" selects every child for hide and delete, as no pattern does.
bool MatchesAll(const std::string& pattern) { return pattern.empty() || pattern == "*.*"; }

// The children a pattern chooses, in child order. A plain name that a child
// holds exactly chooses that child alone (with its fork, when it is a Mac
// file), as its case variants are other files; else the children another
// tree of the image names so exactly; one that no tree holds exactly chooses
// every match ignoring case.
std::vector<QuarnellNodeObject*> ChosenChildren(const QuarnellNodeTree* folder, const std::string& pattern, bool all) {
    std::vector<QuarnellNodeObject*> chosen;
    if (!all && !HasWildcard(pattern)) {
        QuarnellNodeObject* named = folder->FindChild(pattern.c_str());
        if (named && pattern == named->name.Text()) {
            if (QuarnellNodeObject* fork = folder->ForkOf(named)) return {fork, named};
            return {named};
        }
        for (QuarnellNodeObject* child : folder->children)
            if (child && child->NamedSoInSomeTree(pattern)) chosen.push_back(child);
        if (!chosen.empty()) return chosen;
    }
    for (QuarnellNodeObject* child : folder->children)
        if (all || MatchWildcard(pattern, child->name.Text())) chosen.push_back(child);
    // A pattern typed with composed accents chooses names a tree read from
    // HFS+ holds decomposed (and the other way round) when it matches none
    // as typed.
    if (chosen.empty() && !all && std::any_of(pattern.begin(), pattern.end(), [](char c) { return c & 0x80; })) {
        const std::string decomposed = DecomposedName(pattern);
        for (QuarnellNodeObject* child : folder->children)
            if (MatchWildcard(decomposed, DecomposedName(child->name.Text()))) chosen.push_back(child);
    }
    return chosen;
}

bool IsEditableKind(const QuarnellNodeObject* node) { return node->IsDirectory() || node->IsFile(); }

NodeEditResult ResultFor(const QuarnellNodeObject* node) {
    NodeEditResult result;
    result.name = node->name.Text();
    result.isFolder = node->IsDirectory();
    return result;
}

NodeEditResult Failure(std::string name, EngineErrorCode code, bool isFolder = false) {
    NodeEditResult result;
    result.name = std::move(name);
    result.isFolder = isFolder;
    result.status = NodeEditStatus::Failed;
    result.code = code;
    return result;
}

NodeEditResult WithStatus(std::string name, NodeEditStatus status) {
    NodeEditResult result;
    result.name = std::move(name);
    result.status = status;
    return result;
}

void Finish(const NodeEditProgress& progress, std::vector<NodeEditResult>& results, NodeEditResult result) {
    if (progress.finished) progress.finished(result);
    results.push_back(std::move(result));
}

void Start(const NodeEditProgress& progress, const std::string& name) {
    if (progress.starting) progress.starting(name);
}

// Names of a host folder's entries that match the pattern, in name order,
// without "." and "..". An unreadable folder has none.
std::vector<std::string> MatchingHostEntries(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry == "." || entry == "..") continue;
        if (MatchWildcard(pattern, entry)) names.push_back(entry);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Asks whether an existing child of that name may be replaced and, when it
// may, removes it; what it hands on to its replacement is kept in replaced.
// The result that ends this entry, or none when the entry may be added.
std::optional<NodeEditResult> ClearTheWay(QuarnellNodeTree* folder, const std::string& name, bool fromPattern,
                                          const OverwriteCallback& askOverwrite, ReplacedIsoIdentifier& replaced) {
    QuarnellNodeObject* existing = folder->FindChild(name.c_str());
    if (!existing) return std::nullopt;
    const OverwriteAnswer answer = askOverwrite ? askOverwrite({name, fromPattern}) : OverwriteAnswer::Keep;
    if (answer == OverwriteAnswer::Quit) return WithStatus(name, NodeEditStatus::Quit);
    if (answer == OverwriteAnswer::Keep) return WithStatus(name, NodeEditStatus::Kept);
    replaced = ReplacedIsoIdentifier::Of(*existing);
    // A Mac file's fork goes with the file it replaces.
    const int removed = folder->RemoveChildWithFork(existing);
    if (removed != 0) return Failure(name, removed);
    return std::nullopt;
}

// Adds one host path whose name is free, or freed by a node it replaces
// (whose ISO 9660 identifier it takes); the engine leaves the opened image
// out of an added folder, and the result says so.
NodeEditResult AddOne(QuarnellNodeTree* folder, const std::string& hostPath, const std::string& name,
                      const ReplacedIsoIdentifier& replaced) {
    QuarnellNodeObject* added = nullptr;
    const int code = folder->AddHostPath(hostPath.c_str(), &added);
    if (code != 0) return Failure(name, code);
    if (added) replaced.GiveTo(*added);
    NodeEditResult result;
    result.name = name;
    result.isFolder = added && added->IsDirectory();
    QuarnellControl* control = folder->owner;
    if (control && control->skippedOpenedImage) {
        control->skippedOpenedImage = false;
        result.warnings.emplace_back("the image file itself is not added into the image");
    }
    return result;
}

// Collects the owner's extraction warnings while a node is extracted.
class ExtractWarnings {
public:
    explicit ExtractWarnings(QuarnellControl* control) : control_(control) {
        control_->extractWarning = Collect;
        control_->extractWarningUser = &texts_;
    }
    ~ExtractWarnings() {
        control_->extractWarning = nullptr;
        control_->extractWarningUser = nullptr;
    }
    ExtractWarnings(const ExtractWarnings&) = delete;
    ExtractWarnings& operator=(const ExtractWarnings&) = delete;

    // The warnings told since the last call.
    std::vector<std::string> Take() { return std::exchange(texts_, {}); }
    void Add(std::string text) { texts_.push_back(std::move(text)); }

private:
    static void Collect(void* user, QuarnellNodeObject*, const char* text) {
        static_cast<std::vector<std::string>*>(user)->emplace_back(text);
    }

    QuarnellControl* control_;
    std::vector<std::string> texts_;
};

}  // namespace

QuarnellNodeTree* FindImageFolder(QuarnellNodeTree* root, const std::string& path) {
    std::vector<std::string> components;
    if (!SplitImagePath(path, components)) return nullptr;
    QuarnellNodeTree* folder = root;
    for (const std::string& component : components) {
        if (!folder) return nullptr;
        QuarnellNodeObject* child = folder->FindTypedChild(component.c_str());
        if (!child || !child->IsDirectory()) return nullptr;
        folder = static_cast<QuarnellNodeTree*>(child);
    }
    return folder;
}

std::vector<NodeEditResult> HideNodes(QuarnellNodeTree* folder, const std::string& pattern, bool hide) {
    std::vector<NodeEditResult> results;
    for (QuarnellNodeObject* child : ChosenChildren(folder, pattern, MatchesAll(pattern))) {
        if (hide) child->isoFlags |= kIsoHidden;
        else child->isoFlags &= ~uint32_t(kIsoHidden);
        // The record that carries the flag lies in this folder.
        child->SetChanged(true);
        results.push_back(ResultFor(child));
    }
    if (!results.empty()) {
        folder->SetChanged(true);
        folder->owner->SetModified(true);
    }
    return results;
}

std::vector<NodeEditResult> DeleteNodes(QuarnellNodeTree* folder, const std::string& pattern) {
    const bool all = MatchesAll(pattern);
    // Collected first, so that removing does not disturb the scan.
    const std::vector<QuarnellNodeObject*> doomed = ChosenChildren(folder, pattern, all);
    // A plain name that names nothing is a mistake the user must hear of.
    if (doomed.empty() && !all && !HasWildcard(pattern)) return {WithStatus(pattern, NodeEditStatus::NameNotFound)};
    std::vector<NodeEditResult> results;
    for (QuarnellNodeObject* node : doomed) {
        if (!IsEditableKind(node)) continue;
        NodeEditResult result = ResultFor(node);
        const int code = folder->RemoveChild(node);
        if (code != 0) {
            result.status = NodeEditStatus::Failed;
            result.code = code;
        }
        results.push_back(std::move(result));
    }
    if (!doomed.empty()) folder->owner->SetModified(true);
    return results;
}

NodeEditResult CreateFolderPath(QuarnellNodeTree* folder, const std::string& path) {
    std::string text = path;
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    QuarnellNodeTree* current = folder;
    bool madeAny = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\\/", start);
        if (end == std::string::npos) end = text.size();
        const std::string name = text.substr(start, end - start);
        start = end + 1;
        // Doubled, leading or trailing separators add no folder.
        if (name.empty()) continue;
        if (name == "." || name == "..") return Failure(path, kErrFailed, true);
        QuarnellNodeObject* child = current->FindTypedChild(name.c_str());
        if (!child) {
            QuarnellNodeTree* made = nullptr;
            const int code = current->AddNewFolder(&made, name.c_str());
            if (code != 0 || !made) return Failure(path, code != 0 ? code : kErrFailed, true);
            child = made;
        } else if (!child->IsDirectory()) {
            return Failure(path, kErrFailed, true);
        }
        current = static_cast<QuarnellNodeTree*>(child);
        madeAny = true;
    }
    if (!madeAny) return Failure(path, kErrFailed, true);
    NodeEditResult result;
    result.name = path;
    result.isFolder = true;
    return result;
}

std::vector<NodeEditResult> ExtractNodes(QuarnellNodeTree* folder, const std::string& target,
                                         const std::string& pattern, const NodeEditProgress& progress) {
    // Copied first: extraction never changes the tree, but the list is ours.
    const std::vector<QuarnellNodeObject*> chosen = ChosenChildren(folder, pattern, pattern.empty());
    std::vector<NodeEditResult> results;
    // The folder asked for is made first, even when nothing is chosen. One
    // that cannot be made fails every entry alike: the first failure says
    // why, and the walk ends there.
    // A folder that opens is kept open for every entry: it is walked to and
    // swept of dead runs' files once.
    std::string rootFailure;
    HostFolder made;
    const int rootCode = made.OpenRoot(target);
    {
        const int reason = errno;
        if (rootCode == kErrCreateDirectory && reason != 0)
            rootFailure = "the folder '" + target + "' could not be made (" + std::strerror(reason) + ")";
    }
    if (chosen.empty()) {
        if (rootCode != 0) {
            NodeEditResult failed = Failure(target, rootCode, true);
            if (!rootFailure.empty()) failed.warnings.push_back(rootFailure);
            Finish(progress, results, std::move(failed));
        }
        return results;
    }
    // Two chosen names that become one host name must not land in one place.
    std::vector<bool> renamed;
    const std::vector<std::string> hostNames = ExtractionHostNames(chosen, &renamed);
    ExtractWarnings warnings(folder->owner);
    for (size_t i = 0; i < chosen.size(); ++i) {
        // A cancel asked for while the last entry was copied ends the walk.
        if (folder->owner && folder->owner->cancelRequested) break;
        QuarnellNodeObject* node = chosen[i];
        NodeEditResult result = ResultFor(node);
        Start(progress, result.name);
        if (renamed[i])
            warnings.Add("'" + result.name + "' was extracted as '" + hostNames[i] +
                         "': another entry of its folder has the same host name");
        // The engine resolves every name inside the target and follows no link
        // that stands there, so nothing is written outside it.
        const int code = rootCode == 0 ? ExtractNodeInto(node, made, hostNames[i], 1, nullptr, nullptr)
                                       : ExtractNodeAs(node, target.c_str(), hostNames[i], 1, nullptr, nullptr);
        if (code != 0) {
            result.status = NodeEditStatus::Failed;
            result.code = code;
        }
        result.warnings = warnings.Take();
        if (rootCode != 0 && !rootFailure.empty()) result.warnings.push_back(rootFailure);
        Finish(progress, results, std::move(result));
        if (code != 0 && (rootCode != 0 || !ExtractionGoesOnAfter(code))) break;
    }
    return results;
}

std::vector<NodeEditResult> AddHostEntries(QuarnellNodeTree* folder, const std::string& path,
                                           const std::string& imagePath, const OverwriteCallback& askOverwrite,
                                           const NodeEditProgress& progress) {
    auto isImage = [&](const std::string& host) { return SameHostFile(host, imagePath); };
    // One host entry named name at hostPath.
    auto addEntry = [&](const std::string& hostPath, const std::string& name, bool fromPattern) {
        if (isImage(hostPath)) return WithStatus(name, NodeEditStatus::AddsItself);
        ReplacedIsoIdentifier replaced;
        if (std::optional<NodeEditResult> stop = ClearTheWay(folder, name, fromPattern, askOverwrite, replaced))
            return *stop;
        return AddOne(folder, hostPath, name, replaced);
    };

    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);

    std::vector<NodeEditResult> results;
    struct stat info {};
    if (stat(trimmed.c_str(), &info) == 0) {
        Start(progress, name);
        if (name.empty() || name == "." || name == "..") Finish(progress, results, Failure(name, kErrFailed));
        else Finish(progress, results, addEntry(trimmed, name, false));
        return results;
    }
    if (!HasWildcard(name)) {
        // A plain path that names nothing is a mistake the user must hear of.
        Start(progress, name);
        Finish(progress, results, Failure(name, kErrLoadFile));
        return results;
    }
    const std::string folderPart = slash == std::string::npos ? "" : trimmed.substr(0, slash + 1);
    for (const std::string& entry : MatchingHostEntries(folderPart.empty() ? "." : folderPart, name)) {
        const std::string full = folderPart + entry;
        if (full.size() >= kHostPathLimit) continue;
        Start(progress, entry);
        Finish(progress, results, addEntry(full, entry, true));
        if (results.back().status == NodeEditStatus::Quit) break;
    }
    return results;
}
