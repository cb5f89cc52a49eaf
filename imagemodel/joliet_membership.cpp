#include "imagemodel/joliet_membership.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/hfs_membership.h"
#include "imagemodel/iso_loader.h"
#include "imagemodel/joliet_entries.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_path.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/tree_beside.h"
#include "imagemodel/tree_pairing.h"
#include "platform/text_codec.h"
#include "volumefs/iso_layout.h"
#include "volumefs/iso_name_write.h"
#include "volumefs/iso_record.h"
#include "volumefs/iso_write_bytes.h"

namespace volumefs {

namespace {

// A name cut by a writer whose cut is not one of those keeps at least this
// many leading bytes of the whole name, and is at most this many units
// shorter than the shortest cut.
constexpr size_t kCutNameKeeps = 32;
constexpr size_t kCutNameSlack = 8;
// Entries one node left is weighed with by the names a writer may have made
// from its own; past them the node is as one that many entries may be.
constexpr size_t kMaxNameRelations = 64;

// ---- What Joliet writers make of a name ----

bool SplitsPair(const std::u16string& units, size_t at) {
    return at > 0 && at < units.size() && units[at - 1] >= 0xD800 && units[at - 1] <= 0xDBFF;
}

// The first `max` units (all of a shorter name), a character never split.
std::u16string Cut(const std::u16string& units, size_t max) {
    if (units.size() <= max) return units;
    return units.substr(0, SplitsPair(units, max) ? max - 1 : max);
}

// A name as Joliet holds its characters: those it reserves become '_'.
std::u16string JolietUnits(std::string_view name) {
    std::u16string units = platform::Utf8ToUtf16(name);
    for (char16_t& u : units)
        if (u < 0x20 || u == '*' || u == '/' || u == ':' || u == ';' || u == '?' || u == '\\') u = '_';
    return units;
}

// Cut to `max` units keeping the extension as our saves cut it: the
// extension whole where it leaves room for a dot and a character, the stem
// cut to what is left.
std::u16string CutKeepingExtension(const std::u16string& units, size_t max) {
    const size_t dot = units.rfind(u'.');
    if (dot == std::u16string::npos || max < 2) return Cut(units, max);
    const std::u16string ext = Cut(units.substr(dot + 1), std::min(units.size() - dot - 1, max - 2));
    return Cut(units.substr(0, dot), max - 1 - ext.size()) + u'.' + ext;
}

// Cut as writers that keep at least three characters of a long extension
// cut it: stem and extension share `max` units past the dot.
std::u16string CutSharingWithExtension(const std::u16string& units, size_t max) {
    const size_t dot = units.rfind(u'.');
    if (dot == std::u16string::npos || dot + 1 == units.size()) return Cut(units, max);
    if (units.size() <= max + 1) return units;
    const size_t stem = dot, ext = units.size() - dot - 1;
    const size_t keptExt = ext > 3 ? (stem < max - 3 ? max - stem : 3) : ext;
    return Cut(units.substr(0, dot), max - keptExt) + u'.' + units.substr(dot + 1, keptExt);
}

}  // namespace

std::u16string JolietCutSharingWithExtension(std::string_view name, size_t max) {
    return CutSharingWithExtension(JolietUnits(name), max);
}

std::string JolietUnnumbered(std::string_view joliet) {
    const size_t dot = joliet.rfind('.');
    const size_t end = dot == std::string_view::npos || dot == 0 ? joliet.size() : dot;
    size_t digits = end;
    while (digits > 0 && joliet[digits - 1] >= '0' && joliet[digits - 1] <= '9') --digits;
    if (digits == end || digits < 2 || joliet[digits - 1] != '_') return {};
    return std::string(joliet.substr(0, digits - 1)) + std::string(joliet.substr(end));
}

namespace {

// A name with its accents decomposed (DecomposedName), which leaves a name
// of ASCII characters as it is: most names are, and skip the work.
std::string Decomposed(std::string_view name) {
    return AsciiName(name) && name.size() <= kJolietLongNameUnits ? std::string(name) : DecomposedName(name);
}

std::string KeyOfUnits(const std::u16string& units) { return Decomposed(platform::Utf16ToUtf8(units)); }

// The key of a Joliet name: composed and decomposed forms are one name.
std::string JolietKey(std::string_view name) { return Decomposed(name); }

// The names Joliet writers make of a node's whole name (as the writer read
// it, or as one told no character set reads it): its characters Joliet
// reserves replaced, cut as each writer cuts a long one.
void JolietNodeKeys(const QuarnellNodeObject& node, std::vector<std::string>& keys) {
    const std::string_view name = node.name.Text();
    const std::string latin1 = platform::Latin1ToUtf8(name);
    for (const std::string_view form : {name, std::string_view(latin1)}) {
        const std::u16string units = JolietUnits(form);
        keys.push_back(KeyOfUnits(units));
        for (const size_t max : {kJolietNameUnits, kJolietLongNameUnits}) {
            if (units.size() <= max) continue;
            keys.push_back(KeyOfUnits(Cut(units, max)));
            keys.push_back(KeyOfUnits(CutSharingWithExtension(units, max)));
        }
        if (units.size() > isowrite::kMaxJolietUnits)
            keys.push_back(KeyOfUnits(CutKeepingExtension(units, isowrite::kMaxJolietUnits)));
        if (latin1 == name) break;
    }
}

// ---- Relations of what the pairing's passes left ----

// The start of the name an Apple volume's writer renamed to tell it from a
// sibling's that the volume takes for the same: what lies before "#N", "_N"
// or a trailing '_' (at the end or before the extension); empty for a name
// without.
std::string_view AppleRenamedFrom(std::string_view name) {
    const auto before = [&](size_t stop) -> std::string_view {
        size_t end = stop;
        while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') --end;
        if (end < 2) return {};
        const char mark = name[end - 1];
        if (mark != '_' && !(end < stop && mark == '#')) return {};
        return name.substr(0, end - 1);
    };
    if (const std::string_view stem = before(name.size()); !stem.empty()) return stem;
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : before(dot);
}

std::string FoldCase(std::string text) {
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

// Whether the data of a node and an entry are known to lie apart.
bool DataApart(const QuarnellNodeObject& node, const JolietEntry& entry) {
    return node.IsFile() && node.size > 0 && entry.size > 0 && NodeDataStart(&node) != NodeDataStart(&entry);
}

// The tree the Joliet tree is compared with.
enum class Beside { kRockRidge, kUdf, kHfs, kHfsPlus };

// What a writer may have made of a node's name (kind): the name forms of
// the keys; those an Apple volume names otherwise.
template <Beside kind>
void NodeKeys(const QuarnellNodeObject& node, std::vector<std::string>& keys) {
    if constexpr (kind == Beside::kHfs) HfsFormNodeKeys(node, keys);
    else JolietNodeKeys(node, keys);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

template <Beside kind>
std::string EntryKey(std::string_view name) {
    if constexpr (kind == Beside::kHfs) return HfsFormKey(name);
    else return JolietKey(name);
}

// Which entries left each node left may be, by the names writers make:
// the key of the entry's name is one of the node's; the entry's name was
// numbered from one of them; a writer whose cut is not known cut the node's
// name to it; beside an Apple volume, the node's name is that volume's
// renaming of the entry's. Nodes and entries of another kind, forks and
// files whose data lie apart are never related. A node related to more than
// kMaxNameRelations entries has more than one.
template <Beside kind>
std::vector<std::vector<size_t>> Relate(const std::vector<QuarnellNodeObject*>& nodes,
                                        const std::vector<JolietEntry*>& entries) {
    std::unordered_multimap<std::string, size_t> byKey, byNumbered, byLead;
    std::vector<std::string> entryKeys(entries.size());
    // Entries by key, for the renamings that keep only a key's start.
    std::vector<std::pair<std::string_view, size_t>> sorted;
    for (size_t e = 0; e < entries.size(); ++e) {
        if (IsForkNode(entries[e])) continue;
        const std::string_view name = entries[e]->name.Text();
        entryKeys[e] = EntryKey<kind>(name);
        byKey.emplace(entryKeys[e], e);
        if constexpr (kind == Beside::kHfs || kind == Beside::kHfsPlus) sorted.emplace_back(entryKeys[e], e);
        if (const std::string from = JolietUnnumbered(name); !from.empty())
            byNumbered.emplace(FoldCase(EntryKey<kind>(from)), e);
        if constexpr (kind != Beside::kHfs) {
            if (entryKeys[e].size() >= kCutNameKeeps &&
                platform::Utf8ToUtf16(name).size() + kCutNameSlack >= kJolietNameUnits)
                byLead.emplace(entryKeys[e].substr(0, kCutNameKeeps), e);
        }
    }
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::vector<size_t>> related(nodes.size());
    for (size_t n = 0; n < nodes.size(); ++n) {
        const QuarnellNodeObject& node = *nodes[n];
        std::vector<size_t>& to = related[n];
        const auto relate = [&](size_t e) {
            if (to.size() > kMaxNameRelations || entries[e]->IsDirectory() != node.IsDirectory() ||
                DataApart(node, *entries[e]) || std::find(to.begin(), to.end(), e) != to.end())
                return;
            to.push_back(e);
        };
        const auto relateRange = [&](auto range, auto fits) {
            size_t tries = 0;
            for (auto at = range.first; at != range.second && ++tries <= kMaxNameRelations + 1; ++at)
                if (fits(at->second)) relate(at->second);
        };
        const auto always = [](size_t) { return true; };
        std::vector<std::string> keys;
        NodeKeys<kind>(node, keys);
        for (const std::string& key : keys) {
            relateRange(byKey.equal_range(key), always);
            relateRange(byNumbered.equal_range(FoldCase(key)), always);
            if constexpr (kind != Beside::kHfs) {
                if (key.size() < kCutNameKeeps || platform::Utf8ToUtf16(key).size() <= kJolietNameUnits) continue;
                relateRange(byLead.equal_range(key.substr(0, kCutNameKeeps)), always);
            }
        }
        if constexpr (kind == Beside::kHfs || kind == Beside::kHfsPlus) {
            // The stem of the Apple volume's renaming begins the entry's name
            // as that volume holds it.
            const std::string_view stem = AppleRenamedFrom(node.name.Text());
            const std::string lead = stem.empty() ? std::string() : EntryKey<kind>(stem);
            size_t tries = 0;
            for (auto at = std::lower_bound(sorted.begin(), sorted.end(), std::pair<std::string_view, size_t>(lead, 0));
                 !lead.empty() && at != sorted.end() && at->first.starts_with(lead) && ++tries <= kMaxNameRelations + 1;
                 ++at)
                if (at->first != lead) relate(at->second);
        }
    }
    return related;
}

// Pairs what the pairing's passes left: each node with the one entry it may
// be where that entry may be no other node left. What each node left may be
// is `maybe`. (A node the ISO 9660 tree lent, named by its identifier, the
// pairing's last pass weighs by the names that identifier was made from.)
template <Beside kind>
void PairLeft(const std::vector<QuarnellNodeObject*>& nodes, const std::vector<JolietEntry*>& entries,
              std::vector<std::pair<size_t, size_t>>& pairs, std::vector<std::pair<size_t, size_t>>& maybe) {
    const std::vector<std::vector<size_t>> related = Relate<kind>(nodes, entries);
    std::vector<size_t> nodesOf(entries.size(), 0);
    for (const std::vector<size_t>& to : related)
        for (size_t e : to) ++nodesOf[e];
    std::vector<bool> taken(entries.size(), false);
    for (size_t n = 0; n < nodes.size(); ++n)
        if (related[n].size() == 1 && nodesOf[related[n][0]] == 1) {
            pairs.emplace_back(n, related[n][0]);
            taken[related[n][0]] = true;
        }
    for (size_t n = 0; n < nodes.size(); ++n)
        for (size_t e : related[n])
            if (!taken[e]) maybe.emplace_back(n, e);
}

// ---- Paired and unpaired ----

// The entry is the node's in the Joliet tree: saves keep the node there,
// under that entry's name. A node the ISO 9660 tree lent a tree read from
// another volume bears the identifier that tree cut to fit it: it is named as
// Joliet names it, as every PC shows it.
void InJoliet(QuarnellNodeObject& node, const JolietEntry& entry) {
    const std::string_view joliet = entry.name.Text();
    QuarnellNodeTree* folder = node.Parent();
    if (!node.owner->rockRidgeFound && joliet != node.name.Text() && LentByIsoTree(&node) && folder)
        (void)folder->NameLoadedChild(&node, std::string(joliet).c_str());
    node.notInJoliet = false;
    node.keepJolietName = true;
    if (joliet != node.name.Text()) node.EditExtras().jolietName = joliet;
    else if (!node.Extras().jolietName.empty()) node.EditExtras().jolietName.clear();
}

void NotInJoliet(QuarnellNodeObject& node) { node.notInJoliet = true; }

bool JolietStretch(const JolietEntry& entry, uint32_t* first) {
    if (!entry.IsFile() || entry.size == 0) return false;
    *first = NodeDataStart(&entry);
    return true;
}

bool JolietFork(const JolietEntry& entry) { return IsForkNode(&entry); }

// The records of a Joliet entry as its own tree read them: its record, and
// for a file in several extents one record per extent; empty where the
// record cannot be read again.
std::vector<std::vector<uint8_t>> RecordsOf(QuarnellControl& control, const JolietEntry& entry) {
    std::vector<std::vector<uint8_t>> chain(1);
    if (!JolietTree::RecordOf(control, entry, chain[0])) return {};
    if (!entry.extents || chain[0].size() < kIsoRecordHeaderSize) return chain;
    const std::vector<DataExtent>& extents = *entry.extents;
    for (size_t i = 1; i < extents.size(); ++i) {
        std::vector<uint8_t> record = chain[0];
        record[kIsoRecordExtAttrAt] = extents[i].extAttrLength;
        isowrite::PutBoth32(record.data() + kIsoRecordExtentAt, extents[i].sector);
        isowrite::PutBoth32(record.data() + kIsoRecordDataLengthAt, extents[i].bytes);
        chain.push_back(std::move(record));
    }
    return chain;
}

// An entry only the Joliet tree holds becomes a node of the loaded tree that
// saves write into Joliet alone: a file (of one extent or several), or a
// folder with everything below it, read from its own records.
QuarnellNodeObject* AdoptJolietOnly(QuarnellNodeTree* folder, const JolietEntry& entry) {
    QuarnellControl* control = folder->owner;
    const std::string name = entry.name.Text();
    const std::string path = ChildPath(folder, name);
    const char* kind = entry.IsDirectory() ? "folder" : "file";
    const std::vector<std::vector<uint8_t>> chain = RecordsOf(*control, entry);
    IsoRecord again;
    if (chain.empty() || !ParseIsoRecord(chain[0], again)) {
        control->loadDiagnostics.Add(kErrFailed, 0, path,
                                     std::string(kind) + " only in the Joliet tree could not be loaded, left out");
        return nullptr;
    }
    QuarnellNodeObject* node = entry.IsDirectory()
                                   ? static_cast<QuarnellNodeObject*>(new QuarnellNodeTree(control, folder, nullptr))
                                   : static_cast<QuarnellNodeObject*>(new QuarnellNodeFile(control, folder, nullptr));
    const size_t damageMark = control->loadDiagnostics.Count();
    int bound = 0;
    {
        // Joliet records, read as on an image without Rock Ridge.
        RecordsReadAs asJoliet(*control, control->jolietOn, false);
        bound = chain.size() > 1 ? LoadIsoRecordChain(node, chain) : node->LoadIsoRecord(chain[0].data(), 0);
    }
    if (bound == 0) {
        node->StoreLongName(name.c_str());
        node->keepIsoIdentifier = false;
        node->notInIso = true;
    }
    // A folder that refused itself has said why.
    if (folder->Adopt(node, bound) != 0) {
        if (control->loadDiagnostics.Count() == damageMark)
            control->loadDiagnostics.Add(bound != 0 ? bound : kErrFailed, entry.startSector, path,
                                         std::string(kind) + " only in the Joliet tree could not be loaded, left out");
        return nullptr;
    }
    return node;
}

// Beside Rock Ridge, an entry only Joliet holds (hidden from ISO 9660) is
// adopted.
void AdoptBesideRockRidge(QuarnellNodeTree* folder, const JolietEntry& entry, bool) {
    (void)AdoptJolietOnly(folder, entry);
}

// Beside a UDF or Apple volume, whose saves would write such a node there
// too, an entry only Joliet holds is damage; one that a node left may be,
// though nothing tells which, stays Joliet's own, out of the other trees.
template <Beside kind>
void AdoptBesideVolume(QuarnellNodeTree* folder, const JolietEntry& entry, bool alike) {
    if (!alike) {
        const char* what = entry.IsDirectory() ? "folder" : "file";
        folder->owner->loadDiagnostics.Add(entry.IsDirectory() ? kErrInvalidDirectory : kErrInvalidFileEntry,
                                           entry.startSector, ChildPath(folder, entry.name.Text()),
                                           std::string(what) + " only in the Joliet tree, which a save would add to the " +
                                               (kind == Beside::kUdf ? "UDF" : "HFS") + " tree");
        return;
    }
    QuarnellNodeObject* node = AdoptJolietOnly(folder, entry);
    if (!node) return;
    node->notInHfs = true;
    if (kind == Beside::kUdf) node->notInUdf = true;
}

// After a load that already left entries out, an entry only Joliet holds
// may be the Joliet side of one: it is left as it is.
void LeaveAlone(QuarnellNodeTree*, const JolietEntry&, bool) {}

void MarkLeftOut(QuarnellNodeObject& node) { node.notInIso = true; }

template <Beside kind>
BesidePairingOf<JolietEntry> PairingBeside(bool adopt) {
    BesidePairingOf<JolietEntry> how{{"Joliet", JolietStretch, MarkLeftOut, nullptr},
                                     NodeKeys<kind>,
                                     EntryKey<kind>,
                                     InJoliet,
                                     NotInJoliet,
                                     nullptr,
                                     0};
    // An associated file pairs with the fork node of its name.
    how.forks = {JolietFork, false};
    how.pairLeft = PairLeft<kind>;
    // A tree read from the Apple volume bears the names its writers renamed;
    // beside another, the Joliet writers' numbering is predicted.
    if constexpr (kind == Beside::kHfs || kind == Beside::kHfsPlus) {
        how.renaming = kind == Beside::kHfs ? RenamingVolume::kHfs : RenamingVolume::kHfsPlus;
        how.loadedRenamed = true;
        how.besideNumbersCase = true;
    } else {
        how.numbering = NumberingVolume::kJoliet;
    }
    how.adopt = !adopt                          ? LeaveAlone
                : kind == Beside::kRockRidge ? AdoptBesideRockRidge
                                             : AdoptBesideVolume<kind>;
    return how;
}

Beside BesideOf(const QuarnellControl& control, JolietBeside loaded) {
    switch (loaded) {
    case JolietBeside::kRockRidge: return Beside::kRockRidge;
    case JolietBeside::kUdf: return Beside::kUdf;
    case JolietBeside::kHfs: break;
    }
    return TreeReadFromHfs(control) ? Beside::kHfs : Beside::kHfsPlus;
}

}  // namespace

void MarkJolietMembership(QuarnellControl* control, const uint8_t* jolietRootRecord, JolietBeside loaded) {
    if (!control || !control->root || !control->imageFile || !jolietRootRecord) return;
    IsoRecord root;
    if (!ParseIsoRecord(std::span<const uint8_t>(jolietRootRecord, jolietRootRecord[0]), root) || !root.IsDirectory())
        return;
    // Entries are adopted from Joliet only after a load that left nothing out.
    const bool adopt = control->loadDiagnostics.Empty();
    // The Joliet tree is read on its own, with its own claims: the loaded
    // tree and what the image's save keeps stay as they are.
    QuarnellControl joliet;
    joliet.imageFile = control->imageFile;
    joliet.sectorSize = control->sectorSize;
    joliet.sectorMask = control->sectorMask;
    joliet.volumeSpaceSize = control->volumeSpaceSize;
    joliet.pvdSector = control->svdSector;
    joliet.jolietOn = 1;
    joliet.rockRidgeFound = false;
    // A stopped open stops the read.
    joliet.loadWatcher = [control, &joliet](uint64_t) {
        if (control->cancelRequested) joliet.cancelRequested = true;
    };
    // Read in light entries: a node per entry would cost several times the
    // tree's share of the open.
    JolietTree tree;
    const int read = tree.Read(joliet, jolietRootRecord);
    if (read == kErrCancelled || control->cancelRequested) {
        // The open gives up whole.
    } else if (read != kErrSuccess || !joliet.loadDiagnostics.Empty()) {
        control->loadDiagnostics.Add(read != kErrSuccess ? read : kErrInvalidDirectory, control->svdSector, "\\",
                                     "Joliet tree could not be read to compare with the loaded tree");
    } else {
        switch (BesideOf(*control, loaded)) {
        case Beside::kRockRidge: PairWithTreeBeside(control->root, tree.Root(), PairingBeside<Beside::kRockRidge>(adopt)); break;
        case Beside::kUdf: PairWithTreeBeside(control->root, tree.Root(), PairingBeside<Beside::kUdf>(adopt)); break;
        case Beside::kHfs: PairWithTreeBeside(control->root, tree.Root(), PairingBeside<Beside::kHfs>(adopt)); break;
        case Beside::kHfsPlus: PairWithTreeBeside(control->root, tree.Root(), PairingBeside<Beside::kHfsPlus>(adopt)); break;
        }
    }
    // The image's file stays the control's.
    joliet.imageFile = nullptr;
    joliet.CloseImage();
}

}  // namespace volumefs
