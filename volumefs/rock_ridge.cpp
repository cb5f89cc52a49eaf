/*
 * Reads the Rock Ridge data kept in the system use area of ISO 9660 directory records.
 * WalkSystemUse steps through the entries and follows continuation areas into other sectors,
 * handing each entry to a visitor. ReadRockRidgeEntries supplies a visitor that gathers names,
 * modes, times, links and relocation marks into one result. Names and link targets may be spread
 * over several entries, so their state has to last for the whole walk. SystemUseHasRockRidge
 * applies the same reader to the root's own record to decide whether the extension is in use.
 */
#include "volumefs/rock_ridge.h"

#include <set>

#include "volumefs/byte_fields.h"

namespace volumefs {

namespace {

constexpr size_t kSuspHeadSize = 4;
constexpr size_t kCeEntrySize = 28;
constexpr size_t kXaFieldSize = 14;

// Images written with CD-XA attributes carry a 14-byte field marked "XA"
// before the first SUSP entry of every record.
std::span<const uint8_t> SkipXaField(std::span<const uint8_t> area) {
    if (area.size() >= kXaFieldSize && area[6] == 'X' && area[7] == 'A') return area.subspan(kXaFieldSize);
    return area;
}

// Converts the 17-byte digit form to the 7-byte form of directory records. The year becomes a
// one-byte count from 1900, so 2024 gives 124 and a year outside 1900 to 2155 gives 0. Non-digits
// count as 0, hundredths of a second are dropped, and the zone byte at 16 is copied unchanged.
std::array<uint8_t, 7> LongDateToShort(const uint8_t* d) {
    auto digits = [d](int at, int count) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const uint8_t c = d[at + i];
            value = value * 10 + ((c >= '0' && c <= '9') ? c - '0' : 0);
        }
        return value;
    };
    const int year = digits(0, 4);
    std::array<uint8_t, 7> out{};
    out[0] = static_cast<uint8_t>(year >= 1900 && year <= 2155 ? year - 1900 : 0);
    out[1] = static_cast<uint8_t>(digits(4, 2));
    out[2] = static_cast<uint8_t>(digits(6, 2));
    out[3] = static_cast<uint8_t>(digits(8, 2));
    out[4] = static_cast<uint8_t>(digits(10, 2));
    out[5] = static_cast<uint8_t>(digits(12, 2));
    out[6] = d[16];
    return out;
}

void ReadTimestamps(const SuspEntryView& entry, RockRidgeEntries& out) {
    const auto body = entry.body();
    if (body.empty()) return;
    const uint8_t flags = body[0];
    // Bit 7 selects the long digit form for every stamp in the entry.
    const size_t stamp = (flags & 0x80) ? 17 : 7;
    size_t pos = 1;
    // Stamps are present only when flagged, so the modification time moves with the creation flag.
    // Flags 0x03 in the short form put it at byte 8, and the body must then hold at least 15
    // bytes.
    if (flags & 0x01) pos += stamp;  // creation comes first
    if (!(flags & 0x02) || pos + stamp > body.size()) return;
    out.tfModify = stamp == 17 ? LongDateToShort(&body[pos])
                               : std::array<uint8_t, 7>{body[pos], body[pos + 1], body[pos + 2], body[pos + 3],
                                                        body[pos + 4], body[pos + 5], body[pos + 6]};
    out.tfModifyFound = true;
}

// Appends the pieces of one entry to the link target. componentOpen belongs to the caller because
// a component may be cut between two entries, and the next piece must then join without a slash.
void ReadLinkComponents(const SuspEntryView& entry, RockRidgeEntries& out, bool& componentOpen) {
    const auto body = entry.body();
    if (body.empty()) return;
    size_t pos = 1;  // entry flags byte
    while (pos + 2 <= body.size()) {
        const uint8_t flags = body[pos];
        const uint8_t length = body[pos + 1];
        // A piece that claims more bytes than the entry has ends the loop; the pieces before it
        // are kept.
        if (pos + 2 + length > body.size()) break;
        std::string part;
        if (flags & 0x02) part = ".";
        else if (flags & 0x04) part = "..";
        else if (flags & 0x08) part = "/";
        else part.assign(reinterpret_cast<const char*>(&body[pos + 2]), length);
        // Pieces "usr" and "lib" give "usr/lib", while "us" marked as continued and then "r" give
        // "usr". After a root component the target already ends in a slash, so none is added.
        if (!componentOpen && !out.linkTarget.empty() && out.linkTarget.back() != '/' && part != "/")
            out.linkTarget += '/';
        if (out.linkTarget.size() + part.size() <= kRockRidgeLinkLimit) out.linkTarget += part;
        componentOpen = (flags & 0x01) != 0;
        pos += 2 + length;
    }
    out.slFound = true;
}

bool IsRockRidgeExtension(const std::string& id) {
    return id == "RRIP_1991A" || id == "IEEE_P1282" || id == "IEEE_1282";
}

}  // namespace

// Visits entries in order until the visitor returns false, which still counts as success. Entry
// bytes refer to the current area, and a continuation reuses the buffer, so a visitor must copy
// whatever it wants to keep.
int WalkSystemUse(std::span<const uint8_t> systemUse, uint32_t sectorSize, const SectorReadFn& read,
                  const std::function<bool(const SuspEntryView&)>& visit,
                  std::vector<SuspContinuation>* continuations) {
    std::span<const uint8_t> area = SkipXaField(systemUse);
    std::vector<uint8_t> buffer;
    std::set<uint64_t> visited;
    for (;;) {
        bool pending = false;
        SuspContinuation next;
        size_t pos = 0;
        while (pos + kSuspHeadSize <= area.size()) {
            const uint8_t length = area[pos + 2];
            // A length below 4 could stall the loop or cut off the entry's head, and one past the
            // area would read beyond it. Either ends this area without an error.
            if (length < kSuspHeadSize || pos + length > area.size()) break;
            SuspEntryView entry;
            entry.signature[0] = static_cast<char>(area[pos]);
            entry.signature[1] = static_cast<char>(area[pos + 1]);
            entry.version = area[pos + 3];
            entry.bytes = area.subspan(pos, length);
            pos += length;
            if (entry.Is("ST")) break;  // the protocol's own terminator
            // The jump is only noted here: the remaining entries of this area are visited first.
            // If an area holds several such entries, the last one counts.
            if (entry.Is("CE") && length >= kCeEntrySize) {
                next.sector = ReadBoth32(&entry.bytes[4]);
                next.offset = ReadBoth32(&entry.bytes[12]);
                next.length = ReadBoth32(&entry.bytes[20]);
                pending = true;
            }
            if (!visit(entry)) return kSuspOk;
        }
        // A terminator ends just the current area, so a continuation noted before it is still
        // followed.
        if (!pending || next.length == 0) return kSuspOk;
        // The offset is tested first so that the subtraction cannot wrap. A continuation must fit
        // in one sector: with 2048 bytes, offset 2000 allows a length of 48 but not 49.
        if (next.offset >= sectorSize || next.length > sectorSize - next.offset) return kSuspBadContinuation;
        const uint64_t key = (static_cast<uint64_t>(next.sector) << 32) | next.offset;
        // Coming back to a place already visited would loop forever, so it is an error, as is an
        // overlong chain.
        if (!visited.insert(key).second || visited.size() > kSuspMaxContinuations) return kSuspBadContinuation;
        // The old area may lie in this buffer, but its entries are finished with and next holds
        // its own copy of the numbers.
        buffer.assign(sectorSize, 0);
        const int readResult = read ? read(next.sector, std::span<uint8_t>(buffer)) : kSuspReadFailed;
        if (readResult != 0) return readResult;
        // Recorded only after a successful read, so the list names just the areas that were really
        // walked.
        if (continuations) continuations->push_back(next);
        area = std::span<const uint8_t>(buffer).subspan(next.offset, next.length);
    }
}

// The visitor returns true for every entry, so the walk runs to its end. If it fails part way,
// walkResult holds the reason and the fields found up to then remain set.
RockRidgeEntries ReadRockRidgeEntries(std::span<const uint8_t> systemUse, uint32_t sectorSize,
                                      const SectorReadFn& read) {
    RockRidgeEntries out;
    bool linkComponentOpen = false;
    auto visit = [&](const SuspEntryView& entry) {
        const auto body = entry.body();
        if (entry.Is("SP")) {
            out.spFound = true;
            out.spValid = body.size() >= 2 && body[0] == 0xBE && body[1] == 0xEF;
        } else if (entry.Is("RR")) {
            out.rrFound = true;
            out.rrFlags = body.empty() ? 0 : body[0];
        } else if (entry.Is("ER")) {
            // Four bytes precede the identifier, the first of them its length. It is stored only
            // when it lies wholly inside the entry.
            if (body.size() >= 4 && 4u + body[0] <= body.size())
                out.extensions.emplace_back(reinterpret_cast<const char*>(&body[4]), body[0]);
        } else if (entry.Is("NM")) {
            // Only plain pieces: "current" and "parent" names say nothing here.
            if (body.empty() || (body[0] & ~0x01) != 0 || out.nameCut) return true;
            const size_t piece = body.size() - 1;
            // The piece that would pass the limit is left out whole, and nameCut makes later
            // pieces be skipped too, so the name stays an unbroken beginning of the real one.
            if (out.name.size() + piece > kRockRidgeNameLimit) {
                out.nameCut = true;
                return true;
            }
            out.name.append(reinterpret_cast<const char*>(&body[1]), piece);
            out.nameFound = true;
        } else if (entry.Is("PX")) {
            // Four fields of 8 bytes each, both byte orders side by side, make up the 32 bytes.
            // Longer entries are accepted and their extra bytes ignored.
            if (body.size() >= 32) {
                out.pxFound = true;
                out.mode = ReadBoth32(&body[0]);
                out.links = ReadBoth32(&body[8]);
                out.uid = ReadBoth32(&body[16]);
                out.gid = ReadBoth32(&body[24]);
            }
        } else if (entry.Is("TF")) {
            ReadTimestamps(entry, out);
        } else if (entry.Is("SL")) {
            ReadLinkComponents(entry, out, linkComponentOpen);
        } else if (entry.Is("RE")) {
            out.relocated = true;
        } else if (entry.Is("CL")) {
            if (body.size() >= 8) {
                out.childLinkFound = true;
                out.childLink = ReadBoth32(&body[0]);
            }
        } else if (entry.Is("ZF")) {
            if (body.size() >= 12) {
                out.zisofs.found = true;
                out.zisofs.algorithm[0] = static_cast<char>(body[0]);
                out.zisofs.algorithm[1] = static_cast<char>(body[1]);
                out.zisofs.headerWords = body[2];
                out.zisofs.log2BlockSize = body[3];
                out.zisofs.size = ReadBoth32(&body[4]);
            }
        } else if (entry.Is("PL")) {
            if (body.size() >= 8) {
                out.parentLinkFound = true;
                out.parentLink = ReadBoth32(&body[0]);
            }
        }
        return true;
    };
    out.walkResult = WalkSystemUse(systemUse, sectorSize, read, visit, &out.continuations);
    return out;
}

// Expects the system use area of the root's "." record. The announcing entry alone is not enough:
// an RR or PX entry or a known extension identifier must follow, since the sharing protocol can
// carry other extensions.
bool SystemUseHasRockRidge(std::span<const uint8_t> rootDotSystemUse, uint32_t sectorSize,
                           const SectorReadFn& read) {
    const auto area = SkipXaField(rootDotSystemUse);
    // The sharing protocol must announce itself with the first entry.
    if (area.size() < 7 || area[0] != 'S' || area[1] != 'P' || area[2] < 7 || area[4] != 0xBE || area[5] != 0xEF)
        return false;
    // Gets the original area rather than the trimmed one, because the walk skips the XA field
    // itself.
    const RockRidgeEntries entries = ReadRockRidgeEntries(rootDotSystemUse, sectorSize, read);
    if (entries.rrFound || entries.pxFound) return true;
    for (const auto& id : entries.extensions)
        if (IsRockRidgeExtension(id)) return true;
    return false;
}

}  // namespace volumefs
