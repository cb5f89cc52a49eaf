/*
 * Builds and maintains the document's image tree and its list of tracks. The constructor sets the
 * disc kind and then builds the folders and generated files that kind needs. AddSource and
 * RemoveSource change the track list, after which UpdateGeneratedSizes and RelinkTrackFiles bring
 * the tree in line with it. Track positions are counted from the end of the ISO part, with
 * nextTrackSector as the end of the last track, so they stay valid when that part changes size.
 * The document owns the sources in its list and deletes them in its destructor.
 */
#include "media/vcd_control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>
#include <strings.h>

#include "byteio/engine_error.h"
#include "imagemodel/find_data.h"
#include "imagemodel/node_tree.h"
#include "media/vcd_node_file.h"
#include "media/vcd_structure_files.h"
#include "platform/clock.h"

namespace {

constexpr char kSystemIdentifier[] = "CD-RTOS CD-BRIDGE";
// The system identifier's slot in the descriptor texts: the 32-byte field.
constexpr int kSystemIdSlot = 1;
constexpr uint32_t kFrontMarginVcd = 30, kRearMarginVcd = 45;
constexpr char kTrackPrefix[] = "AVSEQ";

// The key is compared by address, not by text, so entries must use the shared key constants
// themselves.
struct GeneratedFile {
    const char* folder;
    const char* name;
    const char* key;
    uint8_t xaFileNumber;
};

// ENTRIES and INFO stay in front, because kind 1 takes just the head of this table.
constexpr GeneratedFile kVcdFiles[] = {
    {"VCD", "ENTRIES.VCD", kKeyEntries, 0}, {"VCD", "INFO.VCD", kKeyInfo, 0}, {"VCD", "LOT.VCD", kKeyLot, 0},
    {"VCD", "PSD.VCD", kKeyPsd, 0},         {"EXT", "PSD_X.VCD", kKeyPsdX, 1}, {"EXT", "LOT_X.VCD", kKeyLotX, 1},
};
// Kind 1 has only the first two.
constexpr int kVcd11FileCount = 2;
constexpr GeneratedFile kSvcdFiles[] = {
    {"SVCD", "ENTRIES.SVD", kKeyEntries, 0}, {"SVCD", "INFO.SVD", kKeyInfo, 0},
    {"SVCD", "LOT.SVD", kKeyLot, 0},         {"SVCD", "PSD.SVD", kKeyPsd, 0},
    {"SVCD", "SEARCH.DAT", kKeySearch, 0},   {"SVCD", "TRACKS.SVD", kKeyTracks, 0},
    {"EXT", "SCANDATA.DAT", kKeyScanData, 0},
};
constexpr const char* kVcdFolders[] = {"CDI", "EXT", "MPEGAV", "SEGMENT", "VCD"};
constexpr const char* kSvcdFolders[] = {"EXT", "MPEG2", "SVCD"};

// Files whose size follows the track list.
bool FollowsTracks(const char* key) {
    return key == kKeyPsd || key == kKeyPsdX || key == kKeySearch || key == kKeyScanData;
}

// Files without a case of their own take one sector.
uint32_t GeneratedSize(const TCorvinVCDControl& doc, const char* key) {
    if (key == kKeyPsd || key == kKeyPsdX) return PsdSize(doc);
    if (key == kKeySearch) return SearchSize(doc);
    if (key == kKeyScanData) return ScanDataSize(doc);
    if (key == kKeyLot || key == kKeyLotX) return kLotBytes;
    return kVcdSectorBytes;
}

HostFindData FindDataFor(const char* name, uint32_t size) {
    HostFindData find;
    find.attributes = 0x80;
    find.creationTime = find.lastWriteTime = find.lastAccessTime = platform::CurrentFileTime();
    find.sizeLow = size;
    std::snprintf(find.fileName, sizeof find.fileName, "%s", name);
    return find;
}

// RemoveSource closes the gap by this sum, so it must equal what AddSource adds to
// nextTrackSector.
uint32_t TrackLength(const TCorvinVCDControl& doc, const TCorvinMPEGSource& s) {
    return doc.pregapSectors + doc.frontMarginSectors + doc.rearMarginSectors + s.packCount;
}

}  // namespace

TCorvinVCDControl::TCorvinVCDControl() = default;

TCorvinVCDControl::TCorvinVCDControl(uint8_t discKind) {
    // The root of an empty image takes its one sector of an empty disc:
    // nothing here can refuse it.
    (void)NewImage();
    // Every node made from now on is a CD-XA file; track 1 is written as raw
    // Mode 2 Form 1 sectors.
    SetBinOutput(true);
    if (Root()) Root()->versionSuffix = 1;
    SetJolietWanted(false);
    // The kind comes before the tree, whose folder names, file list and sizes depend on it.
    SetDiscKind(discKind);
    BuildTree();
    SetModified(false);
}

TCorvinVCDControl::~TCorvinVCDControl() {
    CloseTempFiles();
    // The tree goes first, while the generated nodes can still reach this
    // document; the sources last, as the track nodes name them.
    CloseImage();
    for (int i = 0; i < sources.Count(); ++i) {
        sources[i]->Close();
        delete sources[i];
    }
    sources.Clear();
}

// Start sectors of tracks already listed are not recomputed here, so the kind has to be set before
// tracks are added.
void TCorvinVCDControl::SetDiscKind(uint8_t discKind) {
    // The type by its global name: the base of that name is the image layers'.
    ::VolumeTexts texts = Texts();
    uint8_t* field = texts.pvdTexts + kVolumeTextSlots[kSystemIdSlot].recordOffset;
    std::memset(field, ' ', kVolumeTextSlots[kSystemIdSlot].fieldWidth);
    // The text goes in without its terminating zero; the rest of the field keeps its spaces.
    std::memcpy(field, kSystemIdentifier, sizeof kSystemIdentifier - 1);
    SetDescriptorTexts(texts);
    kind = discKind;
    albumId[0] = 0;
    volumeCount = volumeNumber = 1;
    pregapSectors = 152;
    frontMarginSectors = kind == kSvcd ? 0 : kFrontMarginVcd;
    rearMarginSectors = kind == kSvcd ? 0 : kRearMarginVcd;
}

// Null also when the name belongs to a file, since the cast then fails.
QuarnellNodeTree* TCorvinVCDControl::TrackFolder() const {
    if (!Root()) return nullptr;
    return dynamic_cast<QuarnellNodeTree*>(Root()->FindChild(kind == kSvcd ? "MPEG2" : "MPEGAV"));
}

// A file of the same name is replaced. The node is given a provider and a key rather than
// contents; nodes whose size depends on the tracks are also listed for UpdateGeneratedSizes.
int TCorvinVCDControl::AddGeneratedFile(QuarnellNodeTree* folder, const char* key, const char* name, uint32_t size,
                                        uint8_t xaFileNumber) {
    if (QuarnellNodeObject* old = folder->FindChild(name)) {
        if (int rc = folder->RemoveChild(old)) return rc;
    }
    const HostFindData find = FindDataFor(name, size);
    QuarnellNodeFile* node = nullptr;
    if (int rc = folder->AddVirtualFile(&find, &node)) return rc;
    node->flags |= kNodeLocked;
    node->provider = VideoCDFileProvider;
    node->providerKey = reinterpret_cast<uintptr_t>(key);
    node->providerByte = xaFileNumber;
    if (FollowsTracks(key)) generatedNodes.Append(node);
    return kErrSuccess;
}

int TCorvinVCDControl::BuildTree() {
    const bool svcd = kind == kSvcd;
    const auto folders = svcd ? std::span<const char* const>(kSvcdFolders) : std::span<const char* const>(kVcdFolders);
    for (const char* name : folders) {
        // An opened image keeps its folder; a file of that name gives way.
        if (QuarnellNodeObject* old = Root()->FindChild(name)) {
            if (old->IsDirectory()) continue;
            if (int rc = Root()->RemoveChild(old)) return rc;
        }
        QuarnellNodeTree* folder = nullptr;
        if (int rc = Root()->AddNewFolder(&folder, name)) return rc;
    }
    const auto files = svcd ? std::span<const GeneratedFile>(kSvcdFiles)
                            : std::span<const GeneratedFile>(kVcdFiles, kind == kVcd11 ? kVcd11FileCount : std::size(kVcdFiles));
    for (const GeneratedFile& file : files) {
        auto* folder = dynamic_cast<QuarnellNodeTree*>(Root()->FindChild(file.folder));
        if (!folder) return kErrFailed;
        if (int rc = AddGeneratedFile(folder, file.key, file.name, GeneratedSize(*this, file.key), file.xaFileNumber))
            return rc;
    }
    for (int i = 0; i < Root()->children.Count(); ++i) Root()->children[i]->flags |= kNodeLocked;
    return kErrSuccess;
}

void TCorvinVCDControl::UpdateGeneratedSizes() {
    for (int i = 0; i < generatedNodes.Count(); ++i) {
        QuarnellNodeFile* node = generatedNodes[i];
        const uint32_t now = GeneratedSize(*this, reinterpret_cast<const char*>(node->providerKey));
        // The old size is taken off before the new one is added, so the image's used total follows
        // the node.
        AddUsedBytes(-static_cast<int64_t>(node->size));
        AddUsedBytes(now);
        node->size = now;
    }
}

// Example: a tree of 1,250 sectors with 1,000 packs leaves 250, raised to 300; one VCD track of
// 1,000 packs ends at 152 + 30 + 1,000 + 45 = 1,227, so the disc has 1,527 sectors.
uint64_t TCorvinVCDControl::DiscSectors() const {
    const uint32_t tree = UsedSectors();
    const uint32_t isoTrack = tree > totalPacks ? tree - totalPacks : 0;
    return uint64_t{std::max(isoTrack, kMinIsoTrackSectors)} + nextTrackSector;
}

// Discards the AVSEQ files and makes them anew from the track list, so names and numbers match the
// list order after a change. An error while adding leaves totalPacks counting the files adopted so
// far.
int TCorvinVCDControl::RelinkTrackFiles() {
    QuarnellNodeTree* folder = TrackFolder();
    if (!folder) return kErrFailed;
    // Backwards, so that a removal does not shift children still to be visited.
    for (int i = folder->children.Count() - 1; i >= 0; --i) {
        QuarnellNodeObject* child = folder->children[i];
        const char* name = child->name.Data();
        if (!name || strncasecmp(name, kTrackPrefix, sizeof kTrackPrefix - 1) != 0) continue;
        if (int rc = folder->RemoveChild(child)) return rc;
    }
    totalPacks = 0;
    const int files = std::min(sources.Count(), kMaxVcdTracks);
    for (int i = 0; i < files; ++i) {
        TCorvinMPEGSource* source = sources[i];
        char name[16];
        std::snprintf(name, sizeof name, kind == kSvcd ? "AVSEQ%02d.MPG" : "AVSEQ%02d.DAT", i + 1);
        auto* node = new QuarnellVCDNodeFile(this, folder, name);
        const HostFindData find = FindDataFor(name, source->packCount * kVcdSectorBytes);
        const int bound = node->SetFromFindData(&find);
        if (bound == kErrSuccess) {
            node->versionSuffix = 2;  // Form 2
            node->writeWithoutData = 1;
            // Here the key is the source's address, unlike the text keys of the generated files.
            node->providerKey = reinterpret_cast<uintptr_t>(source);
            node->providerByte = static_cast<uint8_t>(i + 1);
            node->flags |= kNodeLocked;
        }
        if (int rc = folder->Adopt(node, bound)) return rc;
        totalPacks += source->packCount;
    }
    return kErrSuccess;
}

// The scan comes first, as the layout needs the pack count. In an empty VCD a track of 1,000 packs
// starts at 152 and moves nextTrackSector to 1,227, so the next one starts at 1,379. On -1 the
// source stays the caller's.
int TCorvinVCDControl::AddSource(TCorvinMPEGSource* source) {
    scanResult = 0;
    if (!source || sources.Count() >= kMaxVcdTracks) return -1;
    scanResult = source->Scan();
    if (scanResult != kVcdOk) return -1;
    const int index = sources.Count();
    const uint32_t savedNext = nextTrackSector;
    source->startSector = nextTrackSector + pregapSectors;
    nextTrackSector = source->startSector + source->packCount + frontMarginSectors + rearMarginSectors;
    sources.Append(source);
    UpdateGeneratedSizes();
    if (RelinkTrackFiles() != kErrSuccess) {
        // The track file did not fit: the document stays as it was.
        sources.RemoveAt(index);
        // The start sectors of the other tracks were not changed, so the saved end restores the
        // layout.
        nextTrackSector = savedNext;
        UpdateGeneratedSizes();
        RelinkTrackFiles();
        return -1;
    }
    SetModified(true);
    return index;
}

// Later tracks move forward by the removed length: if a track of 1,227 sectors goes, one starting
// at 1,379 now starts at 152, and its file AVSEQ02 becomes AVSEQ01. The caller now owns the
// returned source.
TCorvinMPEGSource* TCorvinVCDControl::RemoveSource(int index) {
    if (index < 0 || index >= sources.Count()) return nullptr;
    TCorvinMPEGSource* source = sources[index];
    const uint32_t length = TrackLength(*this, *source);
    for (int i = index + 1; i < sources.Count(); ++i) sources[i]->startSector -= length;
    nextTrackSector -= length;
    sources.RemoveAt(index);
    UpdateGeneratedSizes();
    RelinkTrackFiles();
    SetModified(true);
    return source;
}
