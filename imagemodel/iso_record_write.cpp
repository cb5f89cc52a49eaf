#include "imagemodel/iso_record_write.h"

#include <cstring>
#include <vector>

#include "byteio/sector_geometry.h"
#include "containers/corvin_file.h"
#include "byteio/engine_error.h"
#include "common/byte_order.h"
#include "imagemodel/node_object.h"
#include "imagemodel/output_control.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/session_checksums.h"
#include "volumefs/iso_record.h"
#include "volumefs/iso_write_bytes.h"
#include "volumefs/rock_ridge_write.h"
#include "volumefs/iso_layout.h"

namespace isowrite {

namespace {

// Reads one sector of the opened image for kept continuation areas.
SectorReader ImageReader(QuarnellControl* control) {
    return [control](uint32_t sector, std::vector<uint8_t>& out) -> int {
        if (!control || !control->imageFile) return kErrOpenFile;
        out.assign(control->sectorSize, 0);
        uint64_t offset = uint64_t(sector) * control->sectorSize;
        CorvinFile* f = control->imageFile;
        if (f->Seek(SeekLow(static_cast<int64_t>(offset)), SeekHigh(static_cast<int64_t>(offset)), 0) != 0)
            return kErrReadImageFile;
        return f->Read(out.data(), control->sectorSize) == control->sectorSize ? 0 : kErrReadImageFile;
    };
}

}  // namespace

size_t PutRecordHead(uint8_t* record, const RecordHead& head) {
    size_t n = head.identifier.size();
    const size_t length = volumefs::IsoRecordSize(n);
    std::memset(record, 0, length);
    record[volumefs::kIsoRecordLengthAt] = static_cast<uint8_t>(length);
    record[volumefs::kIsoRecordExtAttrAt] = head.extAttrLength;
    PutBoth32(record + volumefs::kIsoRecordExtentAt, head.location);
    PutBoth32(record + volumefs::kIsoRecordDataLengthAt, head.length);
    // Six date bytes; the seventh, the offset from GMT, stays 0.
    if (head.date) std::memcpy(record + volumefs::kIsoRecordDateAt, head.date, 6);
    record[volumefs::kIsoRecordFlagsAt] = head.flags;
    PutBoth16(record + volumefs::kIsoRecordVolumeSequenceAt, 1);
    record[volumefs::kIsoRecordNameLengthAt] = static_cast<uint8_t>(n);
    std::memcpy(record + volumefs::kIsoRecordNameAt, head.identifier.data(), n);
    return length;
}

namespace {

// A file the writer lays into the output itself gets sectors of 2,048 user
// bytes (plain or Form 1), as every folder does: only a file whose sectors
// another writer lays down (a Video-CD track), or one a save in place leaves
// in the sectors it had, may be held in Form 2 sectors.
bool MayHoldForm2(const QuarnellNodeObject* node, const CorvinOuputControl* out) {
    if (node->writeWithoutData) return true;
    if (out->newImage || !node->IsFile() || (node->flags & (kNodeNew | kNodeProvider))) return false;
    if (node->size == 0 || !node->Extras().extents.empty()) return true;
    // A relocation gave the file other sectors than its record named.
    volumefs::IsoRecord kept;
    return volumefs::ParseIsoRecord(std::span<const uint8_t>(node->isoRecord.data(), node->isoRecord.size()), kept) &&
           kept.extent == node->startSector;
}

}  // namespace

uint8_t XaKind(const QuarnellNodeObject* node, const CorvinOuputControl* out) {
    uint8_t kind = node->versionSuffix;
    if (kind == 0 && ((node->owner && node->owner->pspOn) || (out && out->xaOnEveryRecord))) kind = 1;
    if (kind >= 2 && out && !MayHoldForm2(node, out)) kind = 1;
    return kind;
}

size_t PutXaField(uint8_t* record, size_t at, uint8_t kind, bool directory, uint8_t fileNumber,
                  const QuarnellNodeObject* keptFrom) {
    uint8_t* p = record + at;
    if (keptFrom && !(keptFrom->flags & kNodeNew)) {
        volumefs::IsoRecord kept;
        if (!keptFrom->isoRecord.empty() &&
            volumefs::ParseIsoRecord(std::span<const uint8_t>(keptFrom->isoRecord.data(), keptFrom->isoRecord.size()), kept))
            if (const uint8_t* field = volumefs::XaFieldOf(kept)) {
                std::memcpy(p, field, volumefs::kXaFieldSize);
                // Held in sectors of 2,048 bytes: Mode 2 Form 1 data.
                const uint16_t attributes = ReadBe16(p + volumefs::kXaAttributesAt);
                if (kind < 2 && (attributes & volumefs::kXaForm2Bits))
                    PutBe16(p + volumefs::kXaAttributesAt,
                            static_cast<uint16_t>((attributes & ~volumefs::kXaForm2Bits) | volumefs::kXaForm1Bit));
                record[0] = static_cast<uint8_t>(at + volumefs::kXaFieldSize);
                return at + volumefs::kXaFieldSize;
            }
    }
    std::memset(p, 0, 14);
    // Mode 2 Form 2 files and folders alike; Form 1 folders carry the
    // directory bit, files only the read and execute bits.
    uint16_t attributes = kind >= 2 ? 0x1555 : (directory ? 0x8D55 : 0x0D55);
    PutBe16(p + 4, attributes);
    p[6] = 'X';
    p[7] = 'A';
    p[8] = directory ? 0 : fileNumber;
    record[0] = static_cast<uint8_t>(at + 14);
    return at + 14;
}

int BuildNodeSystemUse(QuarnellNodeObject* node, CorvinOuputControl* out, size_t fixed, bool withName, bool rootDot,
                       uint8_t* dest, size_t& length, std::span<const SuspEntry> extra, uint8_t extraFlags) {
    RockRidgeSource source;
    source.directory = node->IsDirectory();
    source.date = &node->date.year;
    source.name = node->name.Data() ? std::string_view(node->name.Data()) : std::string_view();
    // A child's record is written while its folder is the top of the stack,
    // which holds the name the folder gave it where it is not its own.
    const _PARENT_DIR_CONTROL* folder = out && withName ? out->TopParentDir() : nullptr;
    if (folder && !folder->childRockRidgeName.empty()) source.name = folder->childRockRidgeName;
    source.withName = withName;
    source.rootDot = rootDot;
    source.keepChecksumArray = rootDot && node->owner && sessionsums::KeepsArrayPointer(*node->owner);
    // Records with a CD-XA field carry it in front of their SUSP entries;
    // the root's SP tells readers to step over it.
    if (rootDot && XaKind(node, out)) source.skipLength = 14;
    if (node->Extras().rockRidgeRecord.Data() && node->Extras().rockRidgeRecord.Capacity() >= 34) {
        source.keptRecord = reinterpret_cast<const uint8_t*>(node->Extras().rockRidgeRecord.Data());
        source.keptLength = static_cast<size_t>(node->Extras().rockRidgeRecord.Capacity());
    } else if (node->rockRidgeInRecord && node->isoRecord.size() >= 34) {
        source.keptRecord = node->isoRecord.data();
        source.keptLength = node->isoRecord.size();
    }
    source.sectorSize = node->owner ? node->owner->sectorSize : kUserDataSize;
    // A file added from the host keeps its permissions, as other writers do.
    if (node->flags & kNodeNew) source.permissions = node->posixMode & 0777;
    std::vector<SuspEntry> entries;
    int rc = CollectRockRidgeEntries(source, ImageReader(node->owner), entries);
    if (!extra.empty()) {
        for (SuspEntry& entry : entries)
            if (entry.size() >= 5 && entry[0] == 'R' && entry[1] == 'R') entry[4] |= extraFlags;
        entries.insert(entries.end(), extra.begin(), extra.end());
    }
    std::vector<uint8_t> su;
    int placed = PlaceSystemUse(entries, fixed, 0, out ? out->Continuation() : nullptr, su);
    if (rc == 0) rc = placed;
    length = su.size();
    if (!su.empty()) std::memcpy(dest, su.data(), su.size());
    if (length & 1) dest[length++] = 0;
    return rc;
}

int PutRockRidge(uint8_t* record, size_t& at, QuarnellNodeObject* node, CorvinOuputControl* out, bool withName,
                 bool rootDot, std::span<const SuspEntry> extra, uint8_t extraFlags) {
    size_t length = 0;
    int rc = BuildNodeSystemUse(node, out, at, withName, rootDot, record + at, length, extra, extraFlags);
    at += length;
    record[0] = static_cast<uint8_t>(at);
    return rc;
}

}  // namespace isowrite
