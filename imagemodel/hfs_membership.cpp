#include "imagemodel/hfs_membership.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/hfs_inplace.h"
#include "imagemodel/hfs_node_record.h"
#include "imagemodel/hfs_reader.h"
#include "imagemodel/hfs_tree_writer.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/tree_pairing.h"
#include "platform/text_codec.h"
#include "volumefs/hfs_names.h"
#include "volumefs/hfs_record.h"

namespace {

bool HfsStretch(const QuarnellNodeObject& entry, uint32_t* first) {
    return hfsinplace::KeptHfsDataSector(&entry, first);
}

// Where an entry's resource fork starts, when it has one.
bool HfsForkStretch(const QuarnellNodeObject& entry, uint32_t* first) {
    volumefs::HfsNodeRecord record;
    if (!volumefs::GetHfsRecord(&entry, &record) || record.resource.length == 0 || record.resource.pieces.empty())
        return false;
    *first = record.resource.pieces.front().firstSector;
    return true;
}

// What a node keeps of a file's entry that tells it from another empty one:
// its type, creator and Finder flags.
std::string HfsKept(const QuarnellNodeObject& entry) {
    volumefs::HfsNodeRecord record;
    if (!entry.IsFile() || !volumefs::GetHfsRecord(&entry, &record)) return {};
    std::string kept(reinterpret_cast<const char*>(record.finderInfo), 8);
    kept += static_cast<char>(record.finderFlags >> 8);
    kept += static_cast<char>(record.finderFlags & 0xFF);
    return kept;
}

// An entry only the Apple volume holds was hidden from the other trees.
void MarkHfsOnly(QuarnellNodeObject& node) {
    node.notInIso = true;
    node.notInJoliet = true;
    node.notInUdf = true;
}

bool FinderTypeIs(const volumefs::HfsNodeRecord& record, const char* type, const char* creator) {
    return std::memcmp(record.finderInfo, type, 4) == 0 && std::memcmp(record.finderInfo + 4, creator, 4) == 0;
}

// Keeps on a node what the Apple volume lists for its entry: the entry's name
// where it is not the node's own, and the catalog's Finder and BSD
// information, flags and dates. A hard link's or symbolic link's record
// describes no file of its own: its name alone is kept.
void KeepAppleEntry(QuarnellNodeObject& node, const QuarnellNodeObject& entry) {
    volumefs::HfsNodeRecord record;
    if (!volumefs::GetHfsRecord(&entry, &record)) return;
    if (std::string_view(entry.name.Text()) != node.name.Text()) node.EditExtras().hfsName = entry.name.Text();
    if (record.privateData) return;
    if (entry.IsFile() && (FinderTypeIs(record, "hlnk", "hfs+") || FinderTypeIs(record, "slnk", "rhap"))) {
        if (node.Extras().hfsName.empty()) return;
    } else {
        volumefs::KeepHfsBesideRecord(&node, record);
    }
    node.EditExtras().hfsBesidePlus = record.plus;
}

void InHfs(QuarnellNodeObject& node, const QuarnellNodeObject& entry) {
    node.notInHfs = false;
    KeepAppleEntry(node, entry);
}
void NotInHfs(QuarnellNodeObject& node) { node.notInHfs = true; }

// The keys the Apple volume tells names apart by (see volumefs::HFSNameKey):
// for HFS, of a name as saves write it there, and as a writer that reads
// names without knowing their character set writes it (each byte a Latin-1
// character); for HFS+, of its decomposed units. An entry's name is its own
// form.
std::string HfsKey(std::string_view name) { return volumefs::HFSNameKey(HFSNameAsWritten(name)); }

std::string HfsPlusKey(std::string_view name) {
    const std::u16string units = volumefs::HFSPlusNameKey(volumefs::TextToHFSPlusUnits(name));
    std::string key;
    key.reserve(2 * units.size());
    for (char16_t unit : units) key += {static_cast<char>(unit >> 8), static_cast<char>(unit & 0xFF)};
    return key;
}

void HfsNodeKeys(const QuarnellNodeObject& node, std::vector<std::string>& keys) {
    keys.push_back(HfsKey(node.name.Text()));
    keys.push_back(HfsKey(platform::Latin1ToUtf8(node.name.Text())));
}

void HfsPlusNodeKeys(const QuarnellNodeObject& node, std::vector<std::string>& keys) {
    keys.push_back(HfsPlusKey(node.name.Text()));
}

// The volume's own entries, which saves make again or leave to the Finder:
// the HFS+ folder of hard-link targets, and the Finder's desktop database in
// the volume's root.
bool AppleOwnEntry(const QuarnellNodeObject& entry) {
    volumefs::HfsNodeRecord record;
    if (!volumefs::GetHfsRecord(&entry, &record)) return false;
    if (record.privateData) return true;
    const QuarnellNodeTree* folder = entry.Parent();
    const std::string_view name = entry.name.Text();
    return entry.IsFile() && folder && !folder->Parent() && (name == "Desktop DB" || name == "Desktop DF") &&
           (FinderTypeIs(record, "BTFL", "DMGR") || FinderTypeIs(record, "DTFL", "DMGR"));
}

// Whether the HFS+ volume's writer named every file's entry after the node
// it lists, renaming only to make names unique: libisofs (its volume
// header's last-mounted version says "liso"), and ours where it stamped so
// (it keeps a name an HFS volume took from a file's Mac header when it
// writes HFS+, and then stamps otherwise). Other writers may not, a Mac's
// among them.
bool NamedAfterNodes(const HFSPlusVolumeState& volume) {
    const uint8_t* version = volume.volumeHeader + volumefs::kVhLastMountedVersion;
    for (const char* named : {"liso", kHfsPlusNewImageNamedVersion, kHfsPlusInPlaceNamedVersion})
        if (std::memcmp(version, named, volumefs::kVhLastMountedVersionSize) == 0) return true;
    return false;
}

}  // namespace

bool HfsPlusNamedAfterNode(const QuarnellNodeObject& node, std::string_view name) {
    BesidePairing how{};
    how.nodeKeys = HfsPlusNodeKeys;
    how.entryKey = HfsPlusKey;
    return NamedAfterNodeInSomeForm(node, name, how);
}

void MarkHfsMembership(QuarnellControl* control) {
    if (!control || !control->root || !control->imageFile) return;
    if (!control->hfsFound && !control->hfsPlusFound) return;
    // The volume is read on its own, with its own claims: the loaded tree and
    // what the image's save keeps of the volume stay as they are.
    QuarnellControl apple;
    apple.imageFile = control->imageFile;
    apple.sectorSize = control->sectorSize;
    apple.sectorMask = control->sectorMask;
    const bool plus = !control->hfsFound;
    int loaded = apple.LoadApplePartitionMap(control->imageFile) ? kErrSuccess : kErrLoadHfs;
    if (loaded == kErrSuccess)
        loaded = plus ? volumefs::LoadHfsPlusVolume(&apple) : volumefs::LoadHfsVolume(&apple);
    if (loaded != kErrSuccess || !apple.root || !apple.loadDiagnostics.Empty()) {
        control->loadDiagnostics.Add(loaded != kErrSuccess ? loaded : kErrLoadHfs, 0, "\\",
                                     "Apple volume could not be read to compare with the Rock Ridge tree");
    } else {
        BesidePairing how{{plus ? "HFS+" : "HFS", HfsStretch, MarkHfsOnly, KeepAppleEntry},
                          plus ? HfsPlusNodeKeys : HfsNodeKeys,
                          plus ? HfsPlusKey : HfsKey,
                          InHfs,
                          NotInHfs,
                          AppleOwnEntry,
                          BootCatalogSector(*control)};
        how.namesAfterNodes = plus && NamedAfterNodes(apple.hfsPlusVolume);
        how.forkStretch = HfsForkStretch;
        how.kept = HfsKept;
        how.renaming = plus ? RenamingVolume::kHfsPlus : RenamingVolume::kHfs;
        PairWithTreeBeside(control->root, apple.root, how);
        control->appleVolumeName = apple.appleVolumeName;
    }
    // The image's file stays the control's.
    apple.imageFile = nullptr;
    apple.CloseImage();
}

bool TreeReadFromHfs(const QuarnellControl& control) { return AppleVolumeReadFrom(control) == RenamingVolume::kHfs; }

RenamingVolume AppleVolumeReadFrom(const QuarnellControl& control) {
    volumefs::HfsNodeRecord record;
    if (!volumefs::GetHfsRecord(control.root, &record)) return RenamingVolume::kNone;
    return record.plus ? RenamingVolume::kHfsPlus : RenamingVolume::kHfs;
}

std::string HfsFormKey(std::string_view name) { return HFSNameAsWritten(name); }

void HfsFormNodeKeys(const QuarnellNodeObject& node, std::vector<std::string>& keys) {
    keys.push_back(HfsFormKey(node.name.Text()));
}
