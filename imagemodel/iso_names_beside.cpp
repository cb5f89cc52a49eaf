#include "imagemodel/iso_names_beside.h"
#include "imagemodel/tree_beside.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "imagemodel/iso_directory_pieces.h"
#include "imagemodel/iso_loader.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "volumefs/iso_layout.h"
#include "volumefs/iso_record.h"

namespace {

// The walk's limits: folders and records read from the ISO 9660 tree, and
// how deep the loaded tree is followed.
constexpr size_t kMaxFolders = 1u << 16;
constexpr size_t kMaxEntries = 1u << 20;
constexpr uint64_t kMaxDirectorySectors = uint64_t{1} << 18;
constexpr int kMaxDepth = 256;
constexpr int32_t kNone = -1;
// Name comparisons one folder's pairing by name may make.
constexpr uint64_t kMaxNameTrials = uint64_t{1} << 20;

struct Entry {
    std::string identifier;
    uint32_t dataStart = 0;  // past its extended attribute record
    uint32_t dataLength = 0;
    int32_t folder = kNone;  // the folder a directory's record names, when read
    bool directory = false;
    bool taken = false;
};

struct Folder {
    uint32_t extent = 0;
    uint32_t sectors = 0;
    int32_t parent = kNone;
    int32_t entryInParent = kNone;  // the record that names it there
    std::vector<Entry> entries;
    // Data start -> the entries of files with data there: several where
    // files share their data (hard links), which hold the same bytes.
    std::unordered_map<uint32_t, std::vector<int32_t>> byData;
};

struct IsoTree {
    std::vector<Folder> folders;
    // Data start -> folder holding the file, kNone where folders share it.
    std::unordered_map<uint32_t, int32_t> folderOfData;
};

bool FolderSectors(const volumefs::IsoRecord& rec, uint32_t sectorSize, uint32_t& sectors) {
    const uint64_t count = (uint64_t{rec.dataLength} + sectorSize - 1) / sectorSize;
    if (count == 0 || count * sectorSize > kIsoMaxDirectoryBytes) return false;
    sectors = static_cast<uint32_t>(count);
    return true;
}

// Reads the ISO 9660 tree breadth first, each folder once, within the
// limits; what lies past them is not read, and its nodes keep no identifier.
IsoTree ReadIsoTree(QuarnellControl* control, const uint8_t* rootRecord) {
    IsoTree tree;
    const uint32_t sectorSize = control->sectorSize;
    volumefs::IsoRecord rec;
    Folder root;
    if (!volumefs::ParseIsoRecord(std::span<const uint8_t>(rootRecord, volumefs::kIsoRootRecordSize), rec) ||
        !FolderSectors(rec, sectorSize, root.sectors))
        return tree;
    root.extent = rec.extent + rec.extAttrLength;
    tree.folders.push_back(std::move(root));
    std::unordered_set<uint32_t> seen{tree.folders[0].extent};
    uint64_t sectorsRead = 0;
    size_t entries = 0;
    for (size_t at = 0; at < tree.folders.size() && !control->cancelRequested; ++at) {
        sectorsRead += tree.folders[at].sectors;
        if (sectorsRead > kMaxDirectorySectors) break;
        IsoDirectoryPieces pieces(control, tree.folders[at].extent, tree.folders[at].sectors);
        bool continues = false;
        std::vector<Entry> read;
        for (;;) {
            volumefs::IsoRecordWalker::Step step;
            if (pieces.Next(step, rec) != 0) break;
            if (step == volumefs::IsoRecordWalker::Step::End || step == volumefs::IsoRecordWalker::Step::Bad) break;
            if (step != volumefs::IsoRecordWalker::Step::Record || rec.IsSelf() || rec.IsParent()) continue;
            // The later records of a file in several extents are that file.
            const bool later = std::exchange(continues, (rec.flags & volumefs::kIsoFlagMultiExtent) != 0);
            if (later || (rec.flags & volumefs::kIsoFlagAssociated) || rec.identifier.empty()) continue;
            if (++entries > kMaxEntries) break;
            Entry entry;
            entry.identifier.assign(rec.identifier.begin(), rec.identifier.end());
            entry.dataStart = rec.extent + rec.extAttrLength;
            entry.dataLength = rec.dataLength;
            entry.directory = rec.IsDirectory();
            uint32_t sectors = 0;
            if (entry.directory && tree.folders.size() < kMaxFolders && FolderSectors(rec, sectorSize, sectors) &&
                seen.insert(entry.dataStart).second) {
                Folder child;
                child.extent = entry.dataStart;
                child.sectors = sectors;
                child.parent = static_cast<int32_t>(at);
                child.entryInParent = static_cast<int32_t>(read.size());
                entry.folder = static_cast<int32_t>(tree.folders.size());
                tree.folders.push_back(std::move(child));
            }
            read.push_back(std::move(entry));
        }
        Folder& folder = tree.folders[at];
        folder.entries = std::move(read);
        for (size_t i = 0; i < folder.entries.size(); ++i) {
            const Entry& e = folder.entries[i];
            // Records of no data name no place: empty files share any.
            if (e.directory || e.dataLength == 0) continue;
            folder.byData[e.dataStart].push_back(static_cast<int32_t>(i));
            const auto [where, first] = tree.folderOfData.emplace(e.dataStart, static_cast<int32_t>(at));
            if (!first && where->second != static_cast<int32_t>(at)) where->second = kNone;
        }
        if (entries > kMaxEntries) break;
    }
    return tree;
}

bool HasData(const QuarnellNodeObject* node) { return node->IsFile() && node->size > 0; }

class Matcher {
public:
    explicit Matcher(IsoTree& tree) : tree_(tree) {}

    // The ISO 9660 folder each loaded folder corresponds to, from the
    // bottom up: the one all its matched children's records lie in.
    int32_t Correspond(QuarnellNodeTree* dir, int depth) {
        int32_t vote = kNone;
        bool agreed = true;
        const auto cast = [&](int32_t folder) {
            if (folder == kNone) return;
            if (vote != kNone && vote != folder) agreed = false;
            vote = folder;
        };
        for (QuarnellNodeObject* child : dir->children) {
            if (!child) continue;
            if (child->IsDirectory()) {
                if (depth >= kMaxDepth) continue;
                const int32_t folder = Correspond(static_cast<QuarnellNodeTree*>(child), depth + 1);
                if (folder != kNone) cast(tree_.folders[size_t(folder)].parent);
            } else if (HasData(child)) {
                const auto it = tree_.folderOfData.find(NodeDataStart(child));
                if (it != tree_.folderOfData.end()) cast(it->second);
            }
        }
        // The root is the ISO 9660 root; two folders never share one.
        int32_t folder = dir->parent == nullptr ? 0 : agreed ? vote : kNone;
        if (dir->parent != nullptr && folder != kNone && !claimed_.insert(folder).second) folder = kNone;
        matched_[dir] = folder;
        return folder;
    }

    // Gives the children of each corresponding folder their identifiers,
    // from the top down: a folder that only its name pairs (one with no data
    // below it) corresponds to the folder its record names.
    void Assign(QuarnellNodeTree* dir, int depth) {
        const auto found = matched_.find(dir);
        if (found != matched_.end() && found->second != kNone) Name(dir, found->second);
        if (depth >= kMaxDepth) return;
        for (QuarnellNodeObject* child : dir->children)
            if (child && child->IsDirectory()) Assign(static_cast<QuarnellNodeTree*>(child), depth + 1);
    }

private:
    void Name(QuarnellNodeTree* dir, int32_t at) {
        Folder& folder = tree_.folders[size_t(at)];
        std::vector<QuarnellNodeObject*> emptyFiles, unmatchedFolders;
        // Files with data by where it starts, each list in child order.
        std::vector<std::pair<uint32_t, std::vector<QuarnellNodeObject*>>> sharing;
        std::unordered_map<uint32_t, size_t> sharingAt;
        for (QuarnellNodeObject* child : dir->children) {
            if (!child) continue;
            if (child->IsDirectory()) {
                const auto sub = matched_.find(static_cast<QuarnellNodeTree*>(child));
                if (sub == matched_.end() || sub->second == kNone) {
                    unmatchedFolders.push_back(child);
                    continue;
                }
                const Folder& named = tree_.folders[size_t(sub->second)];
                if (named.parent == at) Give(child, folder.entries[size_t(named.entryInParent)]);
            } else if (HasData(child)) {
                const auto [it, first] = sharingAt.emplace(NodeDataStart(child), sharing.size());
                if (first) sharing.emplace_back(NodeDataStart(child), std::vector<QuarnellNodeObject*>());
                sharing[it->second].second.push_back(child);
            } else if (child->IsFile()) {
                emptyFiles.push_back(child);
            }
        }
        for (const auto& [start, files] : sharing) {
            const auto it = folder.byData.find(start);
            if (it == folder.byData.end()) continue;
            // Only records and files of one length hold the same bytes.
            const uint64_t length = files.front()->size;
            bool sameBytes = std::all_of(files.begin(), files.end(),
                                         [length](const QuarnellNodeObject* file) { return file->size == length; });
            std::vector<Entry*> records;
            for (const int32_t e : it->second) {
                Entry& entry = folder.entries[size_t(e)];
                if (entry.taken) continue;
                records.push_back(&entry);
                sameBytes = sameBytes && entry.dataLength == length;
            }
            // One file and one record whose data start at one place share
            // them, whatever the lengths say.
            Pair(files, records, sameBytes || (files.size() == 1 && records.size() == 1));
        }
        std::vector<Entry*> emptyRecords, folderRecords;
        for (Entry& e : folder.entries) {
            if (e.taken) continue;
            if (e.directory) folderRecords.push_back(&e);
            else if (e.dataLength == 0) emptyRecords.push_back(&e);
        }
        // Empty files share no data that would tie them together.
        Pair(emptyFiles, emptyRecords, false);
        Pair(unmatchedFolders, folderRecords, false);
    }

    bool Give(QuarnellNodeObject* node, Entry& entry) {
        if (entry.taken || entry.directory != node->IsDirectory()) return false;
        if (node->IsDirectory() && !Places(static_cast<QuarnellNodeTree*>(node), entry)) return false;
        if (node->KeepIsoIdentifier(entry.identifier)) entry.taken = true;
        return entry.taken;
    }

    // Whether a folder may take a record's identifier: it corresponds to the
    // folder the record names, or it corresponds to none yet (it was paired
    // by name) and takes that folder, which no other holds.
    bool Places(QuarnellNodeTree* dir, const Entry& entry) {
        int32_t& place = matched_.try_emplace(dir, kNone).first->second;
        if (place != kNone) return place == entry.folder;
        if (entry.folder == kNone) return true;
        if (!claimed_.insert(entry.folder).second) return false;
        place = entry.folder;
        return true;
    }

    // Pairs nodes with records by the names their identifiers were made
    // from; where they hold the same bytes (files that share data), the
    // nodes left then take the records left in order, so every identifier
    // stays with its bytes. Nothing else pairs: a node and a record that
    // nothing ties together are two entries, one of each tree.
    void Pair(const std::vector<QuarnellNodeObject*>& nodes, const std::vector<Entry*>& records, bool sameBytes) {
        if (nodes.empty() || records.empty()) return;
        std::vector<std::string_view> names, identifiers;
        names.reserve(nodes.size());
        identifiers.reserve(records.size());
        for (const QuarnellNodeObject* node : nodes) names.emplace_back(node->name.Data() ? node->name.Data() : "");
        for (const Entry* record : records) identifiers.emplace_back(record->identifier);
        std::vector<bool> paired =
            PairByName(names, identifiers, [&](size_t n, size_t r) { return Give(nodes[n], *records[r]); });
        if (!sameBytes) return;
        size_t r = 0;
        for (size_t n = 0; n < nodes.size(); ++n) {
            while (r < records.size() && records[r]->taken) ++r;
            if (r == records.size()) break;
            if (!paired[n]) paired[n] = Give(nodes[n], *records[r]);
        }
    }

    IsoTree& tree_;
    std::unordered_map<const QuarnellNodeTree*, int32_t> matched_;
    std::unordered_set<int32_t> claimed_{0};
};

// The length of the UTF-8 character at `at`: 1 for a byte that starts no
// whole character (a name read as Latin-1 has one character a byte).
size_t CodeLength(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    if (lead < 0x80 || length == 1 || at + length > text.size()) return 1;
    for (size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
    return length;
}

// Whether a combining accent (U+0300 to U+036F) starts at `at`: with the
// letter before it, one character as a writer given the composed name sees it.
bool CombiningAt(std::string_view text, size_t at) {
    if (at + 1 >= text.size()) return false;
    const auto lead = static_cast<unsigned char>(text[at]), next = static_cast<unsigned char>(text[at + 1]);
    return (lead == 0xCC && next >= 0x80 && next <= 0xBF) || (lead == 0xCD && next >= 0x80 && next <= 0xAF);
}

// A name as ISO 9660 holds its characters: upper case, one '_' for each
// character other than letters, digits and the dot, a letter and the
// accents that follow it one character.
std::string Folded(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        size_t next = at + CodeLength(text, at);
        bool accented = false;
        while (next < text.size() && CombiningAt(text, next)) {
            next += 2;
            accented = true;
        }
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at])));
        const bool kept = (upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9') || upper == '.';
        folded.push_back(kept && !accented ? upper : '_');
        at = next;
    }
    return folded;
}

// A folded name's stem and extension, split at its last dot; writers put
// '_' for the other dots of a stem.
std::pair<std::string, std::string> StemAndExtension(std::string folded) {
    const size_t dot = folded.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : folded.substr(dot + 1);
    if (dot != std::string::npos) folded.resize(dot);
    std::replace(folded.begin(), folded.end(), '.', '_');
    return {folded, extension};
}

// Names an HFS volume holds have at most this many characters.
constexpr size_t kAppleNameChars = 31;

size_t CharCount(std::string_view text) {
    size_t count = 0;
    for (size_t at = 0; at < text.size(); at += CodeLength(text, at)) ++count;
    return count;
}

// How well an identifier fits a name: its stem begins the name's, or does so
// up to the digits writers put in place of the last characters of
// identifiers that would be the same ("AVERY000").
enum Fit : uint8_t { kNoFit = 0, kNumberedFit = 1, kPrefixFit = 2 };

Fit StemFit(std::string_view stem, std::string_view idStem) {
    if (stem.starts_with(idStem)) return kPrefixFit;
    // The digits, and the '_' writers may put before them ("EMPTY__0").
    const size_t digits = idStem.find_last_not_of("0123456789") + 1;
    const size_t kept = digits == 0 ? 0 : idStem.find_last_not_of('_', digits - 1) + 1;
    return kept > 0 && digits < idStem.size() && stem.size() >= idStem.size() &&
                   stem.starts_with(idStem.substr(0, kept))
               ? kNumberedFit
               : kNoFit;
}

Fit FitOf(std::string_view identifier, std::string_view name) {
    if (const size_t semi = identifier.rfind(';'); semi != std::string_view::npos)
        identifier = identifier.substr(0, semi);
    const auto idParts = StemAndExtension(Folded(identifier));
    const std::string& idStem = idParts.first;
    const std::string& idExtension = idParts.second;
    if (idStem.empty() && idExtension.empty()) return kNoFit;
    const std::string folded = Folded(name);
    const auto fits = [&](const std::string& stem, const std::string& extension) {
        // An identifier of an extension alone (".PROFILE") fits only a name
        // that is one too.
        if ((idStem.empty() && !stem.empty()) || !extension.starts_with(idExtension)) return kNoFit;
        return StemFit(stem, idStem);
    };
    const auto [stem, extension] = StemAndExtension(folded);
    const Fit split = fits(stem, extension);
    // A name an Apple volume cut to its 31 characters may have lost the
    // extension the identifier kept.
    if (split == kNoFit && !idExtension.empty() && !idStem.empty() && name.find('.') == std::string_view::npos &&
        CharCount(name) == kAppleNameChars)
        return StemFit(stem, idStem);
    if (split != kNoFit || !idExtension.empty()) return split;
    // A name whose only dot leads it (".hidden") may become a stem ("_HIDDEN.").
    std::string whole = folded;
    std::replace(whole.begin(), whole.end(), '.', '_');
    return fits(whole, std::string());
}

}  // namespace

std::vector<bool> PairByName(const std::vector<std::string_view>& names,
                             const std::vector<std::string_view>& identifiers,
                             const std::function<bool(size_t name, size_t identifier)>& take) {
    const size_t count = identifiers.size();
    std::vector<bool> paired(names.size(), false);
    // Every name is tried against every identifier.
    if (names.empty() || count == 0 || uint64_t{names.size()} * count > kMaxNameTrials) return paired;
    std::vector<uint8_t> level(names.size() * count, kNoFit);
    for (size_t n = 0; n < names.size(); ++n)
        for (size_t r = 0; r < count; ++r) level[n * count + r] = FitOf(identifiers[r], names[n]);
    std::vector<bool> taken(count, false);
    const auto tryPair = [&](size_t n, size_t r) {
        if (paired[n] || taken[r] || !take(n, r)) return;
        paired[n] = true;
        taken[r] = true;
    };
    // Identifiers that begin a name pair first; numbered ones take what is
    // left.
    for (const uint8_t least : {uint8_t{kPrefixFit}, uint8_t{kNumberedFit}}) {
        const auto fit = [&](size_t n, size_t r) { return !paired[n] && !taken[r] && level[n * count + r] >= least; };
        // Per name how many identifiers it fits and the last of them; per
        // identifier how many names fit it.
        std::vector<size_t> fits(names.size(), 0), only(names.size(), 0), fitted(count, 0);
        for (size_t n = 0; n < names.size(); ++n)
            for (size_t r = 0; r < count; ++r)
                if (fit(n, r)) {
                    ++fits[n];
                    only[n] = r;
                    ++fitted[r];
                }
        for (size_t n = 0; n < names.size(); ++n)
            if (fits[n] == 1 && fitted[only[n]] == 1) tryPair(n, only[n]);
        // A name that fits one identifier only takes it before names that
        // fit more ("zero" before "zero.dat" for "ZERO."); of several, the
        // first, as the numbered identifiers were made after it.
        for (size_t n = 0; n < names.size(); ++n)
            if (fits[n] == 1) tryPair(n, only[n]);
        for (size_t r = 0; r < count; ++r)
            for (size_t n = 0; n < names.size() && !taken[r]; ++n)
                if (fit(n, r)) tryPair(n, r);
    }
    return paired;
}

void KeepIsoIdentifiersBeside(QuarnellControl* control, const uint8_t* rootRecord) {
    if (!control || !control->root || !rootRecord) return;
    IsoTree tree = ReadIsoTree(control, rootRecord);
    if (tree.folders.empty()) return;
    Matcher matcher(tree);
    matcher.Correspond(control->root, 0);
    matcher.Assign(control->root, 0);
}
