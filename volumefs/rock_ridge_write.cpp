/*
 * Builds the system-use bytes of ISO 9660 directory records in two stages. CollectRockRidgeEntries
 * gathers whole entries as byte vectors: new ones from the small builders, plus those copied from
 * a loaded record and its continuation chain. PlaceSystemUse then splits the list between the
 * record and continuation areas joined by CE entries. The fill position lives in the caller's
 * SuspContinuation and moves on from call to call, so areas of several records can share a sector.
 */
#include "volumefs/rock_ridge_write.h"

#include <cstring>
#include <set>
#include <utility>

#include "volumefs/attribute_list.h"
#include "volumefs/iso_write_bytes.h"
#include "byteio/engine_error.h"
#include "common/file_name.h"

using isowrite::PutBoth32;

namespace {

constexpr size_t kNmMaxName = 250;
constexpr size_t kCeLength = 28;
constexpr size_t kMaxRecord = 255;
// Records have even length: the entries that stay in front of a CE end by
// byte 226, so the record with its CE and padding ends by byte 254.
constexpr size_t kDefaultLimit = kMaxRecord - kCeLength - 1;  // 226
// A kept record's continuation chain is followed at most this far.
constexpr size_t kMaxKeptContinuations = 64;

// The extension reference of the 1991 Rock Ridge protocol (version 1), whose
// PX entry is the 36-byte form written here.
constexpr char kErIdentifier[] = "RRIP_1991A";
constexpr char kErDescriptor[] =
    "THE ROCK RIDGE INTERCHANGE PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS";
constexpr char kErSource[] =
    "PLEASE CONTACT DISC PUBLISHER FOR SPECIFICATION SOURCE.  SEE PUBLISHER IDENTIFIER IN "
    "PRIMARY VOLUME DESCRIPTOR FOR CONTACT INFORMATION.";

SuspEntry Head(const char* sig, size_t length) {
    SuspEntry e(length, 0);
    e[0] = static_cast<uint8_t>(sig[0]);
    e[1] = static_cast<uint8_t>(sig[1]);
    e[2] = static_cast<uint8_t>(length);
    e[3] = 1;
    return e;
}

bool Is(const uint8_t* p, const char* sig) { return p[0] == sig[0] && p[1] == sig[1]; }

// Start of the SUSP entries in a directory record: behind the identifier and
// its padding, and behind a CD-XA field when one is there.
size_t SystemUseStart(const uint8_t* record, size_t length) {
    if (length < 34) return length;
    // Byte 32 is the identifier's length: 12 gives 33 + 12 = 45, padded to 46. The result can lie
    // past the record's end, so the caller compares before walking.
    size_t start = 33 + record[32];
    if (start & 1) ++start;
    if (start + 14 <= length && record[start + 6] == 'X' && record[start + 7] == 'A') start += 14;
    return start;
}

struct KeptWalk {
    std::vector<SuspEntry>* entries;
    uint8_t flags = 0;
    bool haveCe = false;
    uint32_t ceSector = 0, ceOffset = 0, ceLength = 0;
};

void WalkArea(const uint8_t* p, size_t length, KeptWalk& walk) {
    size_t pos = 0;
    while (pos + 4 <= length) {
        const uint8_t* e = p + pos;
        size_t len = e[2];
        if (len < 4 || pos + len > length) break;
        pos += len;
        if (Is(e, "ST")) break;
        if (Is(e, "CE")) {
            // Only remembered here, because entries behind a CE in the same area still count;
            // WalkKeptRecord follows it afterwards. A later CE in the area replaces an earlier
            // one.
            if (len >= kCeLength) {
                walk.haveCe = true;
                walk.ceSector = ReadLe32(e + 4);
                walk.ceOffset = ReadLe32(e + 12);
                walk.ceLength = ReadLe32(e + 20);
            }
            continue;
        }
        // Names are written anew; entries of the old volume and of its
        // directory relocation would point into the old layout.
        if (Is(e, "RR") || Is(e, "NM") || Is(e, "SP") || Is(e, "ER") || Is(e, "PD") ||
            Is(e, "CL") || Is(e, "PL") || Is(e, "RE"))
            continue;
        // Entries without a flag, such as ZF, keep 0 here and are copied as they are. SL may
        // repeat, because a long link target can span several SL entries.
        uint8_t bit = 0;
        if (Is(e, "PX")) bit = kRrPX;
        else if (Is(e, "PN")) bit = kRrPN;
        else if (Is(e, "SL")) bit = kRrSL;
        else if (Is(e, "TF")) bit = kRrTF;
        // One PX, PN and TF per record.
        if ((bit == kRrPX || bit == kRrPN || bit == kRrTF) && (walk.flags & bit)) continue;
        walk.flags |= bit;
        walk.entries->emplace_back(e, e + len);
    }
}

int WalkKeptRecord(const RockRidgeSource& source, const SectorReader& reader, KeptWalk& walk) {
    size_t start = SystemUseStart(source.keptRecord, source.keptLength);
    size_t recordLength = std::min<size_t>(source.keptLength, source.keptRecord[0]);
    if (start < recordLength) WalkArea(source.keptRecord + start, recordLength - start, walk);
    std::set<std::pair<uint32_t, uint32_t>> visited;
    std::vector<uint8_t> sector;
    while (walk.haveCe) {
        // Cleared first, so the chain goes on only if the next area brings a CE of its own. A
        // repeated position, too many areas or a missing reader end it with result 0, keeping the
        // entries found.
        walk.haveCe = false;
        if (!reader || visited.size() >= kMaxKeptContinuations ||
            !visited.insert({walk.ceSector, walk.ceOffset}).second)
            break;
        uint32_t offset = walk.ceOffset, length = walk.ceLength;
        // Written as a subtraction because offset + length could wrap in 32 bits.
        if (offset >= source.sectorSize || length > source.sectorSize - offset) break;
        int rc = reader(walk.ceSector, sector);
        if (rc != 0) return rc;
        if (sector.size() < size_t(offset) + length) return kErrReadImageFile;
        WalkArea(sector.data() + offset, length, walk);
    }
    return 0;
}

}  // namespace

SuspEntry BuildSuspSPEntry(uint8_t skipLength) {
    SuspEntry e = Head("SP", 7);
    e[4] = 0xBE;
    e[5] = 0xEF;
    e[6] = skipLength;
    return e;
}

SuspEntry BuildSuspCEEntry(uint32_t sector, uint32_t offset, uint32_t length) {
    SuspEntry e = Head("CE", kCeLength);
    PutBoth32(e.data() + 4, sector);
    PutBoth32(e.data() + 12, offset);
    PutBoth32(e.data() + 20, length);
    return e;
}

SuspEntry BuildSuspEREntry() {
    size_t id = sizeof(kErIdentifier) - 1, des = sizeof(kErDescriptor) - 1, src = sizeof(kErSource) - 1;
    // 8 + 10 + 84 + 135 = 237 bytes: within the length byte, but too long for a record behind its
    // 33 fixed bytes, so this entry needs a continuation area.
    SuspEntry e = Head("ER", 8 + id + des + src);
    e[4] = static_cast<uint8_t>(id);
    e[5] = static_cast<uint8_t>(des);
    e[6] = static_cast<uint8_t>(src);
    e[7] = 1;  // extension version
    std::memcpy(e.data() + 8, kErIdentifier, id);
    std::memcpy(e.data() + 8 + id, kErDescriptor, des);
    std::memcpy(e.data() + 8 + id + des, kErSource, src);
    return e;
}

SuspEntry BuildRockRidgeRREntry(uint8_t flags) {
    SuspEntry e = Head("RR", 5);
    e[4] = flags;
    return e;
}

SuspEntry BuildRockRidgeNMEntry(std::string_view name) {
    size_t n = name.size();
    if (n > kNmMaxName) {
        // name[n] is the first byte left out. While it is a UTF-8 continuation byte the cut moves
        // back: a three-byte character at 249 to 251 makes n 249 and stays whole for the next
        // piece.
        n = kNmMaxName;
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    }
    SuspEntry e = Head("NM", 5 + n);
    e[4] = 0;
    if (n) std::memcpy(e.data() + 5, name.data(), n);
    return e;
}

std::vector<SuspEntry> BuildRockRidgeNMEntries(std::string_view name) {
    std::vector<SuspEntry> pieces;
    // Runs at least once, so an empty name still yields one 5-byte entry. 600 ASCII bytes give
    // pieces of 250, 250 and 100.
    do {
        SuspEntry piece = BuildRockRidgeNMEntry(name);
        const size_t taken = piece.size() - 5;
        // A piece that cannot take even one character would loop for ever.
        if (taken == 0 && !name.empty()) break;
        name.remove_prefix(taken);
        if (!name.empty()) piece[4] = 0x01;
        pieces.push_back(std::move(piece));
    } while (!name.empty());
    return pieces;
}

RockRidgeNameSet::RockRidgeNameSet(const std::vector<std::string_view>& names) {
    // Names that fit are reserved before a long one is cut, so a shortened name cannot collide
    // with a sibling that keeps its own.
    for (std::string_view name : names)
        if (name.size() <= kMaxRockRidgeNameBytes) taken_.emplace(name);
}

std::string RockRidgeNameSet::Name(std::string_view name) {
    if (name.size() <= kMaxRockRidgeNameBytes) return std::string(name);
    std::string cut = filename::FitKeepingExtension(name, "", kMaxRockRidgeNameBytes, false);
    // The first name with this cut form gets it without a suffix. Another call for the same long
    // name claims a different one, so ask once per child.
    if (taken_.insert(cut).second) return cut;
    // Counted per cut form, so the next clash resumes behind the last number tried instead of at
    // _1.
    uint32_t& next = nextSuffix_[cut];
    for (;;) {
        std::string candidate =
            filename::FitKeepingExtension(name, "_" + std::to_string(++next), kMaxRockRidgeNameBytes, false);
        if (taken_.insert(candidate).second) return candidate;
    }
}

SuspEntry BuildRockRidgePXEntry(bool directory, uint32_t permissions) {
    SuspEntry e = Head("PX", 36);
    const uint32_t bits = permissions != 0 ? (permissions & 07777) : 0555;
    // The file type joins the permission bits: a file with 0644 becomes 0100644, a directory
    // without permissions 0040555.
    PutBoth32(e.data() + 4, (directory ? 0040000 : 0100000) | bits);
    PutBoth32(e.data() + 12, 1);
    PutBoth32(e.data() + 20, 0);
    PutBoth32(e.data() + 28, 0);
    return e;
}

SuspEntry BuildRockRidgeCLEntry(uint32_t childSector) {
    SuspEntry e = Head("CL", 12);
    PutBoth32(e.data() + 4, childSector);
    return e;
}

SuspEntry BuildRockRidgePLEntry(uint32_t parentSector) {
    SuspEntry e = Head("PL", 12);
    PutBoth32(e.data() + 4, parentSector);
    return e;
}

SuspEntry BuildRockRidgeREEntry() { return Head("RE", 4); }

SuspEntry BuildRockRidgeTFEntry(const uint8_t* date) {
    SuspEntry e = Head("TF", 26);
    e[4] = 0x0E;  // modify, access, attributes
    for (int i = 0; i < 3; ++i) {
        std::memcpy(e.data() + 5 + 7 * i, date, 6);
        // The seventh byte is the offset from GMT, which the 6-byte date lacks; zero marks GMT.
        e[5 + 7 * i + 6] = 0;
    }
    return e;
}

int CollectRockRidgeEntries(const RockRidgeSource& source, const SectorReader& reader,
                            std::vector<SuspEntry>& entries) {
    entries.clear();
    if (source.rootDot) entries.push_back(BuildSuspSPEntry(source.skipLength));
    // The RR entry takes its place now and gets its flags at the end. An index is kept because
    // later insertions may move the vector's storage.
    size_t rrAt = entries.size();
    entries.push_back(BuildRockRidgeRREntry(0));
    uint8_t flags = 0;
    if (source.withName) {
        for (SuspEntry& piece : BuildRockRidgeNMEntries(source.name)) entries.push_back(std::move(piece));
        flags |= kRrNM;
    }
    int rc = 0;
    if (source.keptRecord && source.keptLength >= 34) {
        KeptWalk walk{&entries};
        rc = WalkKeptRecord(source, reader, walk);
        flags |= walk.flags;
        // The checksum array covered the old data; a save leaves it stale.
        if (source.rootDot && !source.keepChecksumArray)
            volumefs::DropAttribute(entries, volumefs::kChecksumArrayAttribute);
    }
    static const uint8_t kZeroDate[6] = {};
    if (!(flags & kRrPX)) {
        entries.push_back(BuildRockRidgePXEntry(source.directory, source.permissions));
        flags |= kRrPX;
    }
    if (!(flags & kRrTF)) {
        entries.push_back(BuildRockRidgeTFEntry(source.date ? source.date : kZeroDate));
        flags |= kRrTF;
    }
    entries[rrAt][4] = flags;
    // PlaceSystemUse stops filling the record at the first entry that does not fit, so further
    // forward this long one would push out those behind it.
    if (source.rootDot) entries.push_back(BuildSuspEREntry());
    return rc;
}

int PlaceSystemUse(const std::vector<SuspEntry>& entries, size_t fixed, size_t limit,
                   SuspContinuation* continuation, std::vector<uint8_t>& out) {
    out.clear();
    size_t total = 0;
    for (const auto& e : entries) total += e.size();
    // The padding byte counts too: 34 + 220 = 254 stays, but 34 + 221 = 255 is odd, needs 256 and
    // spills.
    if (fixed + total + ((fixed + total) & 1) <= kMaxRecord) {
        for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
        return 0;
    }
    if (!continuation || fixed + kCeLength > kMaxRecord) return kErrFailed;
    if (limit == 0 || limit > kDefaultLimit) limit = kDefaultLimit;

    size_t i = 0, p = 0;
    // Stops at the first entry that does not fit, even if a later one would, which keeps the
    // order. A list that fits whole has returned above, so entries[i] is valid after the loop.
    while (i < entries.size() && fixed + p + entries[i].size() <= limit) {
        out.insert(out.end(), entries[i].begin(), entries[i].end());
        p += entries[i].size();
        ++i;
    }

    // Plan the areas first, so every CE can carry the length of the area it
    // points at; then write each area with one write.
    struct Area {
        uint32_t sector, offset;
        std::vector<uint8_t> bytes;
    };
    std::vector<Area> areas;
    const uint32_t sectorSize = continuation->sectorSize;
    auto newSector = [&](uint32_t& sector) -> int {
        int rc = continuation->AllocateContinuationSector(sector);
        if (rc != 0) return rc;
        continuation->currentSector = sector;
        continuation->fillOffset = 0;
        return 0;
    };
    if (continuation->currentSector == 0 ||
        continuation->fillOffset + entries[i].size() + kCeLength > sectorSize) {
        uint32_t sector = 0;
        if (int rc = newSector(sector)) return rc;
    }
    areas.push_back({continuation->currentSector, continuation->fillOffset, {}});
    for (; i < entries.size(); ++i) {
        const SuspEntry& e = entries[i];
        // Room for a CE is held back behind each entry, so a link to the next sector still fits.
        // With 2048-byte sectors and a fill of 1900, an entry of 120 bytes fits and one of 121
        // does not.
        if (continuation->fillOffset + e.size() + kCeLength > sectorSize) {
            uint32_t sector = 0;
            if (int rc = newSector(sector)) return rc;
            // The CE that leads on; its length is filled once the next area is known.
            SuspEntry ce = BuildSuspCEEntry(sector, 0, 0);
            areas.back().bytes.insert(areas.back().bytes.end(), ce.begin(), ce.end());
            areas.push_back({sector, 0, {}});
        }
        areas.back().bytes.insert(areas.back().bytes.end(), e.begin(), e.end());
        continuation->fillOffset += static_cast<uint32_t>(e.size());
    }
    for (size_t a = 0; a + 1 < areas.size(); ++a) {
        // The linking CE is the last 28 bytes of its area. Its length can be filled now that the
        // areas no longer grow, and it includes the next area's own CE.
        uint8_t* ce = areas[a].bytes.data() + areas[a].bytes.size() - kCeLength;
        PutBoth32(ce + 20, static_cast<uint32_t>(areas[a + 1].bytes.size()));
    }
    for (const Area& area : areas) {
        uint64_t at = uint64_t(area.sector) * sectorSize + area.offset;
        if (continuation->WriteContinuation(at, area.bytes.data(), area.bytes.size()) != 0) return kErrFailed;
    }
    // The record points at the first area alone; the others are reached through its chain. After
    // an error return, out lacks this CE and must not be used.
    SuspEntry ce = BuildSuspCEEntry(areas[0].sector, areas[0].offset,
                                    static_cast<uint32_t>(areas[0].bytes.size()));
    out.insert(out.end(), ce.begin(), ce.end());
    return 0;
}
