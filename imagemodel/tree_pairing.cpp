#include "imagemodel/tree_pairing.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "imagemodel/node_object.h"
#include "imagemodel/node_tree.h"

namespace {

// What is known of where two files' data lie: nothing unless both hold data
// and the entry's lie in one stretch; then whether it starts where the
// node's do.
enum class DataStart { kUnknown, kSame, kApart };

DataStart CompareDataStart(const QuarnellNodeObject* node, const QuarnellNodeObject* entry, const BesidePairing& how) {
    if (!node->IsFile() || node->size == 0 || entry->size == 0) return DataStart::kUnknown;
    uint32_t first = 0;
    if (!how.only.dataStretch || !how.only.dataStretch(*entry, &first)) return DataStart::kUnknown;
    return first == NodeDataStart(node) ? DataStart::kSame : DataStart::kApart;
}

// The entries of one folder of the other volume that no node has taken yet.
class BesideFolder {
public:
    BesideFolder(const QuarnellNodeTree* folder, const BesidePairing& how) : how_(how) {
        for (QuarnellNodeObject* child : folder->children) {
            if (!child) continue;
            byName_.emplace(child->name.Text(), child);
            if (child->IsFile() && child->size > 0) byStart_.emplace(child->startSector, child);
        }
    }

    // The entry of that name and the node's kind, if one is left whose data
    // are not known to be other than the node's.
    QuarnellNodeObject* Named(std::string_view name, const QuarnellNodeObject* node) const {
        for (auto [at, end] = byName_.equal_range(name); at != end; ++at)
            if (!taken_.contains(at->second) && at->second->IsDirectory() == node->IsDirectory() &&
                CompareDataStart(node, at->second, how_) != DataStart::kApart)
                return at->second;
        return nullptr;
    }

    // The file whose data start where the node's do, if it is left.
    QuarnellNodeObject* SameData(const QuarnellNodeObject* node) const {
        if (!node->IsFile() || node->size == 0) return nullptr;
        for (auto [at, end] = byStart_.equal_range(NodeDataStart(node)); at != end; ++at)
            if (!taken_.contains(at->second)) return at->second;
        return nullptr;
    }

    void Take(const QuarnellNodeObject* entry) { taken_.insert(entry); }
    bool Taken(const QuarnellNodeObject* entry) const { return taken_.contains(entry); }

private:
    const BesidePairing& how_;
    std::unordered_multimap<std::string_view, QuarnellNodeObject*> byName_;
    std::unordered_multimap<uint32_t, QuarnellNodeObject*> byStart_;
    std::unordered_set<const QuarnellNodeObject*> taken_;
};

}  // namespace

void PairWithTreeBeside(QuarnellNodeTree* loaded, const QuarnellNodeTree* beside, const BesidePairing& how,
                        int depth) {
    if (depth > kMaxPairingDepth) return;
    BesideFolder entries(beside, how);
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
    // A name the other volume cuts short may be the cut of several nodes'
    // names: the data must say which node it is, or the cut must be one
    // node's alone.
    std::vector<std::string> cuts(unnamed.size());
    std::unordered_multiset<std::string> cutsOfKind;
    if (how.besideName) {
        for (size_t i = 0; i < unnamed.size(); ++i) {
            cuts[i] = how.besideName(*unnamed[i]);
            if (!cuts[i].empty()) cutsOfKind.insert(cuts[i] + (unnamed[i]->IsDirectory() ? "/" : ""));
        }
    }
    std::vector<QuarnellNodeObject*> unpaired;
    for (size_t i = 0; i < unnamed.size(); ++i) {
        QuarnellNodeObject* child = unnamed[i];
        QuarnellNodeObject* match = nullptr;
        if (!cuts[i].empty()) {
            match = entries.Named(cuts[i], child);
            if (match && CompareDataStart(child, match, how) != DataStart::kSame &&
                cutsOfKind.count(cuts[i] + (child->IsDirectory() ? "/" : "")) > 1)
                match = nullptr;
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
