#include "imagemodel/joliet_membership.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "byteio/engine_error.h"
#include "common/file_name.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_path.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/iso_directory_pieces.h"
#include "imagemodel/iso_loader.h"
#include "imagemodel/iso_names_beside.h"
#include "imagemodel/tree_beside.h"
#include "platform/text_codec.h"
#include "volumefs/hfs_record.h"
#include "volumefs/iso_record.h"

namespace volumefs {

namespace {

// Small, as a folder of many names holds one per name: the name itself lies
// in its folder's pool of names.
struct JolietEntry {
    uint32_t nameAt = 0;
    uint16_t nameSize = 0;      // a Joliet identifier has at most 255 bytes
    uint16_t recordOffset = 0;  // of the record in its sector
    uint32_t extent = 0;
    uint32_t length = 0;
    uint32_t sector = 0;  // where the record lies
    bool directory = false;
    bool paired = false;
    bool multiExtent = false;
    // An associated file: a fork of the file of its name.
    bool fork = false;
};

// A Joliet directory as read: one entry per name and the names one after
// another. The records themselves are not kept: a folder of many names costs
// its names, and the rare entry that needs its record again reads its sector
// again.
struct JolietFolder {
    std::vector<JolietEntry> entries;
    std::string names;
    // The records of each file in several extents, by its entry's index.
    std::unordered_map<size_t, std::vector<std::vector<uint8_t>>> chains;

    std::string_view Name(const JolietEntry& entry) const {
        return std::string_view(names).substr(entry.nameAt, entry.nameSize);
    }
};

// Joliet names are at most this many UTF-16 units; writers cut longer ones.
constexpr size_t kJolietNameUnits = 64;
// A cut name keeps at least this many leading bytes of the whole one.
constexpr size_t kCutNameKeeps = 32;
// Joliet names sharing those bytes that one entry is compared with.
constexpr int kMaxCutNameTries = 64;
// HFS names are at most this many characters; writers cut longer ones.
constexpr size_t kHfsNameChars = volumefs::kHfsNameMax;

struct Walk {
    QuarnellControl* control;
    std::unordered_set<uint32_t> visited;
    uint64_t sectorsRead = 0;
    uint64_t sectorBudget = 0;
    // Sectors read to weigh what folders hold, within the same budget.
    uint64_t heldSectorsRead = 0;
    // A load that already left entries out may have left out the other side
    // of a Joliet entry: such entries are not taken as Joliet's own.
    bool adoptJolietOnly = true;
    JolietBeside loaded = JolietBeside::kRockRidge;
};

// Calls take(record, sector, offset) for every record of the folder that
// names an entry of its own, and more(record) for each later record of a
// file in several extents, reading it a piece at a time; false when the
// records are damaged or cannot be read.
template <typename Take, typename More>
bool WalkEntries(QuarnellControl* control, uint32_t extent, uint32_t sectors, Take take, More more) {
    const uint32_t sectorSize = control->sectorSize;
    IsoDirectoryPieces pieces(control, extent, sectors);
    IsoRecord rec;
    bool chained = false;
    for (;;) {
        IsoRecordWalker::Step step;
        if (pieces.Next(step, rec) != 0) return false;
        if (step == IsoRecordWalker::Step::End) return true;
        if (step == IsoRecordWalker::Step::Bad) return false;
        if (step != IsoRecordWalker::Step::Record || rec.IsSelf() || rec.IsParent()) continue;
        // The later records of a file in several extents are that file.
        const bool continues = std::exchange(chained, (rec.flags & kIsoFlagMultiExtent) != 0);
        if (continues) {
            more(rec);
            continue;
        }
        const uint64_t end = pieces.Offset();
        take(rec, extent + static_cast<uint32_t>((end - 1) / sectorSize),
             static_cast<uint32_t>((end - rec.bytes.size()) % sectorSize));
    }
}

bool ReadFolder(Walk& walk, uint32_t extent, uint32_t length, JolietFolder& out) {
    const uint32_t sectorSize = walk.control->sectorSize;
    const uint32_t sectors = static_cast<uint32_t>((uint64_t{length} + sectorSize - 1) / sectorSize);
    if (sectors == 0 || uint64_t{sectors} * sectorSize > kIsoMaxDirectoryBytes) return false;
    if (!walk.visited.insert(extent).second) return false;
    walk.sectorsRead += sectors;
    if (walk.sectorsRead > walk.sectorBudget) return false;
    // Counted first, so a folder of many names does not grow its lists by
    // copies.
    size_t count = 0, units = 0;
    if (!WalkEntries(walk.control, extent, sectors, [&](const IsoRecord& rec, uint32_t, uint32_t) {
            ++count;
            units += rec.identifier.size() / 2;
        }, [](const IsoRecord&) {}))
        return false;
    out.entries.reserve(count);
    // Enough for names of one byte a unit, as most are.
    out.names.reserve(units);
    const auto take = [&](const IsoRecord& rec, uint32_t sector, uint32_t offset) {
        const std::string name = JolietIdentifierToName(rec.identifier);
        const bool multiExtent = (rec.flags & kIsoFlagMultiExtent) != 0;
        if (multiExtent) out.chains[out.entries.size()].emplace_back(rec.bytes.begin(), rec.bytes.end());
        out.entries.push_back({static_cast<uint32_t>(out.names.size()), static_cast<uint16_t>(name.size()),
                               static_cast<uint16_t>(offset), rec.extent + rec.extAttrLength, rec.dataLength, sector,
                               rec.IsDirectory(), false, multiExtent, (rec.flags & kIsoFlagAssociated) != 0});
        out.names += name;
    };
    // Only the file the records continue takes them, and only so many.
    const auto more = [&](const IsoRecord& rec) {
        if (out.entries.empty() || !out.entries.back().multiExtent) return;
        auto& chain = out.chains[out.entries.size() - 1];
        if (chain.size() < kIsoMaxExtentsPerFile) chain.emplace_back(rec.bytes.begin(), rec.bytes.end());
    };
    return WalkEntries(walk.control, extent, sectors, take, more);
}

// Joliet leaves out characters that Rock Ridge names may hold; writers put
// '_' in their place.
std::string JolietForm(const std::string& name) {
    std::string out = name;
    for (char& ch : out)
        if (ch == '*' || ch == '/' || ch == ':' || ch == ';' || ch == '?' || ch == '\\') ch = '_';
    return out;
}

size_t Utf16Units(std::string_view text) {
    size_t units = 0;
    for (unsigned char ch : text) {
        if ((ch & 0xC0) == 0x80) continue;
        units += ch >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The first `count` characters of a UTF-8 text (all of a shorter one).
std::string_view LeadingChars(std::string_view text, size_t count) {
    size_t at = 0;
    for (size_t chars = 0; at < text.size(); ++at)
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && chars++ == count) break;
    return text.substr(0, at);
}

// Whether a Joliet name can be the JolietForm of a Rock Ridge entry's name
// as a writer made it fit Joliet: the same, or cut to the longest name.
bool CanBeJolietFormOf(std::string_view joliet, const std::string& wanted) {
    if (joliet == wanted) return true;
    if (Utf16Units(wanted) <= kJolietNameUnits || Utf16Units(joliet) + 8 < kJolietNameUnits) return false;
    return joliet.size() >= kCutNameKeeps && wanted.compare(0, kCutNameKeeps, joliet, 0, kCutNameKeeps) == 0;
}

// The name a writer numbered a Joliet name from, to tell it from a
// sibling's that Joliet takes for the same: "_N" taken from before its
// extension (or its end); empty for a name without.
std::string Unnumbered(std::string_view joliet) {
    const size_t dot = joliet.rfind('.');
    const size_t end = dot == std::string_view::npos || dot == 0 ? joliet.size() : dot;
    size_t digits = end;
    while (digits > 0 && joliet[digits - 1] >= '0' && joliet[digits - 1] <= '9') --digits;
    if (digits == end || digits < 2 || joliet[digits - 1] != '_') return {};
    return std::string(joliet.substr(0, digits - 1)) + std::string(joliet.substr(end));
}

std::string FoldCase(std::string text) {
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

// Whether an HFS name can be a Joliet name as a writer cut it to fit HFS.
bool CanBeHfsCutOf(std::string_view hfs, std::string_view joliet) {
    return Utf16Units(hfs) == kHfsNameChars && joliet.size() > hfs.size() && joliet.substr(0, hfs.size()) == hfs;
}

// The entry is the node's in the Joliet tree: saves keep the node there,
// under that entry's name.
void TakeJolietName(QuarnellNodeObject* node, std::string_view joliet) {
    node->notInJoliet = false;
    node->keepJolietName = true;
    if (joliet != node->name.Text()) node->EditExtras().jolietName = joliet;
    else if (!node->Extras().jolietName.empty()) node->EditExtras().jolietName.clear();
}

// The entry is the node's in the Joliet tree. A node the ISO 9660 tree lent
// a tree read from another volume bears the identifier that tree cut to fit
// it: it is named as Joliet names it, as every PC shows it.
void TakeJolietEntry(const Walk& walk, QuarnellNodeTree* folder, QuarnellNodeObject* node, std::string_view joliet) {
    if (walk.loaded != JolietBeside::kRockRidge && joliet != node->name.Text() && LentByIsoTree(node))
        (void)folder->NameLoadedChild(node, std::string(joliet).c_str());
    TakeJolietName(node, joliet);
}

// An entry only the Joliet tree holds (hidden from ISO 9660) becomes a node
// that saves write into Joliet alone: a file (of one extent or several), or
// a folder with everything below it. Beside a UDF or HFS tree, whose saves
// would write it there too, it is reported instead.
void AdoptJolietOnly(QuarnellNodeTree* folder, const JolietEntry& entry, const std::string& name,
                     const std::vector<std::vector<uint8_t>>* chain, JolietBeside loaded) {
    QuarnellControl* control = folder->owner;
    const std::string path = ChildPath(folder, name);
    const char* kind = entry.directory ? "folder" : "file";
    if (loaded != JolietBeside::kRockRidge) {
        control->loadDiagnostics.Add(entry.directory ? kErrInvalidDirectory : kErrInvalidFileEntry, entry.sector, path,
                                     std::string(kind) + " only in the Joliet tree, which a save would add to the " +
                                         (loaded == JolietBeside::kUdf ? "UDF" : "HFS") + " tree");
        return;
    }
    // The record is read again from its sector and checked again there.
    std::vector<uint8_t> sector(control->sectorSize);
    IsoRecord again;
    const bool chained = entry.multiExtent && chain && chain->size() > 1;
    if (entry.recordOffset >= sector.size() || control->ReadSectorsTo(entry.sector, 1, sector.data()) != 0 ||
        !ParseIsoRecord(std::span<const uint8_t>(sector).subspan(entry.recordOffset), again) ||
        (entry.multiExtent && !chained)) {
        control->loadDiagnostics.Add(kErrFailed, entry.sector, path,
                                     std::string(kind) + " only in the Joliet tree could not be loaded, left out");
        return;
    }
    QuarnellNodeObject* node = entry.directory ? static_cast<QuarnellNodeObject*>(new QuarnellNodeTree(control, folder, nullptr))
                                               : static_cast<QuarnellNodeObject*>(new QuarnellNodeFile(control, folder, nullptr));
    const size_t damageMark = control->loadDiagnostics.Count();
    int bound = 0;
    {
        // Joliet records, read as on an image without Rock Ridge.
        RecordsReadAs asJoliet(*control, control->jolietOn, false);
        bound = chained ? LoadIsoRecordChain(node, *chain) : node->LoadIsoRecord(again.bytes.data(), 0);
    }
    if (bound == 0) {
        node->StoreLongName(name.c_str());
        node->keepIsoIdentifier = false;
        node->notInIso = true;
    }
    // A folder that refused itself has said why.
    if (folder->Adopt(node, bound) != 0 && control->loadDiagnostics.Count() == damageMark)
        control->loadDiagnostics.Add(bound != 0 ? bound : kErrFailed, entry.sector, path,
                                     std::string(kind) + " only in the Joliet tree could not be loaded, left out");
}

// Bounds of what a folder holds that is weighed to pair it by its files:
// how deep, and how many entries on each side.
constexpr int kMaxHeldDepth = 8;
constexpr size_t kMaxHeldEntries = 4096;

// Where the files with data below a Joliet folder start (bounded), read
// apart from the walk: the folder is compared in turn later.
std::unordered_set<uint32_t> JolietHeldData(Walk& walk, uint32_t extent, uint32_t length) {
    QuarnellControl* control = walk.control;
    std::unordered_set<uint32_t> held;
    std::vector<std::tuple<uint32_t, uint32_t, int>> pending{{extent, length, 0}};
    std::unordered_set<uint32_t> seen{extent};
    size_t count = 0;
    while (!pending.empty() && count < kMaxHeldEntries) {
        const auto [at, bytes, depth] = pending.back();
        pending.pop_back();
        const uint32_t sectorSize = control->sectorSize;
        const uint32_t sectors = static_cast<uint32_t>((uint64_t{bytes} + sectorSize - 1) / sectorSize);
        if (sectors == 0 || uint64_t{sectors} * sectorSize > kIsoMaxDirectoryBytes) continue;
        if ((walk.heldSectorsRead += sectors) > walk.sectorBudget) break;
        (void)WalkEntries(control, at, sectors, [&, depth = depth](const IsoRecord& rec, uint32_t, uint32_t) {
            if (++count > kMaxHeldEntries) return;
            const uint32_t start = rec.extent + rec.extAttrLength;
            if (rec.IsDirectory()) {
                if (depth + 1 < kMaxHeldDepth && seen.insert(start).second) pending.emplace_back(start, rec.dataLength, depth + 1);
            } else if (rec.dataLength > 0 && !(rec.flags & kIsoFlagAssociated)) {
                held.insert(start);
            }
        }, [](const IsoRecord&) {});
    }
    return held;
}

// Where the files with data below a node folder start (bounded).
std::vector<uint32_t> NodeHeldData(const QuarnellNodeTree* folder) {
    std::vector<uint32_t> held;
    std::vector<std::pair<const QuarnellNodeTree*, int>> pending{{folder, 0}};
    size_t count = 0;
    while (!pending.empty() && count < kMaxHeldEntries) {
        const auto [at, depth] = pending.back();
        pending.pop_back();
        for (const QuarnellNodeObject* child : at->children) {
            if (!child || ++count > kMaxHeldEntries) break;
            if (child->IsDirectory()) {
                if (depth + 1 < kMaxHeldDepth) pending.emplace_back(static_cast<const QuarnellNodeTree*>(child), depth + 1);
            } else if (child->size > 0 && !IsForkNode(child)) {
                held.push_back(NodeDataStart(child));
            }
        }
    }
    return held;
}

void MarkFolder(Walk& walk, QuarnellNodeTree* folder, uint32_t extent, uint32_t length, int depth) {
    JolietFolder read;
    if (depth > kJolietMembershipMaxDepth || !ReadFolder(walk, extent, length, read)) return;
    std::vector<JolietEntry>& entries = read.entries;
    auto nameOf = [&read](const JolietEntry& entry) { return read.Name(entry); };
    constexpr size_t kNone = SIZE_MAX;
    // Writers sort a Joliet directory by name, and its names then differ: a
    // child is found by walking along with the children, which come in much
    // the same order, or by a binary search. Only a directory out of order
    // is indexed by name (the first of equal names answering).
    bool sorted = true;
    for (size_t i = 1; i < entries.size() && sorted; ++i) sorted = nameOf(entries[i - 1]) < nameOf(entries[i]);
    std::unordered_map<std::string_view, size_t> byName;
    if (!sorted)
        for (size_t i = 0; i < entries.size(); ++i) byName.emplace(nameOf(entries[i]), i);
    size_t cursor = 0;
    auto findName = [&](const char* name) {
        if (!sorted) {
            const auto named = byName.find(name);
            return named == byName.end() ? kNone : named->second;
        }
        const std::string_view wanted(name);
        if (cursor < entries.size() && nameOf(entries[cursor]) == wanted) return cursor++;
        const auto at = std::lower_bound(entries.begin(), entries.end(), wanted,
                                         [&](const JolietEntry& e, std::string_view n) { return nameOf(e) < n; });
        if (at == entries.end() || nameOf(*at) != wanted) return kNone;
        cursor = static_cast<size_t>(at - entries.begin()) + 1;
        return cursor - 1;
    };
    // Files are paired by data extent only when their names differ: that
    // index is made when first needed.
    std::unordered_map<uint32_t, size_t> byExtent;
    bool extentsIndexed = false;
    std::vector<QuarnellNodeObject*> unpaired;
    struct Subfolder {
        QuarnellNodeTree* node;
        uint32_t extent;
        uint32_t length;
    };
    std::vector<Subfolder> subfolders;
    // A fork pairs only with a fork, a file only with a file.
    auto usable = [&](size_t i, const QuarnellNodeObject* child) {
        return i != kNone && !entries[i].paired && entries[i].directory == child->IsDirectory() &&
               entries[i].fork == IsForkNode(child);
    };
    for (QuarnellNodeObject* child : folder->children) {
        size_t match = findName(child->name.Text());
        if (!usable(match, child) && child->IsFile() && child->size > 0) {
            if (!std::exchange(extentsIndexed, true))
                for (size_t i = 0; i < entries.size(); ++i)
                    if (!entries[i].directory && entries[i].length > 0) byExtent.emplace(entries[i].extent, i);
            const uint32_t data = child->startSector + (child->isoRecord.size() > 1 ? child->isoRecord[1] : 0);
            const auto placed = byExtent.find(data);
            match = placed == byExtent.end() ? kNone : placed->second;
        }
        if (!usable(match, child)) {
            unpaired.push_back(child);
            continue;
        }
        entries[match].paired = true;
        TakeJolietEntry(walk, folder, child, nameOf(entries[match]));
        if (child->IsDirectory())
            subfolders.push_back({static_cast<QuarnellNodeTree*>(child), entries[match].extent, entries[match].length});
    }
    // What is left on both sides pairs only where a writer's changes to fit
    // Joliet (or HFS) explain the difference in names.
    const bool besideHfs = walk.loaded == JolietBeside::kHfs;
    std::unordered_multimap<std::string, size_t> byLead;
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].paired) byLead.emplace(std::string(nameOf(entries[i]).substr(0, kCutNameKeeps)), i);
    // An HFS name cut from a longer one is the start of at most one of them,
    // or it names none.
    std::unordered_multimap<std::string_view, size_t> byHfsCut;
    if (besideHfs)
        for (size_t i = 0; i < entries.size(); ++i)
            if (!entries[i].paired) byHfsCut.emplace(LeadingChars(nameOf(entries[i]), kHfsNameChars), i);
    // A name numbered to tell it from a sibling's that Joliet takes for the
    // same, by the name it was numbered from, its case folded.
    std::unordered_multimap<std::string, size_t> byUnnumbered;
    for (size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].paired)
            if (std::string from = Unnumbered(nameOf(entries[i])); !from.empty())
                byUnnumbered.emplace(FoldCase(from), i);
    // Names alike but for how their accents are composed (an Apple volume's
    // decomposed, Joliet's as the writer was given them).
    std::unordered_multimap<std::string, size_t> byDecomposed;
    if (!unpaired.empty())
        for (size_t i = 0; i < entries.size(); ++i)
            if (!entries[i].paired) byDecomposed.emplace(DecomposedName(nameOf(entries[i])), i);
    std::vector<QuarnellNodeObject*> lent, folderLeft;
    for (QuarnellNodeObject* child : unpaired) {
        size_t match = kNone;
        const std::string wanted = JolietForm(child->name.Text());
        for (auto [at, end] = byDecomposed.equal_range(DecomposedName(wanted)); at != end && match == kNone; ++at)
            if (usable(at->second, child)) match = at->second;
        // The name as the writer read it, or as one told no character set
        // reads it.
        for (const std::string& form : {wanted, JolietForm(platform::Latin1ToUtf8(child->name.Text()))}) {
            int tries = 0;
            for (auto [at, end] = byLead.equal_range(form.substr(0, kCutNameKeeps));
                 at != end && match == kNone && ++tries <= kMaxCutNameTries; ++at)
                if (usable(at->second, child) && CanBeJolietFormOf(nameOf(entries[at->second]), form))
                    match = at->second;
        }
        if (match == kNone && besideHfs) {
            const std::string_view hfs = child->name.Text();
            size_t fits = 0;
            for (auto [at, end] = byHfsCut.equal_range(hfs); at != end; ++at)
                if (usable(at->second, child) && CanBeHfsCutOf(hfs, nameOf(entries[at->second]))) {
                    match = fits++ == 0 ? at->second : kNone;
                    if (fits > 1) break;
                }
        }
        // The one whose name was numbered from the node's, else from a case
        // variant of it; a file of data would have paired by its extent.
        const bool dataless = child->IsDirectory() || child->size == 0;
        for (int exact = 1; dataless && exact >= 0 && match == kNone; --exact)
            for (auto [at, end] = byUnnumbered.equal_range(FoldCase(wanted)); at != end && match == kNone; ++at)
                if (usable(at->second, child) && (!exact || Unnumbered(nameOf(entries[at->second])) == wanted))
                    match = at->second;
        if (match == kNone) {
            if (walk.loaded != JolietBeside::kRockRidge && LentByIsoTree(child)) lent.push_back(child);
            else if (child->IsDirectory()) folderLeft.push_back(child);
            else child->notInJoliet = true;
            continue;
        }
        entries[match].paired = true;
        TakeJolietEntry(walk, folder, child, nameOf(entries[match]));
        if (child->IsDirectory())
            subfolders.push_back({static_cast<QuarnellNodeTree*>(child), entries[match].extent, entries[match].length});
    }
    // Folders names left pair by the files with data below them: each with
    // the Joliet folder that holds most of them, among equals the one of
    // its name; a folder that holds none of them is not Joliet's.
    if (!folderLeft.empty()) {
        struct Candidate {
            size_t held;
            bool named;
            size_t node, entry;
        };
        std::vector<Candidate> candidates;
        std::vector<std::vector<uint32_t>> nodeHeld;
        for (const QuarnellNodeObject* child : folderLeft)
            nodeHeld.push_back(NodeHeldData(static_cast<const QuarnellNodeTree*>(child)));
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].paired || !entries[i].directory) continue;
            const std::unordered_set<uint32_t> held = JolietHeldData(walk, entries[i].extent, entries[i].length);
            for (size_t n = 0; n < folderLeft.size(); ++n) {
                size_t common = 0;
                for (uint32_t start : nodeHeld[n]) common += held.contains(start);
                if (common > 0)
                    candidates.push_back({common, nameOf(entries[i]) == folderLeft[n]->name.Text(), n, i});
            }
        }
        std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            if (a.held != b.held) return a.held > b.held;
            if (a.named != b.named) return a.named;
            return a.node != b.node ? a.node < b.node : a.entry < b.entry;
        });
        std::vector<bool> placed(folderLeft.size(), false);
        for (const Candidate& c : candidates) {
            if (placed[c.node] || entries[c.entry].paired) continue;
            placed[c.node] = entries[c.entry].paired = true;
            QuarnellNodeObject* child = folderLeft[c.node];
            TakeJolietEntry(walk, folder, child, nameOf(entries[c.entry]));
            subfolders.push_back({static_cast<QuarnellNodeTree*>(child), entries[c.entry].extent, entries[c.entry].length});
        }
        for (size_t n = 0; n < folderLeft.size(); ++n)
            if (!placed[n]) folderLeft[n]->notInJoliet = true;
    }
    // A node the ISO 9660 tree lent bears its identifier: the Joliet name it
    // was made from pairs with it as ISO 9660 names pair with theirs.
    if (!lent.empty()) {
        std::vector<size_t> free;
        std::vector<std::string_view> names, identifiers;
        for (size_t i = 0; i < entries.size(); ++i)
            if (!entries[i].paired) {
                free.push_back(i);
                names.push_back(nameOf(entries[i]));
            }
        for (const QuarnellNodeObject* child : lent) identifiers.emplace_back(child->name.Text());
        std::vector<size_t> matchOf(lent.size(), kNone);
        (void)PairByName(names, identifiers, [&](size_t n, size_t l) {
            if (!usable(free[n], lent[l])) return false;
            entries[free[n]].paired = true;
            matchOf[l] = free[n];
            return true;
        });
        for (size_t l = 0; l < lent.size(); ++l) {
            QuarnellNodeObject* child = lent[l];
            const size_t match = matchOf[l];
            if (match == kNone) {
                child->notInJoliet = true;
                continue;
            }
            TakeJolietEntry(walk, folder, child, nameOf(entries[match]));
            if (child->IsDirectory())
                subfolders.push_back(
                    {static_cast<QuarnellNodeTree*>(child), entries[match].extent, entries[match].length});
        }
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].paired || !walk.adoptJolietOnly) continue;
        const auto chain = read.chains.find(i);
        AdoptJolietOnly(folder, entries[i], std::string(nameOf(entries[i])),
                        chain == read.chains.end() ? nullptr : &chain->second, walk.loaded);
    }
    // This folder's records are done with before the walk goes deeper.
    byHfsCut.clear();
    byDecomposed.clear();
    byUnnumbered.clear();
    byLead.clear();
    byExtent.clear();
    byName.clear();
    read = JolietFolder();
    for (const Subfolder& sub : subfolders) {
        if (walk.control->LoadedEntryStops()) return;
        MarkFolder(walk, sub.node, sub.extent, sub.length, depth + 1);
    }
}

}  // namespace

void MarkJolietMembership(QuarnellControl* control, const uint8_t* jolietRootRecord, JolietBeside loaded) {
    if (!control || !control->root || !jolietRootRecord) return;
    IsoRecord root;
    if (!ParseIsoRecord(std::span<const uint8_t>(jolietRootRecord, jolietRootRecord[0]), root) || !root.IsDirectory())
        return;
    Walk walk{control, {}, 0, uint64_t{control->volumeSpaceSize} + 64, 0, control->loadDiagnostics.Count() == 0,
              loaded};
    MarkFolder(walk, control->root, root.extent + root.extAttrLength, root.dataLength, 0);
}

}  // namespace volumefs
