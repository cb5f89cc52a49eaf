#include "qcli/image_edit.h"

#include <cstdio>
#include <vector>

#include "imagemodel/node_object.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "qcli/console.h"
#include "qcli/run_state.h"
#include "qcli/wildcard.h"

namespace {

// "*.*" selects every child for hide and delete, as no pattern does.
bool MatchesAll(const std::string& pattern) { return pattern.empty() || pattern == "*.*"; }

bool IsEditableKind(const QuarnellNodeObject* node) { return node->IsDirectory() || node->IsFile(); }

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

void ExtractNodes(const std::string&, const std::string&, QuarnellNodeTree*) { ReportFailure(kQcliNotAvailable); }

void AddHostFiles(const std::string&, QuarnellNodeTree*) { ReportFailure(kQcliNotAvailable); }
