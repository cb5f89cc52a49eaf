#include "qcli/image_edit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "imagemodel/node_object.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "qcli/command_line.h"
#include "qcli/console.h"
#include "qcli/run_state.h"
#include "qcli/wildcard.h"

namespace {

// The engine leaves the opened image out of an added folder; the user hears
// why it is missing.
void WarnIfImageLeftOut(QuarnellNodeTree* folder) {
    QuarnellControl* control = folder ? folder->owner : nullptr;
    if (!control || !control->skippedOpenedImage) return;
    control->skippedOpenedImage = false;
    printf("warning - the image file itself is not added into the image\n");
}

// "*.*" selects every child for hide and delete, as no pattern does.
bool MatchesAll(const std::string& pattern) { return pattern.empty() || pattern == "*.*"; }

bool IsEditableKind(const QuarnellNodeObject* node) { return node->IsDirectory() || node->IsFile(); }

// The overwrite query: answers yes or no; answer-for-all skips the question.
// Quitting records the request and answers no.
bool AskOverwrite(const std::string& name, bool wildcardForm) {
    OverwriteQueryState& state = g_OverwriteQuery;
    if (state.answerForAll) return state.answerYes;
    SetConsoleColour(kColourQuery);
    printf("Query - '%s' has already been existed! do you want to overwrite it? "
           "Yes(y)/No(n)/All Yes(a)/All No(o)/Quit(q):",
           name.c_str());
    const int key = std::tolower(ReadKey(true));
    switch (key) {
    case 'y': state.answerYes = true; break;
    case 'n': state.answerYes = false; break;
    case 'a': state = {true, true}; break;
    case 'o': state = {true, false}; break;
    case 'q':
        SetConsoleColour(kColourNormal);
        printf(wildcardForm ? "\n" : "\n\n");
        g_QcliQuitRequested = true;
        return false;
    default: break;
    }
    SetConsoleColour(kColourNormal);
    printf(wildcardForm ? "\n\n" : "\n");
    return state.answerYes;
}

// Host paths are kept in 1024-byte buffers, terminator included.
constexpr size_t kHostPathLimit = 1024;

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
// may, removes it. False when the entry must not be added (the reason is
// printed and recorded) or the user quit.
bool MayReplaceExisting(QuarnellNodeTree* folder, const std::string& name, bool wildcardForm) {
    QuarnellNodeObject* existing = folder->FindChild(name.c_str());
    if (!existing) return true;
    if (!AskOverwrite(name, wildcardForm)) {
        if (g_QcliQuitRequested) return false;
        SetConsoleColour(kColourError);
        printf("error - '%s' has already been existed!\n", name.c_str());
        SetConsoleColour(kColourNormal);
        g_QcliErrorState = 1;
        return false;
    }
    const int removed = folder->RemoveChild(existing);
    if (removed != 0) {
        ReportFailure(removed);
        return false;
    }
    return true;
}

void PrintCantCreatePath() {
    SetConsoleColour(kColourError);
    printf("Can't create path!\n");
    SetConsoleColour(kColourNormal);
    g_QcliErrorState = 1;
}

}  // namespace

QuarnellNodeTree* FindImageFolder(QuarnellControl& control, const std::string& path) {
    std::vector<std::string> components;
    if (!SplitImagePath(path, components)) return nullptr;
    QuarnellNodeTree* folder = control.root;
    for (const std::string& component : components) {
        if (!folder) return nullptr;
        QuarnellNodeObject* child = folder->FindChild(component.c_str());
        if (!child || !child->IsDirectory()) return nullptr;
        folder = static_cast<QuarnellNodeTree*>(child);
    }
    return folder;
}

void HideNodes(const std::string& pattern, QuarnellNodeTree* folder, bool hide) {
    const bool all = MatchesAll(pattern);
    bool any = false;
    for (QuarnellNodeObject* child : folder->children) {
        if (!all && !MatchWildcard(pattern, child->name.Text())) continue;
        any = true;
        if (hide) {
            printf("Hiding '%s'\n", child->name.Text());
            child->isoFlags |= kIsoHidden;
        } else {
            printf("Unhiding '%s'\n", child->name.Text());
            child->isoFlags &= ~uint32_t(kIsoHidden);
        }
        // The record that carries the flag lies in this folder.
        child->SetChanged(true);
    }
    if (any) {
        folder->SetChanged(true);
        folder->owner->SetModified(true);
    }
}

void DeleteNodes(const std::string& pattern, QuarnellNodeTree* folder) {
    const bool all = MatchesAll(pattern);
    // Collected first, so that removing does not disturb the scan.
    std::vector<QuarnellNodeObject*> doomed;
    for (QuarnellNodeObject* child : folder->children)
        if (all || MatchWildcard(pattern, child->name.Text())) doomed.push_back(child);
    for (QuarnellNodeObject* node : doomed) {
        if (!IsEditableKind(node)) continue;
        printf(node->IsDirectory() ? "Deleting folder '%s'\n" : "Deleting file '%s'\n", node->name.Text());
        const int result = folder->RemoveChild(node);
        if (result != 0) ReportFailure(result);
    }
    if (!doomed.empty()) folder->owner->SetModified(true);
}

void CreateFolderPath(const std::string& path, QuarnellNodeTree* folder) {
    printf("creating folder '%s': ", path.c_str());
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
        if (name == "." || name == "..") {
            PrintCantCreatePath();
            return;
        }
        QuarnellNodeObject* child = current->FindChild(name.c_str());
        if (!child) {
            QuarnellNodeTree* made = nullptr;
            if (current->AddNewFolder(&made, name.c_str()) != 0 || !made) {
                PrintCantCreatePath();
                return;
            }
            child = made;
        } else if (!child->IsDirectory()) {
            PrintCantCreatePath();
            return;
        }
        current = static_cast<QuarnellNodeTree*>(child);
        madeAny = true;
    }
    if (!madeAny) {
        PrintCantCreatePath();
        return;
    }
    printf("ok\n");
}

void ExtractNodes(const std::string& target, const std::string& pattern, QuarnellNodeTree* folder) {
    // Copied first: extraction never changes the tree, but the list is ours.
    std::vector<QuarnellNodeObject*> chosen;
    for (QuarnellNodeObject* child : folder->children)
        if (pattern.empty() || MatchWildcard(pattern, child->name.Text())) chosen.push_back(child);
    for (QuarnellNodeObject* node : chosen) {
        printf("extracting '%s': ", node->name.Text());
        fflush(stdout);
        // The engine resolves every name inside the target and follows no link
        // that stands there, so nothing is written outside it.
        const int result = node->Extract(target.c_str(), 1, nullptr, nullptr);
        if (result != 0) {
            SetConsoleColour(kColourError);
            printf("error - '%s'", QcliErrorText(result).c_str());
            SetConsoleColour(kColourNormal);
            printf("\n");
            g_QcliErrorState = result;
            return;
        }
        printf("ok\n");
    }
}

void AddHostFiles(const std::string& path, QuarnellNodeTree* folder, const std::string& imagePath) {
    struct stat image {};
    const bool haveImage = !imagePath.empty() && stat(imagePath.c_str(), &image) == 0;
    auto isImage = [&](const std::string& host) {
        struct stat entry {};
        return haveImage && stat(host.c_str(), &entry) == 0 && entry.st_dev == image.st_dev &&
               entry.st_ino == image.st_ino;
    };

    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);

    struct stat info {};
    if (stat(trimmed.c_str(), &info) == 0) {
        printf("Adding '%s': ", name.c_str());
        if (name.empty() || name == "." || name == "..") {
            ReportFailure(kErrFailed);
            return;
        }
        if (isImage(trimmed)) {
            ReportFailure(kQcliAddsItself);
            return;
        }
        if (!MayReplaceExisting(folder, name, false)) return;
        QuarnellNodeObject* added = nullptr;
        const int result = folder->AddHostPath(trimmed.c_str(), &added);
        if (result != 0) {
            printf("error - %s\n", QcliErrorText(result).c_str());
            g_QcliErrorState = result;
            return;
        }
        printf("ok\n");
        WarnIfImageLeftOut(folder);
        return;
    }
    if (!HasWildcard(name)) {
        // A plain path that names nothing is a mistake the user must hear of.
        printf("Adding '%s': ", name.c_str());
        ReportFailure(kErrLoadFile);
        return;
    }
    const std::string folderPart = slash == std::string::npos ? "" : trimmed.substr(0, slash + 1);
    for (const std::string& entry : MatchingHostEntries(folderPart.empty() ? "." : folderPart, name)) {
        if (g_QcliQuitRequested) return;
        const std::string full = folderPart + entry;
        if (full.size() >= kHostPathLimit) continue;
        printf("Adding '%s': ", entry.c_str());
        if (isImage(full)) {
            ReportFailure(kQcliAddsItself);
            continue;
        }
        if (!MayReplaceExisting(folder, entry, true)) continue;
        QuarnellNodeObject* added = nullptr;
        const int result = folder->AddHostPath(full.c_str(), &added);
        if (result != 0) {
            ReportFailure(result);
            continue;
        }
        printf("ok\n");
        WarnIfImageLeftOut(folder);
    }
}
