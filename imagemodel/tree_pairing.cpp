#include "imagemodel/tree_pairing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "imagemodel/iso_names_beside.h"
#include "imagemodel/joliet_entries.h"
#include "imagemodel/node_object.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/numbered_forms.h"
#include "imagemodel/rename_forms.h"

namespace {

// Lookups one folder may spend pairing what names left by what the folders
// hold; past it, what is left pairs by name or stays unpaired.
constexpr size_t kMaxContentLookups = size_t{1} << 18;
// Nodes one entry left is tried with by the key of its name, and by the
// name a writer numbered or cut it from.
constexpr size_t kMaxNameTries = 64;
// Keys of one node, as many as such a try weighs at most.
constexpr size_t kKeysPerNode = 8;
// How deep below a folder the files it holds are weighed.
constexpr int kMaxHeldDepth = 32;
// Entries one node or entry left is weighed as, with all it holds, when
// sets of them alike are told apart.
constexpr size_t kMaxShapeEntries = 256;
// Nodes of one such set, at most.
constexpr size_t kMaxSetNodes = 4096;

// What a folder holds, whichever form its tree takes.
const auto& ChildrenOf(const QuarnellNodeObject& folder) { return static_cast<const QuarnellNodeTree&>(folder).children; }
const JolietChildren& ChildrenOf(const JolietEntry& folder) { return folder.children; }

// What is known of where two files' data lie: nothing unless both hold data
// and the entry's lie in one stretch; then whether it starts where the
// node's do.
enum class DataStart { kUnknown, kSame, kApart };

template <class Entry>
DataStart CompareDataStart(const QuarnellNodeObject* node, const Entry* entry, const BesidePairingOf<Entry>& how) {
    if (!node->IsFile() || node->size == 0 || entry->size == 0) return DataStart::kUnknown;
    uint32_t first = 0;
    if (!how.only.dataStretch || !how.only.dataStretch(*entry, &first)) return DataStart::kUnknown;
    return first == NodeDataStart(node) ? DataStart::kSame : DataStart::kApart;
}

// The keys the other volume tells a node's possible names apart by: its own
// name where that volume compares names as they are.
template <class Entry>
std::vector<std::string> KeysOf(const QuarnellNodeObject& node, const BesidePairingOf<Entry>& how) {
    std::vector<std::string> keys;
    if (how.nodeKeys) how.nodeKeys(node, keys);
    else keys.emplace_back(node.name.Text());
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

template <class Entry>
std::string KeyOf(std::string_view name, const BesidePairingOf<Entry>& how) {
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
// A folder may hold a hundred thousand entries: they are indexed in sorted
// arrays of their places (never a node per entry), names and keys viewed
// where they lie; entries of one name or key are found in the volume's
// order.
template <class Entry>
class BesideFolder {
public:
    BesideFolder(const Entry* folder, const BesidePairingOf<Entry>& how) : how_(how) {
        order_.reserve(static_cast<size_t>(ChildrenOf(*folder).Count()));
        for (Entry* child : ChildrenOf(*folder))
            if (child && !(IsFork(child) && how.forks.setAside)) order_.push_back(child);
        place_.reserve(order_.size());
        byName_.reserve(order_.size());
        dataStart_.resize(order_.size());
        taken_.assign(order_.size(), false);
        for (uint32_t i = 0; i < order_.size(); ++i) {
            Entry* child = order_[i];
            place_.push_back(i);
            dataStart_[i] = child->startSector;
            // A fork is found only as a fork (ForkOf).
            if (IsFork(child)) {
                forkByName_.emplace(child->name.Text(), child);
                if (how.entryKey) forkByKey_.emplace(how.entryKey(child->name.Text()), child);
                continue;
            }
            byName_.push_back(i);
            if (how.entryKey) {
                std::string key = how.entryKey(child->name.Text());
                if (key != child->name.Text()) byKey_.emplace_back(ownKeys_.emplace_back(std::move(key)), i);
            }
            if (child->IsFile() && child->size > 0) {
                // Where its data start (past an extended attribute record
                // in front of them), as the volume's hook finds them; else
                // where its record points.
                uint32_t first = 0;
                if (!how.only.dataStretch || !how.only.dataStretch(*child, &first)) first = child->startSector;
                dataStart_[i] = first;
                byStart_.emplace_back(first, i);
            }
        }
        std::sort(place_.begin(), place_.end(),
                  [this](uint32_t a, uint32_t b) { return std::less<>()(order_[a], order_[b]); });
        std::sort(byName_.begin(), byName_.end(), [this](uint32_t a, uint32_t b) {
            const int order = std::strcmp(order_[a]->name.Text(), order_[b]->name.Text());
            return order != 0 ? order < 0 : a < b;
        });
        std::sort(byKey_.begin(), byKey_.end());
        std::sort(byStart_.begin(), byStart_.end());
    }

    // Whether the entry is left for the node: of its kind, its data not
    // known to be other than the node's.
    bool Usable(const Entry* entry, const QuarnellNodeObject* node) const {
        return !Taken(entry) && !IsFork(entry) && entry->IsDirectory() == node->IsDirectory() &&
               CompareDataStart(node, entry, how_) != DataStart::kApart;
    }

    // The usable entry of that name.
    Entry* Named(std::string_view name, const QuarnellNodeObject* node) const {
        for (const uint32_t i : NamedPlaces(name))
            if (Usable(order_[i], node)) return order_[i];
        return nullptr;
    }

    // The usable entry whose name has that key.
    Entry* Keyed(const std::string& key, const QuarnellNodeObject* node) const {
        for (const uint32_t i : KeyedPlaces(key))
            if (Usable(order_[i], node)) return order_[i];
        return nullptr;
    }

    // How many usable entries have a name of that key: 0, 1, or 2 for
    // several.
    size_t KeyedCount(const std::string& key, const QuarnellNodeObject* node) const {
        size_t count = 0;
        for (const uint32_t i : KeyedPlaces(key))
            if (Usable(order_[i], node) && ++count == 2) break;
        return count;
    }

    // Whether the entry is a fork of the volume's own (see
    // BesidePairing::forks).
    bool IsFork(const Entry* entry) const { return how_.forks.isFork && how_.forks.isFork(*entry); }

    // The one fork left that bears the fork node's name, else the one whose
    // name has one of its keys; null where none or several do.
    Entry* ForkOf(const QuarnellNodeObject* node, const std::vector<std::string>& keys) const {
        std::unordered_set<Entry*> found;
        // Two are as many as several: the count stops there.
        const auto take = [&](auto range) {
            for (auto at = range.first; at != range.second && found.size() < 2; ++at)
                if (!Taken(at->second)) found.insert(at->second);
        };
        take(forkByName_.equal_range(node->name.Text()));
        for (size_t k = 0; found.empty() && k < keys.size(); ++k) take(forkByKey_.equal_range(keys[k]));
        return found.size() == 1 ? *found.begin() : nullptr;
    }

    // The files left whose data start where the node's do, in the
    // volume's order; never the volume's own entries.
    std::vector<Entry*> SameData(const QuarnellNodeObject* node) const {
        std::vector<Entry*> same;
        if (!node->IsFile() || node->size == 0) return same;
        const uint32_t first = NodeDataStart(node);
        for (auto at = std::lower_bound(byStart_.begin(), byStart_.end(), std::pair<uint32_t, uint32_t>(first, 0));
             at != byStart_.end() && at->first == first; ++at)
            if (!taken_[at->second] && !OwnEntry(order_[at->second])) same.push_back(order_[at->second]);
        return same;
    }

    // Entries saves make again (the boot catalog's, the volume's own): never
    // adopted, nor paired by anything but their name.
    bool OwnEntry(const Entry* entry) const {
        if (how_.catalogSector != 0 && entry->IsFile() && DataStartOf(entry) == how_.catalogSector) return true;
        return how_.ownStructure && how_.ownStructure(*entry);
    }

    // The volume's files and folders, taken or not, in its order: neither
    // its forks nor its own entries.
    std::vector<Entry*> Listed() const {
        std::vector<Entry*> listed;
        for (Entry* entry : order_)
            if (!IsFork(entry) && !OwnEntry(entry)) listed.push_back(entry);
        return listed;
    }

    // The entries left, in the volume's order.
    std::vector<Entry*> Left() const {
        std::vector<Entry*> left;
        for (uint32_t i = 0; i < order_.size(); ++i)
            if (!taken_[i] && !OwnEntry(order_[i])) left.push_back(order_[i]);
        return left;
    }

    void Take(const Entry* entry) {
        if (const uint32_t i = PlaceOf(entry); i != kNowhere) taken_[i] = true;
    }

private:
    static constexpr uint32_t kNowhere = ~uint32_t{0};

    // The entry's place in the volume's order (kNowhere for one of another
    // folder).
    uint32_t PlaceOf(const Entry* entry) const {
        const auto at = std::lower_bound(place_.begin(), place_.end(), entry,
                                         [this](uint32_t i, const Entry* e) {
                                             return std::less<>()(order_[i], e);
                                         });
        return at != place_.end() && order_[*at] == entry ? *at : kNowhere;
    }

    // The places of the entries of that name, in the volume's order.
    std::vector<uint32_t> NamedPlaces(std::string_view name) const {
        std::vector<uint32_t> places;
        for (auto at = std::lower_bound(byName_.begin(), byName_.end(), name,
                                        [this](uint32_t i, std::string_view wanted) {
                                            return std::string_view(order_[i]->name.Text()) < wanted;
                                        });
             at != byName_.end() && order_[*at]->name.Text() == name; ++at)
            places.push_back(*at);
        return places;
    }

    // The places of the entries whose name has that key, in the volume's
    // order: those whose key is their name, and the others.
    std::vector<uint32_t> KeyedPlaces(std::string_view key) const {
        std::vector<uint32_t> places;
        if (!how_.entryKey) return places;
        for (const uint32_t i : NamedPlaces(key))
            if (how_.entryKey(order_[i]->name.Text()) == key) places.push_back(i);
        const size_t named = places.size();
        for (auto at = std::lower_bound(byKey_.begin(), byKey_.end(), std::pair<std::string_view, uint32_t>(key, 0));
             at != byKey_.end() && at->first == key; ++at)
            places.push_back(at->second);
        std::inplace_merge(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(named), places.end());
        return places;
    }

    bool Taken(const Entry* entry) const {
        const uint32_t i = PlaceOf(entry);
        return i != kNowhere && taken_[i];
    }

    // Where an entry's data start: as indexed for a file with data, else
    // where its record points.
    uint32_t DataStartOf(const Entry* entry) const {
        const uint32_t i = PlaceOf(entry);
        return i != kNowhere ? dataStart_[i] : entry->startSector;
    }

    const BesidePairingOf<Entry>& how_;
    std::vector<Entry*> order_;
    // The places in order_, by the entries' addresses.
    std::vector<uint32_t> place_;
    // Places of the entries but forks by name; by key where the key is not
    // the name (the key kept in ownKeys_); of the files with data by where
    // their data start.
    std::vector<uint32_t> byName_;
    std::deque<std::string> ownKeys_;
    std::vector<std::pair<std::string_view, uint32_t>> byKey_;
    std::vector<std::pair<uint32_t, uint32_t>> byStart_;
    std::vector<uint32_t> dataStart_;
    std::unordered_multimap<std::string_view, Entry*> forkByName_;
    std::unordered_multimap<std::string, Entry*> forkByKey_;
    std::vector<bool> taken_;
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

// Calls visit(child, direct) for each entry a folder holds, its own and
// those of the folders below it (no deeper than kMaxHeldDepth), counting
// each as a lookup; false once the lookups run out.
template <typename Object, typename Visit>
bool VisitHeld(const Object* folder, size_t& lookups, Visit visit) {
    std::vector<std::pair<const Object*, int>> pending{{folder, 0}};
    while (!pending.empty()) {
        const auto [at, depth] = pending.back();
        pending.pop_back();
        for (const Object* child : ChildrenOf(*at)) {
            if (!child) continue;
            if (++lookups > kMaxContentLookups) return false;
            visit(*child, depth == 0);
            if (child->IsDirectory() && depth + 1 < kMaxHeldDepth) pending.emplace_back(child, depth + 1);
        }
    }
    return true;
}

// For each folder entry left, which of the node folders left holds what it
// holds, counted in `found` (one count per entry of the node): files with
// data anywhere below the folder by where their data start, its own other
// children by their names' keys.
template <class Entry>
void CountHeldAlike(const std::vector<QuarnellNodeObject*>& nodes, const std::vector<Entry*>& left,
                    const BesidePairingOf<Entry>& how, std::unordered_map<uint64_t, Candidate>& found) {
    // Which folder entries hold each data start and each name's key, as
    // sorted arrays of (token, entry): a folder of many entries costs no
    // node per name. Keys view the names where they are the names.
    std::vector<std::pair<uint32_t, size_t>> byData;
    std::vector<std::pair<std::string_view, size_t>> byName;
    std::deque<std::string> ownKeys;
    size_t lookups = 0;
    for (size_t e = 0; e < left.size(); ++e) {
        if (!left[e]->IsDirectory()) continue;
        const bool whole = VisitHeld(static_cast<const Entry*>(left[e]), lookups, [&](const Entry& child, bool direct) {
            uint32_t first = 0;
            const bool data = child.IsFile() && child.size > 0;
            if (data && !(how.only.dataStretch && how.only.dataStretch(child, &first))) return;
            if (!data && !direct) return;
            if (data) {
                byData.emplace_back(first, e);
                return;
            }
            std::string key = KeyOf(child.name.Text(), how);
            byName.emplace_back(key == child.name.Text() ? std::string_view(child.name.Text())
                                                         : std::string_view(ownKeys.emplace_back(std::move(key))),
                                e);
        });
        if (!whole) return;
    }
    std::sort(byData.begin(), byData.end());
    byData.erase(std::unique(byData.begin(), byData.end()), byData.end());
    std::sort(byName.begin(), byName.end());
    byName.erase(std::unique(byName.begin(), byName.end()), byName.end());
    // The entries holding a token, in their order.
    std::vector<size_t> holders;
    const auto holding = [&](const std::string& token) {
        holders.clear();
        if (token.front() == kDataToken) {
            uint32_t first = 0;
            std::memcpy(&first, token.data() + 1, sizeof first);
            for (auto at = std::lower_bound(byData.begin(), byData.end(), std::pair<uint32_t, size_t>(first, 0));
                 at != byData.end() && at->first == first; ++at)
                holders.push_back(at->second);
        } else {
            const std::string_view key = std::string_view(token).substr(1);
            for (auto at = std::lower_bound(byName.begin(), byName.end(), std::pair<std::string_view, size_t>(key, 0));
                 at != byName.end() && at->first == key; ++at)
                holders.push_back(at->second);
        }
        return !holders.empty();
    };
    for (size_t n = 0; n < nodes.size(); ++n) {
        if (!nodes[n]->IsDirectory()) continue;
        bool spent = false;
        const bool whole = VisitHeld(static_cast<const QuarnellNodeObject*>(nodes[n]), lookups,
                                     [&](const QuarnellNodeObject& child, bool direct) {
            if (spent || IsForkNode(&child)) return;
            std::vector<std::string> tokens;
            if (child.IsFile() && child.size > 0) tokens.push_back(DataToken(NodeDataStart(&child)));
            else if (direct)
                for (const std::string& key : KeysOf(child, how)) tokens.push_back(NameToken(key));
            std::unordered_set<size_t> counted;
            for (const std::string& token : tokens) {
                if (!holding(token)) continue;
                for (size_t e : holders) {
                    if (++lookups > kMaxContentLookups) {
                        spent = true;
                        return;
                    }
                    if (!counted.insert(e).second) continue;
                    Candidate& c = found.try_emplace(uint64_t{n} << 32 | e, Candidate{n, e}).first->second;
                    ++(token.front() == kDataToken ? c.heldData : c.heldNames);
                }
            }
        });
        if (!whole || spent) return;
    }
}

// Calls relate(n) for the nodes (or entries) n of keyed[lo, hi) whose key
// `may` admits, as the rank-th of `count` names that share a key or a start
// of one weighs them: every one where no more than kMaxNameTries are met
// within kMaxNameTries * kKeysPerNode keys; else kMaxNameTries of them from
// a place its rank sets, so that the names sharing it meet all of them
// together (a set of any size is related whole, at a cost linear in it;
// each such name still meets many, so none pairs alone).
// Where `admitted` lists the places in the range of the keys `may` admits
// for the names sharing it (empty: unknown), the walks start among those.
template <typename Key, typename May, typename Relate>
void RelateSpread(const std::vector<std::pair<Key, size_t>>& keyed, size_t lo, size_t hi, size_t rank, size_t count,
                  May may, Relate relate, const std::vector<size_t>& admitted = {}) {
    const size_t length = hi - lo;
    if (length == 0) return;
    const size_t places = admitted.empty() ? length : admitted.size();
    size_t start = count > 1 ? static_cast<size_t>(uint64_t{rank % count} * places / count) : 0;
    if (!admitted.empty()) start = admitted[start];
    std::vector<size_t> met;
    // Keys are sorted: one that several bear is weighed once (no key is
    // empty).
    std::string_view weighed;
    bool made = false;
    for (size_t k = 0; k < length && k < kMaxNameTries * kKeysPerNode; ++k) {
        const auto& [key, n] = keyed[lo + (start + k) % length];
        if (std::string_view(key) != weighed) {
            weighed = key;
            made = may(weighed);
        }
        if (!made || std::find(met.begin(), met.end(), n) != met.end()) continue;
        if (met.size() == kMaxNameTries) break;
        met.push_back(n);
        relate(n);
    }
}

// The range of sorted `keyed` whose keys are `key` (or begin with it).
template <typename Key>
std::pair<size_t, size_t> KeyRange(const std::vector<std::pair<Key, size_t>>& keyed, std::string_view key, bool lead) {
    const auto lo = std::lower_bound(keyed.begin(), keyed.end(), key,
                                     [](const std::pair<Key, size_t>& at, std::string_view k) { return at.first < k; });
    // Those keys lie together from there on.
    const auto hi = std::partition_point(lo, keyed.end(), [&](const std::pair<Key, size_t>& at) {
        return lead ? std::string_view(at.first).starts_with(key) : std::string_view(at.first) == key;
    });
    return {size_t(lo - keyed.begin()), size_t(hi - keyed.begin())};
}

// Each name's rank among those of the same class, and how many share it.
std::vector<std::pair<size_t, size_t>> RanksIn(const std::vector<std::string>& classes) {
    std::unordered_map<std::string_view, size_t> counts;
    for (const std::string& c : classes) ++counts[c];
    std::unordered_map<std::string_view, size_t> seen;
    std::vector<std::pair<size_t, size_t>> ranks;
    for (const std::string& c : classes) ranks.emplace_back(seen[c]++, counts[c]);
    return ranks;
}

// For each entry left, the nodes left whose key its name has (2), or the
// start of whose key is the name a writer numbered or cut it from (1).
template <class Entry>
void CountNamedAlike(const std::vector<QuarnellNodeObject*>& nodes, const std::vector<std::vector<std::string>>& keys,
                     const std::vector<Entry*>& left, const BesidePairingOf<Entry>& how,
                     std::unordered_map<uint64_t, Candidate>& found) {
    std::vector<std::pair<std::string_view, size_t>> sorted;
    for (size_t n = 0; n < nodes.size(); ++n)
        for (const std::string& key : keys[n]) sorted.emplace_back(key, n);
    std::sort(sorted.begin(), sorted.end());
    auto note = [&](size_t n, size_t e, int named) {
        Candidate& c = found.try_emplace(uint64_t{n} << 32 | e, Candidate{n, e}).first->second;
        c.named = std::max(c.named, named);
    };
    std::vector<std::pair<std::string, size_t>> entryKeys;
    std::vector<std::string> entryKeyOf, leads;
    for (size_t e = 0; e < left.size(); ++e) {
        entryKeys.emplace_back(KeyOf(left[e]->name.Text(), how), e);
        entryKeyOf.push_back(entryKeys.back().first);
        std::string lead;
        if (how.madeFromLead) lead = how.madeFromLead(left[e]->name.Text());
        else if (const std::string_view stem = RenamedFrom(left[e]->name.Text()); !stem.empty()) lead = KeyOf(stem, how);
        leads.push_back(std::move(lead));
    }
    const std::vector<std::pair<size_t, size_t>> keyRanks = RanksIn(entryKeyOf), leadRanks = RanksIn(leads);
    // For each start shared by several entries, the places in its range of
    // the keys the first of them may have been made from: their walks start
    // among those, past keys none was made from (a folder's budget of keys).
    std::unordered_map<std::string_view, std::vector<size_t>> admittedOf;
    size_t scanned = 0;
    const auto admitted = [&](size_t e, size_t lo, size_t hi) -> const std::vector<size_t>& {
        const auto [at, fresh] = admittedOf.try_emplace(leads[e]);
        if (!fresh || leadRanks[e].second < 2 || (scanned += hi - lo) > kMaxContentLookups) return at->second;
        std::string_view weighed;
        bool made = false;
        for (size_t k = lo; k < hi; ++k) {
            if (sorted[k].first != weighed) {
                weighed = sorted[k].first;
                made = !how.madeFrom || how.madeFrom(left[e]->name.Text(), weighed);
            }
            if (made) at->second.push_back(k - lo);
        }
        return at->second;
    };
    for (size_t e = 0; e < left.size(); ++e) {
        const auto [lo, hi] = KeyRange(sorted, entryKeyOf[e], false);
        RelateSpread(sorted, lo, hi, keyRanks[e].first, keyRanks[e].second, [](std::string_view) { return true; },
                     [&](size_t n) { note(n, e, 2); });
        if (leads[e].empty()) continue;
        const auto [from, to] = KeyRange(sorted, leads[e], true);
        RelateSpread(
            sorted, from, to, leadRanks[e].first, leadRanks[e].second,
            [&](std::string_view key) { return !how.madeFrom || how.madeFrom(left[e]->name.Text(), key); },
            [&](size_t n) { note(n, e, 1); }, admitted(e, from, to));
    }
    // Where the loaded tree bears the names an Apple writer renamed, a
    // node's name numbered or cut from the start of an entry's key.
    if (!how.loadedRenamed) return;
    std::sort(entryKeys.begin(), entryKeys.end());
    std::vector<std::string> nodeLeads;
    for (const QuarnellNodeObject* node : nodes) {
        const std::string_view stem = RenamedFrom(node->name.Text());
        nodeLeads.push_back(stem.empty() ? std::string() : KeyOf(stem, how));
    }
    const std::vector<std::pair<size_t, size_t>> nodeRanks = RanksIn(nodeLeads);
    for (size_t n = 0; n < nodes.size(); ++n) {
        if (nodeLeads[n].empty()) continue;
        const auto [lo, hi] = KeyRange(entryKeys, nodeLeads[n], true);
        RelateSpread(entryKeys, lo, hi, nodeRanks[n].first, nodeRanks[n].second, [](std::string_view) { return true; },
                     [&](size_t e) { note(n, e, 1); });
    }
}

// Whether the entry bears one of the names the node is known by here (its
// own, its Joliet name).
template <class Entry>
bool SameName(const QuarnellNodeObject& node, const Entry& entry) {
    const std::string_view name = entry.name.Text();
    return name == node.name.Text() || (node.keepJolietName && name == node.KeptJolietName());
}

// Takes, of candidates ranked best first, those that no other candidate of
// the same weight contends with for its node or its entry; a node or entry
// so contended for is taken by none of its candidates, weaker ones included.
// A rival counts though it was tied at a stronger weight already: the entry
// it may be is no more another node's for that.
template <typename Take>
void PairUntied(const std::vector<Candidate>& candidates, std::vector<bool>& paired, std::vector<bool>& taken,
                Take take) {
    const auto sameWeight = [](const Candidate& a, const Candidate& b) {
        return a.heldData == b.heldData && a.heldNames == b.heldNames && a.named == b.named;
    };
    std::vector<bool> nodeTied(paired.size(), false), entryTied(taken.size(), false);
    std::unordered_map<size_t, size_t> perNode, perEntry;
    std::vector<size_t> contending;
    for (size_t at = 0; at < candidates.size();) {
        size_t end = at;
        while (end < candidates.size() && sameWeight(candidates[at], candidates[end])) ++end;
        // Who contends at this weight is settled before any is taken or
        // tied.
        perNode.clear();
        perEntry.clear();
        contending.clear();
        for (size_t i = at; i < end; ++i) {
            const Candidate& c = candidates[i];
            if (paired[c.node] || taken[c.entry]) continue;
            contending.push_back(i);
            ++perNode[c.node];
            ++perEntry[c.entry];
        }
        for (size_t i : contending) {
            const Candidate& c = candidates[i];
            if (perNode[c.node] == 1 && perEntry[c.entry] == 1 && !nodeTied[c.node] && !entryTied[c.entry]) {
                paired[c.node] = taken[c.entry] = true;
                take(c);
            } else {
                nodeTied[c.node] = entryTied[c.entry] = true;
            }
        }
        at = end;
    }
}

// What an entry of a tree is but for its name, where neither it nor
// anything below it holds data: its kind, what a node keeps of the entry
// beside its name (how.kept, for the other volume's entries), and for a
// folder the names and shapes of what it holds. Empty for what holds data
// (a file's data or fork, a folder's file with data), which its data tell
// apart, and for what is too large to weigh.
template <class Entry>
class EmptyShapes {
public:
    explicit EmptyShapes(const BesidePairingOf<Entry>& how) : how_(how) {}

    std::string OfNode(const QuarnellNodeObject& node) {
        size_t budget = kMaxShapeEntries;
        return Shape(node, false, budget);
    }
    std::string OfEntry(const Entry& entry) {
        size_t budget = kMaxShapeEntries;
        return Shape(entry, true, budget);
    }

private:
    // Entries are weighed by the volume's hooks; they take the volume's
    // form of an entry, which a node is only where the volume's tree is one
    // of nodes too.
    template <class Object>
    static constexpr bool kEntryForm = std::is_same_v<Object, Entry>;

    template <class Object>
    std::string Shape(const Object& object, bool entry, size_t& budget) {
        if (budget == 0) return {};
        --budget;
        if (object.IsFile() && object.size > 0) return {};
        std::string shape(1, object.IsDirectory() ? 'd' : IsForkNode(&object) ? 'r' : 'f');
        if constexpr (kEntryForm<Object>) {
            uint32_t first = 0;
            if (entry && how_.forkStretch && object.IsFile() && how_.forkStretch(object, &first)) return {};
            if (HasForkWithData(object, entry)) return {};
            if (entry && how_.kept) shape += how_.kept(object);
        } else {
            if (HasForkWithData(object, false)) return {};
        }
        if (!object.IsDirectory()) return shape;
        std::vector<std::string> held;
        for (const Object* child : ChildrenOf(object)) {
            if (!child) continue;
            const std::string inner = Shape(*child, entry, budget);
            if (inner.empty()) return {};
            const std::string_view name = child->name.Text();
            held.push_back(std::to_string(name.size()) + ':' + std::string(name) + std::to_string(inner.size()) + ':' +
                           inner);
        }
        std::sort(held.begin(), held.end());
        for (const std::string& one : held) shape += one;
        return shape;
    }

    // Whether a fork of the object's name beside it holds data: a node's
    // fork node, an entry's fork entry (how.forks).
    template <class Object>
    bool HasForkWithData(const Object& object, bool entry) {
        const auto* folder = object.Parent();
        if (!folder || (entry && !how_.forks.isFork)) return false;
        auto at = forks_.find(folder);
        if (at == forks_.end()) {
            std::unordered_set<std::string_view> names;
            for (const Object* child : ChildrenOf(*folder)) {
                if (!child || child->size == 0) continue;
                bool fork = false;
                if constexpr (kEntryForm<Object>) fork = entry ? how_.forks.isFork(*child) : IsForkNode(child);
                else fork = IsForkNode(child);
                if (fork) names.insert(child->name.Text());
            }
            at = forks_.emplace(folder, std::move(names)).first;
        }
        return !IsForkNode(&object) && at->second.contains(object.name.Text());
    }

    const BesidePairingOf<Entry>& how_;
    std::unordered_map<const void*, std::unordered_set<std::string_view>> forks_;
};

// Of nodes and entries left that may be one another though nothing tells
// which (`edges`: node, entry; best first), pairs each set that is one
// whichever member pairs with which: as many nodes as entries, the nodes
// alike but for their names (EmptyShapes), the entries alike, and each
// node given an entry it may be (as many as the matching's budget finds).
// Paired in any such way, a set leaves each tree its names and everything
// else it held; what no such set holds stays unpaired.
template <class Entry, typename Take>
void PairAlikeSets(const std::vector<QuarnellNodeObject*>& nodes, const std::vector<Entry*>& entries,
                   const std::vector<std::pair<size_t, size_t>>& edges, const BesidePairingOf<Entry>& how,
                   std::vector<bool>& paired, std::vector<bool>& taken, Take take) {
    constexpr size_t kNone = ~size_t{0};
    std::vector<size_t> root(nodes.size() + entries.size());
    for (size_t i = 0; i < root.size(); ++i) root[i] = i;
    const auto find = [&](size_t i) {
        while (root[i] != i) i = root[i] = root[root[i]];
        return i;
    };
    std::vector<std::vector<size_t>> mayBe(nodes.size());
    std::unordered_set<uint64_t> known;
    std::vector<bool> related(entries.size(), false);
    for (const auto& [n, e] : edges) {
        if (n >= nodes.size() || e >= entries.size() || paired[n] || taken[e] ||
            !known.insert(uint64_t{n} << 32 | e).second)
            continue;
        mayBe[n].push_back(e);
        related[e] = true;
        root[find(n)] = find(nodes.size() + e);
    }
    if (known.empty()) return;
    struct Set {
        std::vector<size_t> nodes, entries;
    };
    std::unordered_map<size_t, Set> sets;
    for (size_t n = 0; n < nodes.size(); ++n)
        if (!mayBe[n].empty()) sets[find(n)].nodes.push_back(n);
    for (size_t e = 0; e < entries.size(); ++e)
        if (related[e]) sets[find(nodes.size() + e)].entries.push_back(e);
    EmptyShapes<Entry> shapes(how);
    const auto alike = [&](const std::vector<size_t>& members, bool entry) {
        std::string first;
        for (size_t m : members) {
            const std::string shape = entry ? shapes.OfEntry(*entries[m]) : shapes.OfNode(*nodes[m]);
            if (shape.empty() || (!first.empty() && shape != first)) return false;
            first = shape;
        }
        return true;
    };
    std::vector<size_t> entryOf(nodes.size(), kNone), nodeOf(entries.size(), kNone);
    size_t steps = 0;
    constexpr size_t kMaxMatchSteps = size_t{1} << 22;
    // Gives node n an entry, moving others along a path of entries they may
    // be (as far as the budget goes).
    std::vector<size_t> seen(entries.size(), kNone);
    const auto augment = [&](auto& self, size_t n, size_t round) -> bool {
        for (size_t e : mayBe[n]) {
            if (++steps > kMaxMatchSteps) return false;
            if (seen[e] == round) continue;
            seen[e] = round;
            if (nodeOf[e] == kNone || self(self, nodeOf[e], round)) {
                entryOf[n] = e;
                nodeOf[e] = n;
                return true;
            }
        }
        return false;
    };
    size_t round = 0;
    for (auto& [at, set] : sets) {
        if (set.nodes.size() != set.entries.size() || set.nodes.size() > kMaxSetNodes || !alike(set.nodes, false) ||
            !alike(set.entries, true))
            continue;
        // A node first takes the entry of its own name, then the best entry
        // left it may be; the matching moves them only where the set needs.
        for (const bool ownName : {true, false}) {
            for (size_t n : set.nodes) {
                for (size_t e : mayBe[n]) {
                    if (entryOf[n] != kNone || nodeOf[e] != kNone || (ownName && !SameName(*nodes[n], *entries[e])))
                        continue;
                    entryOf[n] = e;
                    nodeOf[e] = n;
                }
            }
        }
        bool whole = true;
        for (size_t n : set.nodes)
            if (entryOf[n] == kNone && !(whole = augment(augment, n, round++))) break;
        if (!whole)
            for (size_t n : set.nodes)
                if (entryOf[n] != kNone) nodeOf[entryOf[n]] = kNone, entryOf[n] = kNone;
    }
    // The matching's pairs, in the order the edges weigh.
    for (const auto& [n, e] : edges) {
        if (n >= nodes.size() || e >= entries.size() || entryOf[n] != e || paired[n] || taken[e]) continue;
        paired[n] = taken[e] = true;
        take(n, e);
    }
}

// A name with only its ASCII letters and digits, case folded: what is left
// of a name where a writer replaced or dropped what it could not carry.
std::string Skeleton(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    }
    return out;
}

// The forms a name takes in the other volume: its key, the key of the name
// a writer numbered or cut it from (empty for none), its skeleton.
struct NameForms {
    std::string key, renamedFrom, skeleton;
};

template <class Entry>
NameForms FormsOf(std::string_view name, const BesidePairingOf<Entry>& how) {
    const std::string_view stem = RenamedFrom(name);
    return {KeyOf(name, how), stem.empty() ? std::string() : KeyOf(stem, how), Skeleton(name)};
}

// The forms of the names a node may bear in the other volume: the keys of
// its own and Joliet names (and those the volume gives it), their skeletons.
struct NodeForms {
    std::vector<std::string> keys, skeletons;
};

template <class Entry>
NodeForms FormsOf(const QuarnellNodeObject& node, const BesidePairingOf<Entry>& how) {
    NodeForms forms{KeysOf(node, how), {}};
    std::vector<std::string_view> names{node.name.Text()};
    if (node.keepJolietName) names.push_back(node.KeptJolietName());
    for (std::string_view name : names) {
        forms.keys.push_back(KeyOf(name, how));
        forms.skeletons.push_back(Skeleton(name));
    }
    return forms;
}

// Whether an entry's name may be the one a writer gave the node there, in
// any form the other volume compares or a writer makes: the key of the
// node's own or Joliet name, a name numbered or cut from one of those, or
// one alike in the letters and digits a writer keeps.
bool NamedAlikeInSomeForm(const NodeForms& node, const NameForms& entry) {
    for (const std::string& key : node.keys)
        if (key == entry.key || (!entry.renamedFrom.empty() && key.starts_with(entry.renamedFrom))) return true;
    return std::find(node.skeletons.begin(), node.skeletons.end(), entry.skeleton) != node.skeletons.end();
}

}  // namespace

template <class Entry>
bool NamedAfterNodeInSomeForm(const QuarnellNodeObject& node, std::string_view name, const BesidePairingOf<Entry>& how) {
    if (name == node.name.Text() || (node.keepJolietName && name == node.KeptJolietName())) return true;
    return NamedAlikeInSomeForm(FormsOf(node, how), FormsOf(name, how));
}

namespace {

// Pairs nodes left with entries left. By data (byData), folders only, each
// with the entry that holds most of the files with data below it, where one
// does; among equals, the one named as it is (its name, then its key, then
// a name a writer numbered from it). Else each with the entry of its kind
// that holds most of its files, else most of what it holds among those
// named alike, then whose name is most its own. Of candidates that weigh
// alike for one node or one entry none is taken (the node stays unpaired,
// the entry its volume's own) but as a set alike (PairAlikeSets): nothing
// pairs by the order of either tree. Returns the nodes left unpaired.
template <class Entry, typename Pair>
std::vector<QuarnellNodeObject*> PairLeftovers(const std::vector<QuarnellNodeObject*>& nodes,
                                               const std::vector<std::vector<std::string>>& keys,
                                               const BesideFolder<Entry>& entries, const BesidePairingOf<Entry>& how,
                                               bool byData, Pair pair) {
    const std::vector<Entry*> left = entries.Left();
    if (nodes.empty() || left.empty()) return nodes;
    std::unordered_map<uint64_t, Candidate> found;
    CountHeldAlike(nodes, left, how, found);
    if (how.entryKey) CountNamedAlike(nodes, keys, left, how, found);
    std::vector<Candidate> candidates;
    for (auto& [at, c] : found) {
        if (!entries.Usable(left[c.entry], nodes[c.node])) continue;
        if (byData ? c.heldData == 0 : c.heldData == 0 && c.named == 0) continue;
        // Ranked: the node's own name (4), the key of one (3), numbered
        // from the node's own name as it is, case and all ("README.TXT#1",
        // which no other name alike to the volume was numbered from) (2),
        // numbered or cut from a key (1).
        if (c.named == 2) c.named = 3;
        if (SameName(*nodes[c.node], *left[c.entry])) {
            c.named = 4;
        } else if (c.named == 1) {
            const std::string_view from = RenamedFrom(left[c.entry]->name.Text());
            const QuarnellNodeObject& node = *nodes[c.node];
            if (!from.empty() && (from == node.name.Text() || (node.keepJolietName && from == node.KeptJolietName())))
                c.named = 2;
        }
        candidates.push_back(c);
    }
    std::sort(candidates.begin(), candidates.end(), [byData](const Candidate& a, const Candidate& b) {
        if (a.heldData != b.heldData) return a.heldData > b.heldData;
        if (byData && a.named != b.named) return a.named > b.named;
        if (a.heldNames != b.heldNames) return a.heldNames > b.heldNames;
        if (a.named != b.named) return a.named > b.named;
        return a.node != b.node ? a.node < b.node : a.entry < b.entry;
    });
    std::vector<bool> paired(nodes.size(), false), taken(left.size(), false);
    PairUntied(candidates, paired, taken, [&](const Candidate& c) { pair(nodes[c.node], left[c.entry]); });
    if (!byData) {
        std::vector<std::pair<size_t, size_t>> edges;
        for (const Candidate& c : candidates) edges.emplace_back(c.node, c.entry);
        PairAlikeSets(nodes, left, edges, how, paired, taken, [&](size_t n, size_t e) { pair(nodes[n], left[e]); });
    }
    std::vector<QuarnellNodeObject*> unpaired;
    for (size_t n = 0; n < nodes.size(); ++n)
        if (!paired[n]) unpaired.push_back(nodes[n]);
    return unpaired;
}

// Pairs the children of one folder (see PairWithTreeBeside) and returns the
// folders paired, whose children pair in turn once this folder's indexes
// are gone.
template <class Entry>
std::vector<std::pair<QuarnellNodeTree*, const Entry*>> PairFolder(QuarnellNodeTree* loaded, const Entry* beside,
                                                                   const BesidePairingOf<Entry>& how) {
    BesideFolder<Entry> entries(beside, how);
    std::vector<std::pair<QuarnellNodeTree*, const Entry*>> subfolders;
    auto pair = [&](QuarnellNodeObject* child, Entry* match) {
        entries.Take(match);
        how.paired(*child, *match);
        if (child->IsDirectory()) subfolders.emplace_back(static_cast<QuarnellNodeTree*>(child), match);
    };
    // Files with data first, by where their data start: of the entries
    // that share a start (hard links), the one bearing the node's name,
    // else its key, else (the bytes being one) the first left. Beside a
    // volume that names entries after their nodes, only one named alike in
    // some form: the others are other names of the same data, and a node
    // with none such is left out of that volume.
    std::unordered_map<const Entry*, NameForms> entryForms;
    const auto ofThisNode = [&](const QuarnellNodeObject* child, const std::vector<Entry*>& same) -> Entry* {
        if (!how.namesAfterNodes) return same.front();
        const NodeForms forms = FormsOf(*child, how);
        for (Entry* entry : same) {
            auto at = entryForms.find(entry);
            if (at == entryForms.end()) at = entryForms.emplace(entry, FormsOf(entry->name.Text(), how)).first;
            if (SameName(*child, *entry) || NamedAlikeInSomeForm(forms, at->second)) return entry;
        }
        return nullptr;
    };
    std::vector<QuarnellNodeObject*> rest, waiting;
    // Most nodes of a large folder of empty files are left for the names.
    rest.reserve(static_cast<size_t>(loaded->children.Count()));
    for (QuarnellNodeObject* child : loaded->children) {
        if (!child) continue;
        // A fork is its file's, never a file of the other volume (whose
        // entry of that name is the file's).
        if (IsForkNode(child)) {
            how.unpaired(*child);
            continue;
        }
        const std::vector<Entry*> same = entries.SameData(child);
        if (same.empty()) {
            rest.push_back(child);
            continue;
        }
        Entry* match = nullptr;
        for (Entry* entry : same)
            if (!match && SameName(*child, *entry)) match = entry;
        if (!match && how.entryKey && same.size() > 1) {
            const std::vector<std::string> keys = KeysOf(*child, how);
            for (Entry* entry : same)
                if (!match && std::binary_search(keys.begin(), keys.end(), KeyOf(entry->name.Text(), how)))
                    match = entry;
        }
        if (match) pair(child, match);
        else if (!ofThisNode(child, same)) how.unpaired(*child);
        else waiting.push_back(child);
    }
    for (QuarnellNodeObject* child : waiting) {
        const std::vector<Entry*> same = entries.SameData(child);
        if (same.empty()) rest.push_back(child);
        else if (Entry* match = ofThisNode(child, same)) pair(child, match);
        else how.unpaired(*child);
    }
    // A file whose data fork is empty by where its resource fork lies: its
    // fork node's data are the entry's resource fork.
    if (how.forkStretch) {
        std::unordered_map<std::string_view, const QuarnellNodeObject*> forks;
        for (const QuarnellNodeObject* child : loaded->children)
            if (child && IsForkNode(child) && child->size > 0) forks.emplace(child->name.Text(), child);
        std::unordered_multimap<uint32_t, Entry*> byFork;
        if (!forks.empty()) {
            for (Entry* entry : entries.Left()) {
                uint32_t first = 0;
                if (entry->IsFile() && how.forkStretch(*entry, &first)) byFork.emplace(first, entry);
            }
        }
        std::vector<QuarnellNodeObject*> still;
        for (QuarnellNodeObject* child : rest) {
            Entry* match = nullptr;
            const auto fork = child->IsFile() && child->size == 0 ? forks.find(child->name.Text()) : forks.end();
            if (fork != forks.end()) {
                for (auto [at, end] = byFork.equal_range(NodeDataStart(fork->second)); at != end && !match; ++at)
                    if (entries.Usable(at->second, child)) match = at->second;
            }
            if (match) pair(child, match);
            else still.push_back(child);
        }
        rest = std::move(still);
    }
    // Then folders by the files with data anywhere below them.
    {
        std::vector<QuarnellNodeObject*> folders, others;
        for (QuarnellNodeObject* child : rest) (child->IsDirectory() ? folders : others).push_back(child);
        const std::vector<std::vector<std::string>> noKeys(folders.size());
        rest = std::move(others);
        for (QuarnellNodeObject* child : PairLeftovers(folders, noKeys, entries, how, true, pair)) rest.push_back(child);
    }
    // Only then names: the node's own or its Joliet name; a key the other
    // volume gives several nodes' names (a cut, case) pairs only the node
    // whose data are the entry's. A name a writer of the other volume may
    // have renamed another node's onto proves nothing: such nodes pair only
    // as the writers' forms prove (RenamedBeside), else by nothing but the
    // volume's own rules (how.pairLeft).
    // Nodes a PC volume's writer numbered pair as its forms prove
    // (NumberedBeside), where the two proofs do not disagree; what its forms
    // leave unproven goes on to the passes below.
    const std::vector<Entry*> listed = entries.Listed();
    auto renamed = RenamedBeside(loaded, listed, how);
    for (const auto& [node, entry] : NumberedBeside(loaded, listed, how)) {
        if (!entry) continue;
        const auto [at, fresh] = renamed.proven.emplace(node, entry);
        if (!fresh && at->second != entry) at->second = nullptr;
    }
    std::vector<QuarnellNodeObject*> unnamed, unproven;
    for (QuarnellNodeObject* child : rest) {
        if (const auto at = renamed.proven.find(child); at != renamed.proven.end()) {
            if (at->second && entries.Usable(at->second, child)) pair(child, at->second);
            else unproven.push_back(child);
            continue;
        }
        Entry* match = entries.Named(child->name.Text(), child);
        if (!match && child->keepJolietName) match = entries.Named(child->KeptJolietName(), child);
        if (match) pair(child, match);
        else unnamed.push_back(child);
    }
    std::vector<std::vector<std::string>> keys(unnamed.size());
    // How many nodes left bear each key (of its kind).
    std::unordered_map<std::string, size_t> keysOfKind;
    const auto ofKind = [](const std::string& key, const QuarnellNodeObject* node) {
        return key + (node->IsDirectory() ? "/" : "");
    };
    if (how.entryKey) {
        for (size_t i = 0; i < unnamed.size(); ++i) {
            keys[i] = KeysOf(*unnamed[i], how);
            // A renamed name is weighed as the name it was made from too:
            // a folder's whose key proves nothing, and a file's of the tree
            // that bears the renamed names (a cut of its key may keep the
            // mark: "THUMBS.DB_" is no 8.3 identifier a writer made of
            // "thumbs.db").
            if (renamed.unkeyed.contains(unnamed[i]) || (how.loadedRenamed && unnamed[i]->IsFile()))
                if (const std::string_view from = RenamedFrom(unnamed[i]->name.Text()); !from.empty())
                    if (std::string key = how.entryKey(from); std::find(keys[i].begin(), keys[i].end(), key) == keys[i].end())
                        keys[i].push_back(std::move(key));
            for (const std::string& key : keys[i]) ++keysOfKind[ofKind(key, unnamed[i])];
        }
    }
    // By a key: one several nodes left share is no proof of which; nor one
    // several entries left share.
    std::vector<QuarnellNodeObject*> left;
    std::vector<std::vector<std::string>> leftKeys;
    for (size_t i = 0; i < unnamed.size(); ++i) {
        QuarnellNodeObject* child = unnamed[i];
        Entry* match = nullptr;
        // A name the loaded volume's writer may have renamed another's onto
        // is weighed with what its folder holds.
        for (size_t k = 0; k < keys[i].size() && !match && !renamed.unkeyed.contains(child); ++k) {
            match = entries.Keyed(keys[i][k], child);
            if (match && CompareDataStart(child, match, how) != DataStart::kSame &&
                (keysOfKind[ofKind(keys[i][k], child)] > 1 || entries.KeyedCount(keys[i][k], child) > 1))
                match = nullptr;
        }
        if (match) {
            pair(child, match);
        } else {
            left.push_back(child);
            leftKeys.push_back(std::move(keys[i]));
        }
    }
    std::vector<QuarnellNodeObject*> nodesLeft = PairLeftovers(left, leftKeys, entries, how, false, pair);
    // Names the writers' forms left unproven pair as sets alike with what
    // is left of their groups, else go to the volume's own rules.
    if (!unproven.empty()) {
        const std::vector<Entry*> entriesLeft = entries.Left();
        std::unordered_map<const Entry*, size_t> at;
        for (size_t e = 0; e < entriesLeft.size(); ++e) at.emplace(entriesLeft[e], e);
        std::vector<std::pair<size_t, size_t>> edges;
        for (size_t n = 0; n < unproven.size(); ++n)
            if (const auto group = renamed.group.find(unproven[n]); group != renamed.group.end())
                for (const Entry* entry : group->second)
                    if (const auto e = at.find(entry); e != at.end() && entries.Usable(entry, unproven[n]))
                        edges.emplace_back(n, e->second);
        std::vector<bool> placed(unproven.size(), false), taken(entriesLeft.size(), false);
        PairAlikeSets(unproven, entriesLeft, edges, how, placed, taken,
                      [&](size_t n, size_t e) { pair(unproven[n], entriesLeft[e]); });
        for (size_t n = 0; n < unproven.size(); ++n)
            if (!placed[n]) nodesLeft.push_back(unproven[n]);
    }
    // A fork pairs only with a fork of its name.
    if (how.forks.isFork && !how.forks.setAside) {
        for (QuarnellNodeObject* child : loaded->children)
            if (child && IsForkNode(child))
                if (Entry* fork = entries.ForkOf(child, KeysOf(*child, how))) pair(child, fork);
    }
    std::unordered_set<const Entry*> alike;
    if (how.pairLeft && !nodesLeft.empty()) {
        const std::vector<Entry*> entriesLeft = entries.Left();
        std::vector<std::pair<size_t, size_t>> found, maybe;
        how.pairLeft(nodesLeft, entriesLeft, found, maybe);
        std::vector<bool> placed(nodesLeft.size(), false), taken(entriesLeft.size(), false);
        for (const auto& [n, e] : found) {
            if (n >= nodesLeft.size() || e >= entriesLeft.size() || placed[n] || taken[e] ||
                !entries.Usable(entriesLeft[e], nodesLeft[n]))
                continue;
            placed[n] = taken[e] = true;
            pair(nodesLeft[n], entriesLeft[e]);
        }
        std::erase_if(maybe, [&](const std::pair<size_t, size_t>& edge) {
            return edge.first >= nodesLeft.size() || edge.second >= entriesLeft.size() ||
                   !entries.Usable(entriesLeft[edge.second], nodesLeft[edge.first]);
        });
        PairAlikeSets(nodesLeft, entriesLeft, maybe, how, placed, taken,
                      [&](size_t n, size_t e) { pair(nodesLeft[n], entriesLeft[e]); });
        for (const auto& [n, e] : maybe)
            if (!placed[n] && !taken[e]) alike.insert(entriesLeft[e]);
        size_t kept = 0;
        for (size_t n = 0; n < nodesLeft.size(); ++n)
            if (!placed[n]) nodesLeft[kept++] = nodesLeft[n];
        nodesLeft.resize(kept);
    }
    // Last, nodes the ISO 9660 tree lent, named by their identifiers (or by
    // the name a PC tree compared before gave them), with the entries left
    // whose names ISO 9660's writers made those identifiers from: one node
    // to one entry, where no other node left may be that entry (by the
    // identifier's forms, by a key of the other volume's, or as pairLeft
    // found) and their data do not lie apart.
    const auto byIdentifier = [](const QuarnellNodeObject* node) {
        return LentByIsoTree(node) && !IsForkNode(node);
    };
    if (std::any_of(nodesLeft.begin(), nodesLeft.end(), byIdentifier)) {
        std::vector<QuarnellNodeObject*> lent, still;
        std::vector<std::string_view> identifiers;
        std::unordered_set<std::string> otherKeys;
        for (QuarnellNodeObject* child : nodesLeft) {
            if (byIdentifier(child)) {
                lent.push_back(child);
                identifiers.push_back(child->name.Text());
                continue;
            }
            still.push_back(child);
            for (const std::string& key : KeysOf(*child, how))
                otherKeys.insert(key + (child->IsDirectory() ? "/" : ""));
        }
        std::vector<Entry*> named;
        for (Entry* entry : entries.Left())
            if (!entries.IsFork(entry) && !alike.contains(entry) &&
                !otherKeys.contains(KeyOf(entry->name.Text(), how) + (entry->IsDirectory() ? "/" : "")))
                named.push_back(entry);
        std::vector<bool> placed(lent.size(), false);
        std::vector<std::pair<std::string_view, uint32_t>> namedKinds;
        for (const Entry* entry : named) namedKinds.emplace_back(entry->name.Text(), entry->kind);
        const std::vector<std::pair<size_t, size_t>> found = PairIdentifiersWithNames(namedKinds, identifiers,
            [&](size_t e, size_t n) { return entries.Usable(named[e], lent[n]); });
        for (const auto& [e, n] : found) {
            placed[n] = true;
            pair(lent[n], named[e]);
        }
        for (size_t n = 0; n < lent.size(); ++n)
            if (!placed[n]) still.push_back(lent[n]);
        nodesLeft = std::move(still);
    }
    for (QuarnellNodeObject* child : nodesLeft) how.unpaired(*child);
    for (Entry* entry : entries.Left()) {
        if (how.adopt) how.adopt(loaded, *entry, alike.contains(entry));
        else if constexpr (std::is_same_v<Entry, QuarnellNodeObject>) AdoptBesideEntry(loaded, *entry, how.only);
    }
    return subfolders;
}

}  // namespace

template <class Entry>
void PairWithTreeBeside(QuarnellNodeTree* loaded, const std::type_identity_t<Entry>* beside,
                        const BesidePairingOf<Entry>& how, int depth) {
    if (depth > kMaxPairingDepth) return;
    for (const auto& [node, folder] : PairFolder(loaded, beside, how))
        PairWithTreeBeside<Entry>(node, folder, how, depth + 1);
}

template bool NamedAfterNodeInSomeForm(const QuarnellNodeObject&, std::string_view, const BesidePairing&);
template void PairWithTreeBeside(QuarnellNodeTree*, const QuarnellNodeObject*, const BesidePairing&, int);
template void PairWithTreeBeside(QuarnellNodeTree*, const JolietEntry*, const BesidePairingOf<JolietEntry>&, int);
