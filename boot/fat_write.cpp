// Writing a FAT image's tree at save: each folder rebuilds its directory in
// memory from the bytes on the image and its slot map, puts in the entries of
// the children that are new or were renamed or moved, and writes back only
// the clusters that changed; files added from the host are copied into
// exactly as many clusters as they now hold.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "boot/fat_control.h"
#include "boot/fat_layout.h"
#include "boot/fat_names.h"
#include "boot/fat_nodes.h"
#include "platform/text_codec.h"

namespace {

// Host data are copied in pieces of at most this many bytes.
constexpr size_t kCopyPiece = 1u << 20;
// Case bits of the reserved byte; a renamed entry no longer matches them.
constexpr uint8_t kCaseBits = 0x18;

// A zero first byte would end the directory for a reader, so a slot to be passed over gets the
// deleted mark, with nothing of an older entry left behind it.
void PutDeletedEntry(uint8_t* e) {
    std::memset(e, 0, 32);
    e[0] = fatdisk::kDeletedMark;
    e[fatdisk::kDeAttributes] = fatdisk::kAttrArchive;
}

class HostFd {
public:
    explicit HostFd(int fd) : fd_(fd) {}
    ~HostFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// pread may hand over fewer bytes than asked, so the loop moves on until count reaches zero. End
// of file counts as failure, which catches a host file that became shorter after its size was
// taken.
bool ReadWhole(int fd, uint8_t* out, size_t count, uint64_t offset) {
    while (count > 0) {
        const ssize_t got = ::pread(fd, out, count, off_t(offset));
        if (got <= 0) return false;
        out += got;
        offset += uint64_t(got);
        count -= size_t(got);
    }
    return true;
}

}  // namespace

// Fills entries in directory order: long-name parts from the last to the first, then the short
// entry, which callers pick up as entries.back(). A loaded node starts from its raw entry, so
// fields not set here keep the image's values; a new one starts from zeros.
void CorvinFATDIObject::BuildEntries(std::vector<FatEntry>& entries, bool withLongNames) {
    entries.clear();
    FatEntry shortEntry{};
    const bool loaded = LoadedFromImage();
    if (loaded) shortEntry = RawEntry;
    uint8_t* e = shortEntry.data();
    if (!loaded || Renamed || Moved) {
        PackShortName(ShortName.empty() ? Name : ShortName, e);
        if (loaded) e[fatdisk::kDeReserved] &= uint8_t(~kCaseBits);
    }
    if (!loaded) {
        uint16_t time = 0, date = 0;
        DiskTimeToFatTime(Time, &time, &date);
        fatdisk::Put16(e + fatdisk::kDeCreateTime, time);
        fatdisk::Put16(e + fatdisk::kDeCreateDate, date);
        fatdisk::Put16(e + fatdisk::kDeWriteTime, time);
        fatdisk::Put16(e + fatdisk::kDeWriteDate, date);
        fatdisk::Put16(e + fatdisk::kDeAccessDate, date);
    }
    uint8_t attr = loaded ? uint8_t(e[fatdisk::kDeAttributes] & ~(fatdisk::kAttrHidden | fatdisk::kAttrReadOnly | fatdisk::kAttrSystem))
                          : (IsFolder() ? fatdisk::kAttrFolder : fatdisk::kAttrArchive);
    if (Attributes & kDiHidden) attr |= fatdisk::kAttrHidden;
    if (Attributes & kDiReadOnly) attr |= fatdisk::kAttrReadOnly;
    if (Attributes & kDiSystem) attr |= fatdisk::kAttrSystem;
    e[fatdisk::kDeAttributes] = attr;
    fatdisk::Put16(e + fatdisk::kDeClusterLow, uint16_t(FirstUnit));
    if (Fat()->IsFat32()) fatdisk::Put16(e + fatdisk::kDeClusterHigh, uint16_t(FirstUnit >> 16));
    else if (!loaded) fatdisk::Put16(e + fatdisk::kDeClusterHigh, 0);
    fatdisk::Put32(e + fatdisk::kDeSize, IsFolder() ? 0 : uint32_t(Size));

    if (withLongNames && FirstSlot >= 0) {
        const std::u16string wide = platform::Utf8ToUtf16(Name);
        // Each part holds 13 UTF-16 units. 20 units give (20 + 12) / 13 = 2 parts: part 2 takes
        // units 13 to 19, a zero at 20 and 0xFFFF up to 25. A name of exactly 13 units fills its
        // part and gets no zero.
        const size_t parts = (wide.size() + 12) / 13;
        // Computed from the packed short name, so it has to follow PackShortName; readers drop
        // long-name parts whose checksum does not fit the short entry.
        const uint8_t checksum = LongNameChecksum(e);
        static constexpr size_t kPlaces[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (size_t part = parts; part >= 1; --part) {
            FatEntry ln{};
            ln[fatdisk::kLnOrdinal] = uint8_t(part | (part == parts ? fatdisk::kLnLastFlag : 0));
            ln[fatdisk::kDeAttributes] = fatdisk::kAttrLongName;
            ln[fatdisk::kLnChecksum] = checksum;
            for (size_t i = 0; i < 13; ++i) {
                const size_t at = (part - 1) * 13 + i;
                const uint16_t unit = at < wide.size() ? uint16_t(wide[at]) : at == wide.size() ? 0 : 0xFFFF;
                fatdisk::Put16(ln.data() + kPlaces[i], unit);
            }
            entries.push_back(ln);
        }
    }
    entries.push_back(shortEntry);
}

// Returns the first error met. The directory is composed in memory, the children are written while
// it is filled, and its changed pieces go out last, so file data and subfolders are written before
// the entries that point to them.
int CorvinFATTreeObject::Write(CorvinDIOuputControl* sink) {
    sink->ReportNode(this);
    if (SlotMap.empty()) return kDiFailed;
    CorvinFATControl* doc = Fat();
    const bool loaded = LoadedFromImage();

    // The label takes its slot before the directory is laid out.
    int32_t labelSlot = -1;
    if (!Parent && doc->LabelChanged) {
        if (doc->LabelSlot < 0 && !doc->Label.empty()) {
            const int64_t slot = FindFreeSlots(1);
            if (slot < 0) return kDiNoSpace;
            doc->LabelSlot = int32_t(slot);
        }
        labelSlot = doc->LabelSlot;
    }

    std::vector<uint8_t> old;
    // For a new folder old stays empty, so WriteDirectory finds nothing to compare with and writes
    // each piece.
    if (loaded) {
        old.assign(size_t(LoadedSlots) * 32, 0);
        if (doc->ReadChain(IsRootArea() ? 0 : uint32_t(FirstUnit), 0, old.data(), old.size(), nullptr) != old.size())
            return kDiBadFolder;
    }
    std::vector<uint8_t> bytes(size_t(SlotCount) * 32, 0);
    std::copy(old.begin(), old.end(), bytes.begin());
    int64_t last = -1;
    for (uint32_t s = 0; s < SlotCount; ++s)
        if (SlotMap[s]) last = s;
    // With slots 0 to 2 and 4 used, slot 3 is marked deleted and those from 5 on are zeroed, which
    // ends the directory. An end mark left in slot 3 would hide slot 4 from readers. Used slots
    // that were not on the image hold a deleted mark until their entry is put in.
    for (uint32_t s = 0; s < SlotCount; ++s) {
        uint8_t* e = bytes.data() + size_t(s) * 32;
        const bool fromImage = loaded && s < LoadedSlots;
        if (int64_t(s) > last) std::memset(e, 0, 32);
        else if (!SlotMap[s] && fromImage) {
            if (e[0] == fatdisk::kEndOfDirectory) PutDeletedEntry(e);
            else e[0] = fatdisk::kDeletedMark;
        } else if (!fromImage) PutDeletedEntry(e);
    }

    if (Parent && (!loaded || Moved)) {
        auto* parent = static_cast<CorvinFATTreeObject*>(Parent);
        // FAT records the root as cluster 0 in "..", on FAT32 too, whatever cluster the root
        // starts at.
        const uint32_t parentCluster = parent->Parent ? uint32_t(parent->FirstUnit) : 0;
        if (!loaded) {
            std::vector<FatEntry> own;
            // Supplies this folder's own times, attributes and first cluster; "." and ".." take
            // them over under their fixed names, and ".." then gets the parent's cluster.
            BuildEntries(own, false);
            FatEntry dot = own.back();
            std::memcpy(dot.data(), ".          ", 11);
            std::memcpy(bytes.data(), dot.data(), 32);
            FatEntry dotdot = dot;
            std::memcpy(dotdot.data(), "..         ", 11);
            fatdisk::Put32(dotdot.data() + fatdisk::kDeSize, 0);
            std::memcpy(bytes.data() + 32, dotdot.data(), 32);
        }
        uint8_t* dotdot = bytes.data() + 32;
        fatdisk::Put16(dotdot + fatdisk::kDeClusterLow, uint16_t(parentCluster));
        fatdisk::Put16(dotdot + fatdisk::kDeClusterHigh, doc->IsFat32() ? uint16_t(parentCluster >> 16) : 0);
    }

    if (labelSlot >= 0 && size_t(labelSlot) < SlotCount) {
        uint8_t* e = bytes.data() + size_t(labelSlot) * 32;
        // An empty label gives up its slot. Otherwise the name is padded with blanks to 11 bytes
        // and cut there: "abc" becomes "ABC" and eight blanks.
        if (doc->Label.empty()) {
            e[0] = fatdisk::kDeletedMark;
            SlotMap[size_t(labelSlot)] = 0;
            doc->LabelSlot = -1;
        } else {
            std::memset(e, 0, 32);
            std::memset(e, ' ', 11);
            for (size_t i = 0; i < doc->Label.size() && i < 11; ++i) e[i] = uint8_t(std::toupper(uint8_t(doc->Label[i])));
            e[fatdisk::kDeAttributes] = fatdisk::kAttrLabel;
            uint16_t time = 0, date = 0;
            DiskTimeToFatTime(CurrentDiskTime(), &time, &date);
            fatdisk::Put16(e + fatdisk::kDeWriteTime, time);
            fatdisk::Put16(e + fatdisk::kDeWriteDate, date);
        }
    }

    std::vector<FatEntry> entries;
    for (CorvinDIObject* node : Children) {
        auto* child = dynamic_cast<CorvinFATDIObject*>(node);
        if (!child) continue;
        // Has to come before BuildEntries: writing a file may change its FirstUnit and Size, which
        // the entry records.
        if (int rc = child->Write(sink)) return rc;
        if (!child->EntryChanged() || child->EntrySlot < 0) continue;
        // The short name stays the same here, so the long-name parts in front and their checksum
        // still hold, and one slot is replaced.
        if (child->OnlyAttributesChanged()) {
            child->BuildEntries(entries, false);
            std::memcpy(bytes.data() + size_t(child->EntrySlot) * 32, entries.back().data(), 32);
            continue;
        }
        child->BuildEntries(entries, true);
        int32_t slot = child->FirstSlot >= 0 ? child->FirstSlot : child->EntrySlot;
        const size_t held = size_t(child->EntrySlot - slot + 1);
        size_t from = 0;
        if (held < entries.size()) from = entries.size() - 1;  // only the short entry fits
        for (size_t i = from; i < entries.size() && slot <= child->EntrySlot; ++i, ++slot)
            std::memcpy(bytes.data() + size_t(slot) * 32, entries[i].data(), 32);
        for (; slot <= child->EntrySlot; ++slot) PutDeletedEntry(bytes.data() + size_t(slot) * 32);
    }
    return WriteDirectory(sink, bytes, old);
}

// The root area lies in one stretch and is handled by sectors; other directories go cluster by
// cluster along their chain, which must be long enough for bytes, else the result is
// kDiBadCluster.
int CorvinFATTreeObject::WriteDirectory(CorvinDIOuputControl* sink, const std::vector<uint8_t>& bytes,
                                        const std::vector<uint8_t>& old) {
    CorvinFATControl* doc = Fat();
    const size_t piece = IsRootArea() ? doc->BytesPerSector : doc->ClusterBytes;
    uint32_t cluster = uint32_t(FirstUnit);
    for (size_t at = 0; at < bytes.size(); at += piece) {
        if (!IsRootArea()) {
            if (at > 0) {
                cluster = doc->GetFatEntry(cluster);
                if (!doc->IsCluster(cluster)) return kDiBadCluster;
            }
            sink->AddProgress(piece);
        }
        const size_t length = std::min(piece, bytes.size() - at);
        // A piece is skipped just when old covers all of it; one that reaches past the loaded
        // slots is written whatever it holds.
        if (at + length <= old.size() && std::memcmp(bytes.data() + at, old.data() + at, length) == 0) continue;
        const uint64_t offset = IsRootArea() ? doc->RootStart + at : doc->ClusterOffset(cluster);
        // A cluster the image had free skips the journal, as file data do:
        // each journalled write syncs, and a new folder of many entries
        // spans many clusters. A failed save puts its old bytes back.
        if (!IsRootArea() && doc->FreeOnDisk(cluster)) {
            CorvinFATControl::BytesUndo undo{offset, std::vector<uint8_t>(length)};
            if (!sink->Target || !sink->Target->ReadAt(offset, undo.bytes.data(), length)) return kDiFailed;
            doc->DirectoryUndo.push_back(std::move(undo));
            if (sink->WriteUnguarded(bytes.data() + at, offset, length)) return kDiFailed;
            continue;
        }
        if (sink->WriteAt(bytes.data() + at, offset, length)) return kDiFailed;
    }
    return kDiOk;
}

// A loaded file needs nothing, as its data already lie on the image. For a host file the chain is
// first fitted to the present size, then the data are copied along it; FirstUnit and Size are left
// ready for the entry the parent folder builds next.
int CorvinFATFileObject::Write(CorvinDIOuputControl* sink) {
    sink->ReportNode(this);
    if (LoadedFromImage()) return kDiOk;
    CorvinFATControl* doc = Fat();
    CorvinFATMemMgr* allocator = doc->Allocator();
    HostFd host(::open(HostPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st{};
    if (host.get() < 0 || ::fstat(host.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kDiHostMissing;
    const uint64_t length = uint64_t(st.st_size);
    if (length >= (uint64_t(1) << 32)) return kDiFileTooLarge;
    // Noted before the chain is touched, so the record holds the old first cluster and size.
    doc->SaveUndo.push_back({this, FirstUnit, Size});

    // The chain holds exactly the clusters of the file as it is now.
    const uint64_t need = (length + doc->ClusterBytes - 1) >> doc->ClusterShift;
    // The count is rounded up: with 4096-byte clusters, 10,000 bytes give 14,095 >> 12 = 3. An
    // empty file owns no cluster and has FirstUnit 0.
    if (need == 0) {
        if (FirstUnit) allocator->FreeChain(uint32_t(FirstUnit));
        FirstUnit = 0;
    } else if (FirstUnit == 0) {
        const int64_t first = allocator->Allocate(uint32_t(need));
        if (first < 0) return kDiNoSpace;
        FirstUnit = uint64_t(first);
    } else {
        // Walks to the last cluster needed, or to the chain's end if that comes sooner; the
        // ClusterCount test stops the walk on a chain that loops.
        uint64_t have = 1;
        uint32_t last = uint32_t(FirstUnit);
        while (have < need) {
            const uint32_t next = allocator->Get(last);
            if (!FatContinues(doc->FatType, next) || !doc->IsCluster(next) || have > doc->ClusterCount) break;
            last = next;
            ++have;
        }
        if (have < need) {
            if (allocator->ExtendChain(uint32_t(FirstUnit), uint32_t(need - have)) < 0) return kDiNoSpace;
        } else {
            // The link is read before Set overwrites it, or the tail would be lost. Cutting five
            // clusters to three, last is the third, and the chain from the fourth on is freed.
            const uint32_t rest = allocator->Get(last);
            allocator->Set(last, FatEndMark(doc->FatType));
            if (FatContinues(doc->FatType, rest)) allocator->FreeChain(rest);
        }
    }
    Size = length;

    std::vector<uint8_t> buffer;
    uint64_t done = 0;
    uint32_t cluster = uint32_t(FirstUnit);
    while (done < length) {
        // A run of adjacent clusters goes out in one piece.
        const uint32_t runStart = cluster;
        bool unguarded = doc->FreeOnDisk(cluster);
        uint64_t runBytes = std::min<uint64_t>(doc->ClusterBytes, length - done);
        uint32_t next = allocator->Get(cluster);
        // Clusters 10, 11, 12 and 20 go out as two writes, 10 to 12 and then 20. A run also ends
        // where FreeOnDisk changes, since one write is either journalled or not. On leaving, next
        // is the link after the run's last cluster, where the copy goes on.
        while (done + runBytes < length && runBytes + doc->ClusterBytes <= kCopyPiece && next == cluster + 1 &&
               doc->FreeOnDisk(next) == unguarded) {
            cluster = next;
            runBytes += std::min<uint64_t>(doc->ClusterBytes, length - done - runBytes);
            next = allocator->Get(cluster);
        }
        buffer.resize(size_t(runBytes));
        if (!ReadWhole(host.get(), buffer.data(), buffer.size(), done)) return kDiFailed;
        const uint64_t offset = doc->ClusterOffset(runStart);
        const int rc = unguarded ? sink->WriteUnguarded(buffer.data(), offset, buffer.size())
                                 : sink->WriteAt(buffer.data(), offset, buffer.size());
        if (rc) return kDiFailed;
        sink->AddProgress(runBytes);
        done += runBytes;
        if (done < length) {
            if (!doc->IsCluster(next)) return kDiBadCluster;
            cluster = next;
        }
    }
    return kDiOk;
}
