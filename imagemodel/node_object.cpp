/*
 * Keeps a node's names, directory record and data claims in step with the image that owns it.
 * CopyFrom claims shared sectors or counts bytes with the owner and ReleaseData gives them back,
 * so a change to how one counts must be matched in the other. Names that saves write back sit
 * beside the node's own name, held by keep flags or by being non-empty, and Rename drops them.
 * When one node replaces another, ReplacedIsoIdentifier::Of takes these names and the tree flags
 * from the old node and GiveTo puts them on the new one.
 */
#include "imagemodel/node_object.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "byteio/engine_error.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/hfs_reader.h"
#include "imagemodel/udf_reader.h"
#include "common/file_name.h"
#include "volumefs/iso_layout.h"

QuarnellNodeObject::QuarnellNodeObject(QuarnellControl* owner)
    : owner(owner), versionSuffix(owner && owner->binOutput ? 1 : 0) {}

QuarnellNodeObject::~QuarnellNodeObject() = default;

const NodeExtras& NodeExtras::None() {
    static const NodeExtras none;
    return none;
}

// A reference obtained from Extras() before the first call here still refers to the shared empty
// defaults and does not see what is written afterwards.
NodeExtras& QuarnellNodeObject::EditExtras() {
    if (!extras_) extras_ = std::make_unique<NodeExtras>();
    return *extras_;
}

const char* QuarnellNodeObject::ShortName() const {
    // A node without a parent has nobody to make its short name, so the stored text is returned as
    // it is.
    if (QuarnellNodeTree* folder = Parent()) folder->MakePendingShortNames();
    return shortName.Text();
}

QuarnellNodeTree* QuarnellNodeObject::Parent() const {
    // The casts trust kind, so it has to match the real class of the object.
    if (kind == kNodeDirectory) return static_cast<const QuarnellNodeTree*>(this)->parent;
    if (kind == kNodeFile) return static_cast<const QuarnellNodeFile*>(this)->parent;
    return nullptr;
}

void QuarnellNodeObject::StoreImageName(const char* text) {
    std::string value(text ? text : "");
    value.resize(filename::FittingBytes(value, size_t(kMaxImageNameBytes), false));
    name.SetText(value.c_str());
}

void QuarnellNodeObject::StoreLongName(const char* text) {
    std::string_view value(text ? text : "");
    // "a.txt;1" becomes "a.txt"; without a ';' find gives npos and substr keeps the whole text.
    value = value.substr(0, value.find(';'));
    name.SetText(filename::FitKeepingExtension(value, "", size_t(kMaxLongNameChars), true).c_str());
}

void QuarnellNodeObject::ClearIsoRecord() { isoRecord.Clear(); }

// The view points into the node's own strings and is valid only until they change, for example by
// a rename.
std::string_view QuarnellNodeObject::KeptJolietName() const {
    if (keepJolietName && !Extras().jolietName.empty()) return Extras().jolietName;
    return name.Text();
}

bool QuarnellNodeObject::NamedSoInSomeTree(std::string_view text) const {
    // Names that are not set are stored empty, so an empty text would match them if it were let
    // through.
    if (text.empty()) return false;
    const NodeExtras& extras = Extras();
    if (text == name.Text() || text == extras.jolietName || text == extras.udfName || text == extras.hfsName) return true;
    const std::string_view identifier = KeptIsoIdentifier();
    return identifier.substr(0, identifier.find(';')) == text;
}

std::string_view QuarnellNodeObject::KeptIsoIdentifier() const {
    using volumefs::kIsoRecordNameAt;
    using volumefs::kIsoRecordNameLengthAt;
    if (!keepIsoIdentifier || isoRecord.size() < volumefs::kIsoRecordMinSize) return {};
    const size_t length = isoRecord[kIsoRecordNameLengthAt];
    // The length byte comes from the record itself, so it is checked against the stored bytes
    // before a view is built on it.
    if (length == 0 || kIsoRecordNameAt + length > isoRecord.size()) return {};
    const std::string_view identifier(reinterpret_cast<const char*>(isoRecord.data() + kIsoRecordNameAt), length);
    // "." and ".." are no child's name.
    if (length == 1 && (identifier[0] == 0 || identifier[0] == 1)) return {};
    return identifier;
}

// Builds the new record in a local buffer from three parts: the fixed fields, the new identifier
// and the old system use moved to follow it. With 33 fixed bytes and even padding, replacing a
// 7-byte identifier by one of 12 moves 20 bytes of system use from offset 40 to 46, and the length
// goes from 60 to 66. As isoRecord is assigned last, identifier may be a view into it.
bool QuarnellNodeObject::KeepIsoIdentifier(std::string_view identifier) {
    using volumefs::IsoRecordSize;
    using volumefs::kIsoRecordNameAt;
    const std::span<const uint8_t> own = isoRecord.Bytes();
    // A blank record (length 0) has no system use; a loaded one's follows its
    // identifier and padding.
    const size_t ownLength = std::min<size_t>(own[volumefs::kIsoRecordLengthAt], own.size());
    // Both branches keep systemUseAt at or below ownLength, so the subtraction below cannot wrap:
    // a blank record, or an identifier length that runs past the record, yields no system use.
    const size_t systemUseAt =
        ownLength < volumefs::kIsoRecordMinSize
            ? ownLength
            : std::min(ownLength, IsoRecordSize(own[volumefs::kIsoRecordNameLengthAt]));
    const size_t systemUse = ownLength - systemUseAt;
    const size_t length = IsoRecordSize(identifier.size()) + systemUse;
    // A longer record would overrun the local buffer, so this test has to precede the copying.
    if (identifier.empty() || length > IsoRecordBytes::kMaxBytes) return false;
    uint8_t record[IsoRecordBytes::kMaxBytes] = {};
    // This also copies the old record length and identifier length, which the next two lines must
    // then overwrite.
    std::memcpy(record, own.data(), std::min(own.size(), kIsoRecordNameAt));
    record[volumefs::kIsoRecordLengthAt] = static_cast<uint8_t>(length);
    record[volumefs::kIsoRecordNameLengthAt] = static_cast<uint8_t>(identifier.size());
    std::memcpy(record + kIsoRecordNameAt, identifier.data(), identifier.size());
    std::memcpy(record + IsoRecordSize(identifier.size()), own.data() + systemUseAt, systemUse);
    isoRecord.Assign(std::span<const uint8_t>(record, length), owner->isoRecords);
    keepIsoIdentifier = true;
    return true;
}

// The strings are copies rather than views, so the result outlives the replaced node.
ReplacedIsoIdentifier ReplacedIsoIdentifier::Of(const QuarnellNodeObject& replaced) {
    return {std::string(replaced.KeptIsoIdentifier()), replaced.IsDirectory(),
            replaced.keepJolietName ? std::string(replaced.name.Text()) : std::string(), replaced.notInJoliet,
            replaced.notInIso, replaced.isoTreesOnly, replaced.notInUdf, replaced.notInHfs, replaced.Extras().jolietName,
            replaced.Extras().udfName};
}

void ReplacedIsoIdentifier::GiveTo(QuarnellNodeObject& replacement) const {
    // A file's identifier (its version and all) names no folder, nor the
    // other way round.
    if (replacement.IsDirectory() != directory) return;
    if (!jolietName.empty() && jolietName == replacement.name.Text()) {
        replacement.keepJolietName = true;
        if (!ownJolietName.empty()) replacement.EditExtras().jolietName = ownJolietName;
        if (!udfName.empty()) replacement.EditExtras().udfName = udfName;
    }
    // The flags are only ever set here; one the replacement already has is not cleared when the
    // replaced node lacked it.
    if (notInJoliet) replacement.notInJoliet = true;
    if (notInIso) replacement.notInIso = true;
    if (isoTreesOnly) replacement.isoTreesOnly = true;
    if (notInUdf) replacement.notInUdf = true;
    if (notInHfs) replacement.notInHfs = true;
    // An identifier that does not fit is dropped, and the replacement keeps its record as it was.
    if (!identifier.empty()) (void)replacement.KeepIsoIdentifier(identifier);
}

void QuarnellNodeObject::Discard(QuarnellNodeObject* node) {
    if (!node) return;
    // ReleaseData is virtual and uses the node's fields, so it must run while the object is still
    // whole; called from the base destructor it would not reach an override.
    node->ReleaseData();
    delete node;
}

// The old claim is not released here: startSector and dataRun are simply overwritten, so a node
// that holds image data has to give it back before it is copied into.
int QuarnellNodeObject::CopyFrom(QuarnellNodeObject* other) {
    if (!other) return kErrFailed;
    // A copy that fails leaves the size that the image counts for this node.
    const uint64_t keptSize = size;
    size = other->size;
    name.SetText(other->name.Text());
    flags = other->flags;
    startSector = 0;
    sectorCount = 0;
    dataRun = nullptr;
    hostPath.SetText("");

    if (!other->IsDirectory()) {
        // The flags were just taken from other, so this asks whether the source is new. Such data
        // are only counted in bytes, while data of the opened image are shared by claiming their
        // sectors.
        if (flags & kNodeNew) {
            hostPath.SetText(other->hostPath.Text());
            const int taken = owner->AddUsedBytes(static_cast<int64_t>(size));
            if (taken != kErrSuccess) {
                size = keptSize;
                return taken;
            }
        } else if (volumefs::HasHfsRecord(other)) {
            // Both forks are shared, the resource fork of an empty file too.
            const int shared = volumefs::CopyHfsData(this, other);
            if (shared != kErrSuccess) {
                size = keptSize;
                return shared;
            }
        } else if (size > 0 && volumefs::HasUdfRecord(other)) {
            const int shared = volumefs::CopyUdfData(this, other);
            if (shared != kErrSuccess) {
                size = keptSize;
                return shared;
            }
        } else if (size > 0) {
            // Data of the opened image: the copy shares the other's sectors.
            startSector = other->startSector;
            sectorCount = other->sectorCount;
            const int claimed = owner->memMgr.ClaimAt(&dataRun, startSector, sectorCount, false);
            if (claimed != kErrSuccess) {
                // With startSector back at 0 and the old size restored, a later ReleaseData counts
                // bytes instead of sectors this node never got.
                startSector = sectorCount = 0;
                dataRun = nullptr;
                size = keptSize;
                return claimed;
            }
            const std::vector<DataExtent>& extents = other->Extras().extents;
            // The second test lets an empty list replace one left in this node, while two nodes
            // without extents make no extras.
            if (!extents.empty() || !Extras().extents.empty()) EditExtras().extents = extents;
        }
    } else {
        // A folder counts as one sector whatever size the source had; its children are not copied
        // here.
        size = owner->sectorSize;
        const int taken = owner->AddUsedBytes(owner->sectorSize);
        if (taken != kErrSuccess) {
            size = keptSize;
            return taken;
        }
    }
    // The later extents of a file in several and the continuation areas its
    // kept Rock Ridge record points into are shared as its data are.
    for (void* held : other->Extras().extraRuns) {
        const auto* theirs = static_cast<const SectorRun*>(held);
        SectorRun* run = nullptr;
        if (theirs && owner->memMgr.ClaimAt(&run, theirs->start, std::max<uint32_t>(theirs->length, 1), false) == kErrSuccess &&
            run)
            EditExtras().extraRuns.Append(run);
    }

    date = other->date;
    isoFlags = other->isoFlags;
    posixMode = other->posixMode;
    // A copy is in the trees its source is in, under the names it has there,
    // with what each tree's record says of it: its Rock Ridge record (mode,
    // owner, group and times) and its Apple catalog's (Finder information and
    // the resource fork).
    rockRidgeInRecord = other->rockRidgeInRecord;
    notInJoliet = other->notInJoliet;
    notInIso = other->notInIso;
    isoTreesOnly = other->isoTreesOnly;
    notInUdf = other->notInUdf;
    notInHfs = other->notInHfs;
    keepJolietName = other->keepJolietName;
    // Only a node with something to copy gets extras of its own.
    const NodeExtras& theirs = other->Extras();
    // A node that already has extras takes the empty values too, otherwise its old names would
    // survive the copy.
    if (extras_ || !theirs.linkTarget.empty() || theirs.zisofs.found || !theirs.jolietName.empty() ||
        !theirs.udfName.empty() || !theirs.hfsName.empty() || theirs.hfsBeside) {
        NodeExtras& mine = EditExtras();
        mine.linkTarget = theirs.linkTarget;
        mine.zisofs = theirs.zisofs;
        mine.jolietName = theirs.jolietName;
        mine.udfName = theirs.udfName;
        mine.hfsName = theirs.hfsName;
        mine.hfsBeside = theirs.hfsBeside;
        mine.hfsBesidePlus = theirs.hfsBesidePlus;
        mine.hfsBesideId = theirs.hfsBesideId;
        volumefs::CopyHfsBesideFork(this, other);
    }
    // The record's own length, at least a blank record's.
    size_t recordBytes = other->isoRecord.empty() ? 0 : other->isoRecord[0];
    // The length byte can be 0 or exceed what is stored. The inner max raises 0 to the blank size,
    // and the outer min keeps the memcpy inside the source: a length byte of 120 with 100 bytes
    // stored copies 100.
    recordBytes = std::min(std::max(recordBytes, kBlankIsoRecordSize), other->isoRecord.size());
    uint8_t record[IsoRecordBytes::kMaxBytes] = {};
    std::memcpy(record, other->isoRecord.data(), recordBytes);
    // Where the source had fewer bytes than a blank record, the zeroed buffer supplies the rest.
    isoRecord.Assign(std::span<const uint8_t>(record, std::max(recordBytes, kBlankIsoRecordSize)), owner->isoRecords);

    reservedWord = 0;
    owner->SetModified(true);
    return kErrSuccess;
}

uint32_t LaterExtentSectors(const QuarnellNodeObject& node) {
    uint64_t sectors = 0;
    const std::vector<DataExtent>& extents = node.Extras().extents;
    // Starts at 1 because sectorCount covers the first extent. Each extent is rounded up by
    // itself: with a sectorSize of 2048 and a sectorMask of 2047, 5000 bytes after one attribute
    // sector take 1 + 3 = 4 sectors. The 64-bit sum keeps sizes near 4 GiB from wrapping.
    for (size_t i = 1; i < extents.size(); ++i)
        sectors += extents[i].extAttrLength + (uint64_t{extents[i].bytes} + node.owner->sectorMask) / node.owner->sectorSize;
    return sectors > INT32_MAX ? INT32_MAX : static_cast<uint32_t>(sectors);
}

// Gives back in the unit the data were counted in. Records of HFS and UDF are asked first, as they
// have their own release; a startSector of 0 means bytes, and a claimed run means sectors. Call it
// once per node, because size stays set and a second call would subtract it again.
int QuarnellNodeObject::ReleaseData() {
    if (volumefs::HasHfsRecord(this)) {
        volumefs::ReleaseHfsData(this);
    } else if (volumefs::HasUdfRecord(this)) {
        volumefs::ReleaseUdfData(this);
    } else if (startSector == 0) {
        owner->AddUsedBytes(-int64_t(size));
    } else if (dataRun) {
        // A run other nodes still share stays counted in the image.
        if (owner->memMgr.Release(dataRun) == kErrSuccess)
            owner->AddUsedSectors(-int32_t(sectorCount + LaterExtentSectors(*this)));
        dataRun = nullptr;
    } else {
        owner->AddUsedBytes(-int64_t(size));
    }
    // A resource fork kept from the Apple volume goes with the data it
    // belonged to.
    volumefs::ReleaseHfsBesideFork(this);
    // Continuation areas and the later extents of a file in several.
    if (Extras().extraRuns.Count() > 0) {
        // A count above 0 proves that extras_ exists, since the shared empty defaults hold no
        // runs.
        for (void* run : extras_->extraRuns) owner->memMgr.Release(static_cast<SectorRun*>(run));
        extras_->extraRuns.Clear();
    }
    owner->SetModified(true);
    SetChanged(true);
    return kErrSuccess;
}

int QuarnellNodeObject::SetChanged(bool on) {
    // A new node is written whole anyway; it never carries Changed.
    if (flags & kNodeNew) return kErrSuccess;
    if (on) flags |= kNodeChanged;
    else flags &= ~uint32_t(kNodeChanged);
    return kErrSuccess;
}

int QuarnellNodeObject::Rename(const char* newName) {
    if (!newName) return kErrSuccess;
    StoreLongName(newName);
    // Clearing the flag is enough: the old identifier stays in isoRecord, but KeptIsoIdentifier
    // then answers empty. KeptJolietName likewise ignores jolietName once its flag is off.
    keepIsoIdentifier = false;
    keepJolietName = false;
    if (extras_) {
        // These two have no keep flag, so the text itself has to go.
        extras_->udfName.clear();
        extras_->hfsName.clear();
    }
    owner->SetModified(true);
    SetChanged(true);
    return kErrSuccess;
}

void QuarnellNodeObject::GetRecordSizes(uint32_t* iso, uint32_t* joliet) const {
    // The length is that of the node's name without any version. A 10-byte name needs 33 + 10 =
    // 43, padded to 44, for ISO 9660, and 33 + 20 = 53, padded to 54, for Joliet with two bytes
    // per character.
    const uint32_t length = uint32_t(name.TextLength());
    // ISO records have even length.
    *iso = static_cast<uint32_t>(volumefs::IsoRecordSize(length));
    *joliet = static_cast<uint32_t>(volumefs::IsoRecordSize(2 * size_t{length}));
}

_bufferPtr<char> GetDateText(const QuarnellNodeObject* node) {
    _bufferPtr<char> text;
    const DateRecord& d = node->date;
    // A real date has a month and a day of at least 1, so even midnight on 1 January 1900 (year 0)
    // is not taken for an unknown one.
    if (d.year == 0 && d.month == 0 && d.day == 0 && d.hour == 0 && d.minute == 0) return text;
    char buffer[64];
    // The year counts from 1900: year 124, month 3, day 7, 9:05 gives "2024-03-07 09:05".
    std::snprintf(buffer, sizeof(buffer), "%d-%02d-%02d %02d:%02d", d.year + 1900, d.month, d.day, d.hour,
                  d.minute);
    text.SetText(buffer);
    return text;
}

_bufferPtr<unsigned short> AllocShorts(int count) { return _bufferPtr<unsigned short>(count); }

// Names that differ only in case compare as 0, so a sort that is not stable may leave them in
// either order. The first comparison may also make the folder's pending short names.
int CompareShortNames(const QuarnellNodeObject* a, const QuarnellNodeObject* b) {
    return strcasecmp(a->ShortName(), b->ShortName());
}

int CompareNames(const QuarnellNodeObject* a, const QuarnellNodeObject* b) {
    return strcasecmp(a->name.Text(), b->name.Text());
}
