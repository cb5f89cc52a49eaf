/*
 * Opens a FAT volume image and gives byte and cluster access to it. Open clears the document,
 * reaches the file by a checked walk, takes its lock and settles a left-over undo journal, then
 * turns the boot sector into geometry, loads the first FAT and builds the directory tree. Each
 * stage uses fields the one before it filled, so their order is fixed, and any failure clears the
 * document again. The chain helpers at the end serve the tree: they follow FAT entries held by the
 * allocator and turn offsets within a chain into file positions.
 */
#include "boot/fat_control.h"

#include <algorithm>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "boot/fat_layout.h"
#include "boot/fat_names.h"
#include "boot/fat_nodes.h"
#include "containers/corvin_file.h"
#include "byteio/engine_error.h"
#include "byteio/target_link.h"
#include "volumefs/update_journal.h"

namespace {

// One folder text is shared by all documents; as a function-local static it is built on first use,
// whatever the order of static initialisation.
std::string& TempFolderText() {
    static std::string folder;
    return folder;
}

bool OneOf(uint32_t value, std::initializer_list<uint32_t> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Labels are padded to 11 bytes, so "BOOT" followed by seven spaces comes back as "BOOT" and a
// blank field as an empty text. Spaces inside a label stay.
std::string TrimLabel(const uint8_t* bytes) {
    size_t end = fatdisk::kLabelBytes;
    while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == 0)) --end;
    return std::string(reinterpret_cast<const char*>(bytes), end);
}

}  // namespace

void SetFatImageTempFolder(const std::string& folder) { TempFolderText() = folder; }
const std::string& FatImageTempFolder() { return TempFolderText(); }

CorvinFATControl::CorvinFATControl() { Reset(); }

CorvinFATControl::~CorvinFATControl() { Reset(); }

// Runs at construction, destruction, the start of an open and after a failed one. It does not
// touch failedLook_, because that must outlive the reset which follows a failed open.
void CorvinFATControl::Reset() {
    ResetBase();
    std::memset(BootSector, 0, sizeof BootSector);
    ClusterBytes = 512;
    ClusterCount = 1;
    FatType = 12;
    EndMark = 4080;
    RootStart = RootBytes = 0;
    DataStart = 0;
    ClusterShift = 0;
    LabelSlot = -1;
    LabelChanged = false;
    RootCluster = 0;
    Allocator_.reset();
    OnDiskFat.clear();
    lock_.Release();
    heldPath_.clear();
    heldFolder_.Reset();
    heldName_.clear();
    linkRefused_.clear();
    journalInTheWay_ = false;
}

CorvinFATTreeObject* CorvinFATControl::FatRoot() { return static_cast<CorvinFATTreeObject*>(Root); }

// Accepts a sector by its jump byte, sector and cluster sizes and media byte, and needs a nonzero
// reserved area, FAT count, volume size and FAT size. The last two may come from either the 16-bit
// or the 32-bit field. ReadLayout relies on this: it divides by the sector and cluster sizes
// without testing them again.
bool CorvinFATControl::IsValidBootSector(const uint8_t* bs) {
    if (!OneOf(bs[0], {0xE9, 0xEB, 0x49})) return false;
    if (!OneOf(fatdisk::Le16(bs + fatdisk::kBsBytesPerSector), {128, 256, 512, 1024, 2048, 4096})) return false;
    if (!OneOf(bs[fatdisk::kBsSectorsPerCluster], {1, 2, 4, 8, 16, 32, 64, 128})) return false;
    if (fatdisk::Le16(bs + fatdisk::kBsReservedSectors) == 0 || bs[fatdisk::kBsFatCount] == 0) return false;
    const uint32_t total16 = fatdisk::Le16(bs + fatdisk::kBsTotalSectors16);
    if (total16 == 0 && fatdisk::Le32(bs + fatdisk::kBsTotalSectors32) == 0) return false;
    const uint32_t fat16 = fatdisk::Le16(bs + fatdisk::kBsFatSize16);
    if (fat16 == 0 && fatdisk::Le32(bs + fatdisk::kBsFat32Size) == 0) return false;
    return OneOf(bs[fatdisk::kBsMedia], {0xF0, 0xF8, 0xF9, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF});
}

int CorvinFATControl::Open(const char* path) {
    Reset();
    // Cleared here and not in Reset, so the answer describes this open alone and is still there
    // after the Reset below.
    failedLook_ = JournalLook{};
    if (!path || !*path) return kDiOpenFailed;
    const int result = OpenLocked(path);
    if (result != kDiOk) Reset();
    return result;
}

int CorvinFATControl::OpenLocked(const char* path) {
    // The image is reached the way its save will write it, through no link
    // another user placed or could swap; from here on it is opened as itself
    // (the held descriptor), never by its name again.
    const HeldName held = WalkToFile(path);
    heldPath_ = held.path;
    heldFolder_.Reset(held.folder);
    heldName_ = held.name;
    linkRefused_ = held.refused;
    // The /proc/self/fd name leads to the very file the walk opened, even if its path is renamed
    // or replaced meanwhile. It works only while that descriptor is open, so the descriptor is
    // closed after OpenHeld has returned.
    const std::string named = held.fd >= 0 ? "/proc/self/fd/" + std::to_string(held.fd) : std::string(path);
    Path = path;
    const int result = OpenHeld(named, held.fd >= 0 ? held.path : RealImagePath(path));
    if (held.fd >= 0) ::close(held.fd);
    return result;
}

int CorvinFATControl::OpenHeld(const std::string& named, const std::string& real) {
    // A save killed part way left its undo journal: the old image comes back
    // before anything is read. Replaying needs the image to ourselves, and is
    // never done through a link that is not followed for writing.
    // The journal is replayed only in the folder the walk held.
    const ImagePlace place{heldFolder_.Get(), heldName_, heldPath_};
    // The lock is tried last, once the folder is held and no link was refused. Any answer except
    // kBusy leads to a replay, so that branch can run without a lock, which is why it asks
    // lock_.Held() before using one.
    const bool replay = place.folder >= 0 && linkRefused_.empty() &&
                        lock_.Exclusive(named) != platform::FileLock::Result::kBusy;
    if (!replay) {
        // Another document holds the image (a reader, or a save that is
        // running): wait for a writer to finish, and read what it left.
        if (lock_.Share(named, kLockWaitMs) == platform::FileLock::Result::kBusy) return kDiOpenFailed;
        // Under a shared lock the journal is only looked for, not replayed. If one is there the
        // image may be half written, so the open fails instead of reading it.
        const JournalLook look =
            place.folder >= 0 ? LookForUpdateJournal(place, lock_.Descriptor()) : LookForUpdateJournal(real);
        if (look.is == JournalLook::Is::kFailed) {
            failedLook_ = look;
            return kErrJournalLookFailed;
        }
        journalInTheWay_ = look.is == JournalLook::Is::kThere;
        if (journalInTheWay_) return kDiOpenFailed;
    } else {
        JournalFinding found;
        if (ReplayUpdateJournal(place, lock_.Held() ? lock_.Descriptor() : -1, &found) != 0) return kDiOpenFailed;
        if (found.what == JournalReplay::kLookFailed) {
            failedLook_ = JournalLook{JournalLook::Is::kFailed, found.journalPath, found.lookError};
            return kErrJournalLookFailed;
        }
        // Here the open goes on: the journal was left alone, and the flag remembers that it still
        // occupies its place.
        journalInTheWay_ = found.what == JournalReplay::kUntrusted || found.what == JournalReplay::kBlocked;
        // Exclusive use was needed for the replay alone; a shared lock lets other readers in while
        // the document stays open.
        if (lock_.Held()) lock_.Downgrade();
    }

    auto file = std::make_unique<CorvinDIRawFile>();
    if (!file->Open(lock_.Held() ? lock_.HeldPath().c_str() : named.c_str(), "rb+")) return kDiOpenFailed;
    RawFile = std::move(file);
    IsOpenFlag = 1;
    if (int rc = ReadLayout()) return rc;
    return LoadTree();
}

int CorvinFATControl::ReadLayout() {
    if (!RawFile->ReadAt(0, BootSector, sizeof BootSector)) return kDiNotFatVolume;
    const uint8_t* bs = BootSector;
    if (!IsValidBootSector(bs)) return kDiNotFatVolume;
    BytesPerSector = fatdisk::Le16(bs + fatdisk::kBsBytesPerSector);
    SectorsPerCluster = bs[fatdisk::kBsSectorsPerCluster];
    ReservedSectors = fatdisk::Le16(bs + fatdisk::kBsReservedSectors);
    FatCount = bs[fatdisk::kBsFatCount];
    RootEntries = fatdisk::Le16(bs + fatdisk::kBsRootEntries);
    TotalSectors16 = fatdisk::Le16(bs + fatdisk::kBsTotalSectors16);
    MediaByte = bs[fatdisk::kBsMedia];
    FatSize16 = fatdisk::Le16(bs + fatdisk::kBsFatSize16);
    SectorsPerTrack = fatdisk::Le16(bs + fatdisk::kBsSectorsPerTrack);
    Heads = fatdisk::Le16(bs + fatdisk::kBsHeads);
    HiddenSectors = fatdisk::Le32(bs + fatdisk::kBsHiddenSectors);
    TotalSectors32 = TotalSectors16 ? 0 : fatdisk::Le32(bs + fatdisk::kBsTotalSectors32);
    FatSize = FatSize16 ? FatSize16 : fatdisk::Le32(bs + fatdisk::kBsFat32Size);

    const uint64_t total = TotalSectors16 ? TotalSectors16 : TotalSectors32;
    // Rounds the root area up to whole sectors. A 1.44 MB floppy has 224 entries: 7168 bytes, 14
    // sectors of 512. With 1 reserved sector and two FATs of 9, systemSectors is 33, which leaves
    // 2880 - 33 = 2847 clusters of one sector.
    const uint64_t rootSectors = (uint64_t(RootEntries) * 32 + BytesPerSector - 1) / BytesPerSector;
    const uint64_t fatSectors = uint64_t(FatCount) * FatSize;
    const uint64_t systemSectors = ReservedSectors + fatSectors + rootSectors;
    // The reserved, FAT and root areas must lie inside the volume and the file.
    if (systemSectors >= total || systemSectors * BytesPerSector > RawFile->Size) return kDiNotFatVolume;
    ShortFile = total * BytesPerSector > RawFile->Size;
    const uint64_t clusters = (total - systemSectors) / SectorsPerCluster;
    if (clusters == 0 || clusters > 0x0FFFFFF5) return kDiNotFatVolume;
    ClusterCount = uint32_t(clusters);
    // The cluster count alone decides the type, not any text in the boot sector; the floppy's 2847
    // clusters make it FAT12. Entry values from EndMark upwards end a chain.
    FatType = ClusterCount <= 4084 ? 12 : ClusterCount <= 65524 ? 16 : 32;
    EndMark = FatType == 12 ? 4080 : FatType == 16 ? 65520 : 0x0FFFFFF0;
    // A FAT32 root is a cluster chain and has no fixed entries, while FAT12 and FAT16 need them; a
    // mix of the two is refused.
    if ((FatType == 32) != (RootEntries == 0)) return kDiNotFatVolume;

    const size_t copyBytes = size_t(FatSize) * BytesPerSector;
    const uint64_t entries = uint64_t(ClusterCount) + 2;
    // Two more entries than clusters, because numbering starts at 2. FAT12 packs an entry in 12
    // bits: 2849 entries need (8547 + 1) / 2 = 4274 bytes, which fit the floppy's 9 sectors of
    // 4608 bytes. This check keeps entry lookups inside the table.
    const uint64_t needed = FatType == 12 ? (entries * 3 + 1) / 2 : entries * (FatType / 8);
    if (needed > copyBytes) return kDiNotFatVolume;

    ClusterBytes = uint32_t(BytesPerSector) * SectorsPerCluster;
    // Both factors passed the boot-sector check as powers of two, so the loop ends on an exact
    // shift, 9 for 512 bytes, and ClusterBytes - 1 works as a mask.
    ClusterShift = 0;
    while ((1u << ClusterShift) < ClusterBytes) ++ClusterShift;
    UnitSize = int32_t(ClusterBytes);
    UnitMask = int32_t(ClusterBytes - 1);
    DataStart = systemSectors * BytesPerSector;
    if (FatType == 32) {
        RootStart = DataStart;
        RootBytes = 0;
        // A FAT32 cluster number has 28 bits; the top four are reserved and masked off.
        RootCluster = fatdisk::Le32(bs + fatdisk::kBsFat32RootCluster) & 0x0FFFFFFF;
    } else {
        RootStart = (ReservedSectors + fatSectors) * BytesPerSector;
        RootBytes = uint32_t(RootEntries) * 32;
        RootCluster = 0;
    }

    // Only the first copy is kept: every save writes it into all of them.
    std::vector<uint8_t> table(copyBytes);
    if (!RawFile->ReadAt(uint64_t(ReservedSectors) * BytesPerSector, table.data(), copyBytes)) return kDiNotFatVolume;
    // Clusters past the end of the file are never handed out.
    uint64_t inFile = RawFile->Size > DataStart ? (RawFile->Size - DataStart) / ClusterBytes : 0;
    // The limit is an entry count, hence the 2: with room in the file for 100 whole clusters, it
    // is 102 and the last usable cluster is 101.
    const uint32_t managed = uint32_t(std::min<uint64_t>(ClusterCount, inFile)) + 2;
    Allocator_ = std::make_unique<CorvinFATMemMgr>(table.data(), copyBytes, copyBytes, FatType, ClusterBytes, managed);
    // Keeps the table as read from the image, for comparison with the allocator's entries as edits
    // change them. The move comes last because the allocator is built from the same buffer.
    OnDiskFat = std::move(table);
    return kDiOk;
}

int CorvinFATControl::LoadTree() {
    // The root has no directory entry of its own, so one is made up here and the root loads
    // through the same walk as other folders.
    uint8_t entry[32] = {};
    std::memcpy(entry, "NO NAME    ", 11);
    entry[fatdisk::kDeAttributes] = fatdisk::kAttrFolder;
    fatdisk::Put16(entry + fatdisk::kDeClusterLow, uint16_t(RootCluster));
    fatdisk::Put16(entry + fatdisk::kDeClusterHigh, uint16_t(RootCluster >> 16));
    fatdisk::Put32(entry + fatdisk::kDeSize, FatType == 32 ? 0 : RootBytes);
    auto* root = new CorvinFATTreeObject(this, nullptr, "");
    // Attached before loading, so a root whose load fails is still reachable from the document.
    Root = root;
    if (FatType == 32 && !IsCluster(RootCluster)) return kDiBadCluster;
    FatLoadWalk walk;
    if (int rc = root->LoadEntryWalk(entry, nullptr, walk)) return rc;

    LabelSlot = root->LabelSlotFound;
    // A label entry in the root directory wins. Without one, FAT32 falls back to the boot sector's
    // label if the extended signature is present, and "NO NAME" there counts as no label.
    if (LabelSlot >= 0) {
        uint8_t labelEntry[32];
        const uint64_t at = uint64_t(LabelSlot) * 32;
        if (ReadChain(RootCluster, at, labelEntry, 32, nullptr) == 32) Label = TrimLabel(labelEntry);
    } else if (FatType == 32 && BootSector[fatdisk::kBs32Signature] == fatdisk::kExtendedSignature) {
        Label = TrimLabel(BootSector + fatdisk::kBs32Label);
        if (Label == "NO NAME") Label.clear();
    }
    uint8_t named[32] = {};
    // Shapes the label as an 8.3 name for packing: "MYDISKLABEL" becomes "MYDISKLA.BEL". This
    // changes the root's shown name, not Label.
    PackShortName(Label.empty() ? "NO NAME" : Label.substr(0, 8) + (Label.size() > 8 ? "." + Label.substr(8) : ""),
                  named);
    root->Name = UnpackShortName(named);
    root->ShortName.clear();
    return kDiOk;
}

void CorvinFATControl::SetLabel(const std::string& label) {
    Label = label.substr(0, fatdisk::kLabelBytes);
    LabelChanged = true;
    SetModified(1);
}

int CorvinFATControl::GetUsage(uint64_t* used, uint64_t* total) {
    if (!IsOpen() || !Allocator_) return kDiFailed;
    const uint64_t all = uint64_t(ClusterCount) * ClusterBytes;
    if (total) *total = all;
    if (used) *used = all - uint64_t(Allocator_->FreeCount) * ClusterBytes;
    return kDiOk;
}

uint32_t CorvinFATControl::GetFatEntry(uint32_t n) const {
    return Allocator_ ? Allocator_->Get(n) : FatEndMark(FatType);
}

void CorvinFATControl::SetFatEntry(uint32_t n, uint32_t value) {
    if (Allocator_) Allocator_->Set(n, value);
}

// Follows exactly `links` steps; 0 steps gives `first` itself. An end mark met early is
// kDiChainTooShort, while a free entry or a number outside the volume is kDiBadCluster. *out is
// written on success only.
int CorvinFATControl::WalkChain(uint32_t first, uint32_t links, uint32_t* out) const {
    if (!IsCluster(first)) return kDiBadCluster;
    // A chain longer than the volume's clusters loops.
    if (links > ClusterCount) return kDiBadCluster;
    uint32_t at = first;
    for (uint32_t i = 0; i < links; ++i) {
        const uint32_t next = GetFatEntry(at);
        if (next >= EndMark) return kDiChainTooShort;
        if (!IsCluster(next)) return kDiBadCluster;
        at = next;
    }
    *out = at;
    return kDiOk;
}

int CorvinFATControl::ClusterAtOffset(uint32_t first, uint64_t offset, uint32_t* out) const {
    const uint64_t links = offset >> ClusterShift;
    // Tested before the cast below, so a huge offset cannot wrap to a small link count. With
    // 512-byte clusters, offset 1300 needs 1300 >> 9 = 2 links.
    if (links > ClusterCount) return kDiBadCluster;
    return WalkChain(first, uint32_t(links), out);
}

// Returns fewer bytes than asked when the chain or the root area ends or a read fails. *next
// receives the cluster where reading would go on, or the FAT value that ended the chain, so a
// caller can continue without walking from the start again.
size_t CorvinFATControl::ReadChain(uint32_t first, uint64_t offset, void* buffer, size_t count, uint32_t* next) {
    if (next) *next = first;
    if (!RawFile) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    if (first == 0 && FatType != 32) {
        if (offset >= RootBytes) return 0;
        const size_t piece = size_t(std::min<uint64_t>(count, RootBytes - offset));
        return RawFile->ReadAt(RootStart + offset, out, piece) ? piece : 0;
    }
    uint32_t cluster = 0;
    if (ClusterAtOffset(first, offset, &cluster) != kDiOk) return 0;
    // Offset 1300 with 512-byte clusters starts 276 bytes into its cluster, so the first piece is
    // at most 236 bytes; later pieces start at 0.
    uint64_t within = offset & (ClusterBytes - 1);
    size_t done = 0;
    // Each link is taken at most once per cluster of the volume.
    for (uint64_t steps = 0; done < count && steps <= ClusterCount; ++steps) {
        const size_t piece = size_t(std::min<uint64_t>(ClusterBytes - within, count - done));
        if (!RawFile->ReadAt(ClusterOffset(cluster) + within, out + done, piece)) break;
        done += piece;
        // The request ended inside this cluster, so *next stays on it. A request ending exactly at
        // its edge moves on to the following link.
        if (within + piece < ClusterBytes) break;
        const uint32_t following = GetFatEntry(cluster);
        if (following >= EndMark || !IsCluster(following)) {
            cluster = following;
            break;
        }
        cluster = following;
        within = 0;
    }
    if (next) *next = cluster;
    return done;
}
