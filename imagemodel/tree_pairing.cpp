#include "imagemodel/tree_pairing.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "imagemodel/node_object.h"
#include "imagemodel/node_tree.h"

namespace {

// Lookups one folder may spend pairing what names left by what the folders
// hold; past it, what is left pairs by name or stays unpaired.
constexpr size_t kMaxContentLookups = size_t{1} << 18;
// Nodes one entry left is tried with by the key of its name, and by the
// name a writer numbered or cut it from.
constexpr size_t kMaxNameTries = 64;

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

// The keys the other volume tells a node's possible names apart by: its own
// name where that volume compares names as they are.
std::vector<std::string> KeysOf(const QuarnellNodeObject& node, const BesidePairing& how) {
    std::vector<std::string> keys;
    if (how.nodeKeys) how.nodeKeys(node, keys);
    else keys.emplace_back(node.name.Text());
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

std::string KeyOf(std::string_view name, const BesidePairing& how) {
    return how.entryKey ? how.entryKey(name) : std::string(name);
}

// The start of the name a writer started from when it made a name unique
// among names that are one to its volume, by "#N", "_N" or "_" after the
// name or before its extension (cut shorter to make room); empty for a name
// without such a mark.
std::string_view RenamedFrom(std::string_view name) {
    const auto before = [&](size_t stop) -> std::string_view {
        size_t end = stop;
        while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') --end;
        if (end < 2) return {};
        const char mark = name[end - 1];
        const bool numbered = end < stop;
        if (mark != '_' && !(numbered && mark == '#')) return {};
        return name.substr(0, end - 1);
    };
    if (const std::string_view stem = before(name.size()); !stem.empty()) return stem;
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : before(dot);
}

// What a child of a folder says of which folder of the other volume it is
// in: where its data start, for a file that holds data; else its name's key.
constexpr char kDataToken = 's', kNameToken = 'n';
std::string DataToken(uint32_t first) {
    std::string token(1 + sizeof first, kDataToken);
    std::memcpy(token.data() + 1, &first, sizeof first);
    return token;
}
std::string NameToken(std::string_view key) { return kNameToken + std::string(key); }

// The entries of one folder of the other volume that no node has taken yet.
class BesideFolder {
public:
    BesideFolder(const QuarnellNodeTree* folder, const BesidePairing& how) : how_(how) {
        for (QuarnellNodeObject* child : folder->children) {
            if (!child) continue;
            order_.push_back(child);
            byName_.emplace(child->name.Text(), child);
            if (how.entryKey) byKey_.emplace(how.entryKey(child->name.Text()), child);
            if (child->IsFile() && child->size > 0) byStart_.emplace(child->startSector, child);
        }
    }

    // Whether the entry is left for the node: of its kind, its data not
    // known to be other than the node's.
    bool Usable(const QuarnellNodeObject* entry, const QuarnellNodeObject* node) const {
        return !taken_.contains(entry) && entry->IsDirectory() == node->IsDirectory() &&
               CompareDataStart(node, entry, how_) != DataStart::kApart;
    }

    // The usable entry of that name.
    QuarnellNodeObject* Named(std::string_view name, const QuarnellNodeObject* node) const {
        for (auto [at, end] = byName_.equal_range(name); at != end; ++at)
            if (Usable(at->second, node)) return at->second;
        return nullptr;
    }

    // The usable entry whose name has that key.
    QuarnellNodeObject* Keyed(const std::string& key, const QuarnellNodeObject* node) const {
        for (auto [at, end] = byKey_.equal_range(key); at != end; ++at)
            if (Usable(at->second, node)) return at->second;
        return nullptr;
    }

    // The file whose data start where the node's do, if it is left.
    QuarnellNodeObject* SameData(const QuarnellNodeObject* node) const {
        if (!node->IsFile() || node->size == 0) return nullptr;
        for (auto [at, end] = byStart_.equal_range(NodeDataStart(node)); at != end; ++at)
            if (!taken_.contains(at->second)) return at->second;
        return nullptr;
    }

    // Entries saves make again (the boot catalog's, the volume's own): never
    // adopted, nor paired by anything but their name.
    bool OwnEntry(const QuarnellNodeObject* entry) const {
        if (how_.catalogSector != 0 && entry->IsFile() && entry->startSector == how_.catalogSector) return true;
        return how_.ownStructure && how_.ownStructure(*entry);
    }

    // The entries left, in the volume's order.
    std::vector<QuarnellNodeObject*> Left() const {
        std::vector<QuarnellNodeObject*> left;
        for (QuarnellNodeObject* entry : order_)
            if (!taken_.contains(entry) && !OwnEntry(entry)) left.push_back(entry);
        return left;
    }

    void Take(const QuarnellNodeObject* entry) { taken_.insert(entry); }

private:
    const BesidePairing& how_;
    std::vector<QuarnellNodeObject*> order_;
    std::unordered_multimap<std::string_view, QuarnellNodeObject*> byName_;
    std::unordered_multimap<std::string, QuarnellNodeObject*> byKey_;
    std::unordered_multimap<uint32_t, QuarnellNodeObject*> byStart_;
    std::unordered_set<const QuarnellNodeObject*> taken_;
};

// A node left by names and an entry left that may be its.
struct Candidate {
    size_t node;
    size_t entry;
    // Children the node's folder shares with the entry's: files by where
    // their data start, the others by their names' keys (which many folders
    // share: they only rank entries named alike).
    size_t heldData = 0;
    size_t heldNames = 0;
    // 2: the entry's name has a key of the node's; 1: it was numbered or cut
    // from one of them.
    int named = 0;
};

// For each folder entry left, which of the node folders left holds what it
// holds, counted in `found` (one count per child of the node).
void CountHeldAlike(const std::vector<QuarnellNodeObject*>& nodes, const std::vector<QuarnellNodeObject*>& left,
                    const BesidePairing& how, std::unordered_map<uint64_t, Candidate>& found) {
    std::unordered_map<std::string, std::vector<size_t>> holders;
    size_t lookups = 0;
    for (size_t e = 0; e < left.size(); ++e) {
        if (!left[e]->IsDirectory()) continue;
        for (const QuarnellNodeObject* child : static_cast<const QuarnellNodeTree*>(left[e])->children) {
            if (!child || ++lookups > kMaxContentLookups) return;
            uint32_t first = 0;
            const bool data = child->IsFile() && child->size > 0;
            if (data && !(how.only.dataStretch && how.only.dataStretch(*child, &first))) continue;
            std::vector<size_t>& in = holders[data ? DataToken(first) : NameToken(KeyOf(child->name.Text(), how))];
            if (in.empty() || in.back() != e) in.push_back(e);
        }
    }
    for (size_t n = 0; n < nodes.size(); ++n) {
        if (!nodes[n]->IsDirectory()) continue;
        for (const QuarnellNodeObject* child : static_cast<const QuarnellNodeTree*>(nodes[n])->children) {
            if (!child) continue;
            std::vector<std::string> tokens;
            if (child->IsFile() && child->size > 0) tokens.push_back(DataToken(NodeDataStart(child)));
            else
                for (const std::string& key : KeysOf(*child, how)) tokens.push_back(NameToken(key));
            std::unordered_set<size_t> counted;
            for (const std::string& token : tokens) {
                const auto in = holders.find(token);
                if (in == holders.end()) continue;
                for (size_t e : in->second) {
                    if (++lookups > kMaxContentLookups) return;
                    if (!counted.insert(e).second) continue;
                    Candidate& c = found.try_emplace(uint64_t{n} << 32 | e, Candidate{n, e}).first->second;
                    ++(token.front() == kDataToken ? c.heldData : c.heldNames);
                }
            }
        }
    }
}

// For each entry left, the nodes left whose key its name has (2), or the
// start of whose key is the name a writer numbered or cut it from (1).
void CountNamedAlike(const std::vector<QuarnellNodeObject*>& nodes, const std::vector<std::vector<std::string>>& keys,
                     const std::vector<QuarnellNodeObject*>& left, const BesidePairing& how,
                     std::unordered_map<uint64_t, Candidate>& found) {
    std::vector<std::pair<std::string_view, size_t>> sorted;
    for (size_t n = 0; n < nodes.size(); ++n)
        for (const std::string& key : keys[n]) sorted.emplace_back(key, n);
    std::sort(sorted.begin(), sorted.end());
    auto note = [&](size_t n, size_t e, int named) {
        Candidate& c = found.try_emplace(uint64_t{n} << 32 | e, Candidate{n, e}).first->second;
        c.named = std::max(c.named, named);
    };
    for (size_t e = 0; e < left.size(); ++e) {
        const std::string key = KeyOf(left[e]->name.Text(), how);
        size_t tries = 0;
        for (auto at = std::lower_bound(sorted.begin(), sorted.end(), std::pair<std::string_view, size_t>(key, 0));
             at != sorted.end() && at->first == key && ++tries <= kMaxNameTries; ++at)
            note(at->second, e, 2);
        const std::string_view stem = RenamedFrom(left[e]->name.Text());
        if (stem.empty()) continue;
        const std::string lead = KeyOf(stem, how);
        tries = 0;
        for (auto at = std::lower_bound(sorted.begin(), sorted.end(), std::pair<std::string_view, size_t>(lead, 0));
             at != sorted.end() && at->first.starts_with(lead) && ++tries <= kMaxNameTries; ++at)
            note(at->second, e, 1);
    }
}

// Pairs the nodes names left with the entries left: each with the entry of
// its kind that holds most of its files, else most of what it holds among
// those named alike, then whose name is most its own; among equals, in the
// order of both. Returns the nodes left unpaired.
template <typename Pair>
std::vector<QuarnellNodeObject*> PairLeftovers(const std::vector<QuarnellNodeObject*>& nodes,
                                               const std::vector<std::vector<std::string>>& keys,
                                               const BesideFolder& entries, const BesidePairing& how, Pair pair) {
    const std::vector<QuarnellNodeObject*> left = entries.Left();
    if (nodes.empty() || left.empty()) return nodes;
    std::unordered_map<uint64_t, Candidate> found;
    CountHeldAlike(nodes, left, how, found);
    if (how.entryKey) CountNamedAlike(nodes, keys, left, how, found);
    std::vector<Candidate> candidates;
    for (const auto& [at, c] : found)
        if ((c.heldData > 0 || c.named > 0) && entries.Usable(left[c.entry], nodes[c.node])) candidates.push_back(c);
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.heldData != b.heldData) return a.heldData > b.heldData;
        if (a.heldNames != b.heldNames) return a.heldNames > b.heldNames;
        if (a.named != b.named) return a.named > b.named;
        return a.node != b.node ? a.node < b.node : a.entry < b.entry;
    });
    std::vector<bool> paired(nodes.size(), false), taken(left.size(), false);
    for (const Candidate& c : candidates) {
        if (paired[c.node] || taken[c.entry]) continue;
        paired[c.node] = taken[c.entry] = true;
        pair(nodes[c.node], left[c.entry]);
    }
    std::vector<QuarnellNodeObject*> unpaired;
    for (size_t n = 0; n < nodes.size(); ++n)
        if (!paired[n]) unpaired.push_back(nodes[n]);
    return unpaired;
}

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
        // A fork is its file's, never a file of the other volume (whose
        // entry of that name is the file's).
        if (IsForkNode(child)) {
            how.unpaired(*child);
            continue;
        }
        QuarnellNodeObject* match = entries.Named(child->name.Text(), child);
        if (!match && child->keepJolietName) match = entries.Named(child->KeptJolietName(), child);
        if (match) pair(child, match);
        else unnamed.push_back(child);
    }
    // A key the other volume gives several nodes' names (a cut, case) pairs
    // only the node whose data are the entry's; what the keys leave, files
    // pair by their data.
    std::vector<std::vector<std::string>> keys(unnamed.size());
    std::unordered_multiset<std::string> keysOfKind;
    const auto ofKind = [](const std::string& key, const QuarnellNodeObject* node) {
        return key + (node->IsDirectory() ? "/" : "");
    };
    if (how.entryKey) {
        for (size_t i = 0; i < unnamed.size(); ++i) {
            keys[i] = KeysOf(*unnamed[i], how);
            for (const std::string& key : keys[i]) keysOfKind.insert(ofKind(key, unnamed[i]));
        }
    }
    std::vector<QuarnellNodeObject*> left;
    std::vector<std::vector<std::string>> leftKeys;
    for (size_t i = 0; i < unnamed.size(); ++i) {
        QuarnellNodeObject* child = unnamed[i];
        QuarnellNodeObject* match = nullptr;
        for (size_t k = 0; k < keys[i].size() && !match; ++k) {
            match = entries.Keyed(keys[i][k], child);
            if (match && CompareDataStart(child, match, how) != DataStart::kSame &&
                keysOfKind.count(ofKind(keys[i][k], child)) > 1)
                match = nullptr;
        }
        if (!match) match = entries.SameData(child);
        if (match) {
            pair(child, match);
        } else {
            left.push_back(child);
            leftKeys.push_back(std::move(keys[i]));
        }
    }
    for (QuarnellNodeObject* child : PairLeftovers(left, leftKeys, entries, how, pair)) how.unpaired(*child);
    for (QuarnellNodeObject* entry : entries.Left()) AdoptBesideEntry(loaded, *entry, how.only);
    for (const auto& [node, folder] : subfolders) PairWithTreeBeside(node, folder, how, depth + 1);
}
