#include "imagemodel/tree_pairing.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "imagemodel/node_object.h"
#include "imagemodel/node_tree.h"

namespace {

// The entries of one folder of the other volume that no node has taken yet.
class BesideFolder {
public:
    explicit BesideFolder(const QuarnellNodeTree* folder) {
        for (QuarnellNodeObject* child : folder->children) {
            if (!child) continue;
            byName_.emplace(child->name.Text(), child);
            if (child->IsFile() && child->size > 0) byStart_.emplace(child->startSector, child);
        }
    }

    // The entry of that name and the node's kind, if one is left.
    QuarnellNodeObject* Named(std::string_view name, const QuarnellNodeObject* node) const {
        for (auto [at, end] = byName_.equal_range(name); at != end; ++at)
            if (!taken_.contains(at->second) && at->second->IsDirectory() == node->IsDirectory()) return at->second;
        return nullptr;
    }

    // The file whose data start where the node's do, if it is left.
    QuarnellNodeObject* SameData(const QuarnellNodeObject* node) const {
        if (!node->IsFile() || node->size == 0) return nullptr;
        const auto at = byStart_.find(NodeDataStart(node));
        return at == byStart_.end() || taken_.contains(at->second) ? nullptr : at->second;
    }

    void Take(const QuarnellNodeObject* entry) { taken_.insert(entry); }
    bool Taken(const QuarnellNodeObject* entry) const { return taken_.contains(entry); }

private:
    std::unordered_multimap<std::string_view, QuarnellNodeObject*> byName_;
    std::unordered_multimap<uint32_t, QuarnellNodeObject*> byStart_;
    std::unordered_set<const QuarnellNodeObject*> taken_;
};

}  // namespace

void PairWithTreeBeside(QuarnellNodeTree* loaded, const QuarnellNodeTree* beside, const BesidePairing& how,
                        int depth) {
    if (depth > kMaxPairingDepth) return;
    BesideFolder entries(beside);
    std::vector<std::pair<QuarnellNodeTree*, const QuarnellNodeTree*>> subfolders;
    auto pair = [&](QuarnellNodeObject* child, QuarnellNodeObject* match) {
        entries.Take(match);
        how.paired(*child, *match);
        if (child->IsDirectory())
            subfolders.emplace_back(static_cast<QuarnellNodeTree*>(child), static_cast<const QuarnellNodeTree*>(match));
    };
    // Names first, so that a name hidden from the other volume never takes
    // the entry of another name of the same data.
    std::vector<QuarnellNodeObject*> unnamed;
    for (QuarnellNodeObject* child : loaded->children) {
        if (!child) continue;
        QuarnellNodeObject* match = entries.Named(child->name.Text(), child);
        if (!match && child->keepJolietName) match = entries.Named(child->KeptJolietName(), child);
        if (match) pair(child, match);
        else unnamed.push_back(child);
    }
    std::vector<QuarnellNodeObject*> unpaired;
    for (QuarnellNodeObject* child : unnamed) {
        QuarnellNodeObject* match = nullptr;
        if (how.besideName) {
            const std::string name = how.besideName(*child);
            if (!name.empty()) match = entries.Named(name, child);
        }
        if (!match) match = entries.SameData(child);
        if (match) pair(child, match);
        else unpaired.push_back(child);
    }
    for (QuarnellNodeObject* child : unpaired) how.unpaired(*child);
    for (const QuarnellNodeObject* entry : beside->children) {
        if (!entry || entries.Taken(entry)) continue;
        if (how.catalogSector != 0 && entry->IsFile() && entry->startSector == how.catalogSector) continue;
        if (how.ownStructure && how.ownStructure(*entry)) continue;
        AdoptBesideEntry(loaded, *entry, how.only);
    }
    for (const auto& [node, folder] : subfolders) PairWithTreeBeside(node, folder, how, depth + 1);
}
