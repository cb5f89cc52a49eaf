// System Use Sharing Protocol and Rock Ridge entries written into ISO 9660
// directory records, and the continuation areas they spill into when a record
// would grow past its byte-wide length.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "volumefs/iso_layout.h"

using SuspEntry = std::vector<uint8_t>;

// Flags of the "RR" entry: which Rock Ridge entries the record carries.
enum RockRidgeFlags : uint8_t {
    kRrPX = 0x01, kRrPN = 0x02, kRrSL = 0x04, kRrNM = 0x08,
    kRrCL = 0x10, kRrPL = 0x20, kRrRE = 0x40, kRrTF = 0x80,
};

// skipLength: bytes in front of the SUSP entries of every record (the CD-XA
// field when the records carry one).
SuspEntry BuildSuspSPEntry(uint8_t skipLength = 0);
SuspEntry BuildSuspCEEntry(uint32_t sector, uint32_t offset, uint32_t length);
// The extension reference that tells readers which protocol the entries follow.
SuspEntry BuildSuspEREntry();
SuspEntry BuildRockRidgeRREntry(uint8_t flags);
// Names longer than 250 bytes are cut to their first 250 (at a character
// boundary), so the entry's length byte never overflows.
SuspEntry BuildRockRidgeNMEntry(std::string_view name);
// The NM entries of a whole name: pieces of up to 250 bytes, cut at character
// boundaries, each but the last flagged as continued.
std::vector<SuspEntry> BuildRockRidgeNMEntries(std::string_view name);
// Longest name a Rock Ridge reader takes: a POSIX folder entry holds 255
// bytes, and Linux cuts or refuses a longer one.
inline constexpr size_t kMaxRockRidgeNameBytes = 255;

// Names of one directory's NM entries: a name that fits is kept as it is;
// a longer one (read from UDF or HFS+, whose names hold up to 255 UTF-16
// units, three bytes each in UTF-8) is cut to kMaxRockRidgeNameBytes at a
// character boundary, keeping its extension, and made unique against every
// other name there with "_N" before the extension.
class RockRidgeNameSet {
public:
    explicit RockRidgeNameSet(const std::vector<std::string_view>& names);
    // The name to write for a child named `name`.
    std::string Name(std::string_view name);

private:
    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, uint32_t> nextSuffix_;
};

// permissions: the file's permission bits (07777); none (0) gives r-x to all.
SuspEntry BuildRockRidgePXEntry(bool directory, uint32_t permissions = 0);
// A deep folder's relocation: "CL" (in the record left at its place: where
// the folder lies), "PL" (in its ".." record: where its real parent lies) and
// "RE" (in its record in the relocation folder).
SuspEntry BuildRockRidgeCLEntry(uint32_t childSector);
SuspEntry BuildRockRidgePLEntry(uint32_t parentSector);
SuspEntry BuildRockRidgeREEntry();
// date: the 6-byte directory-record date (years since 1900, month, day, hour,
// minute, second).
SuspEntry BuildRockRidgeTFEntry(const uint8_t* date);

// Reads one sector of the opened image (for the continuation areas of a kept
// record); 0 or an engine error code.
using SectorReader = std::function<int(uint32_t sector, std::vector<uint8_t>& out)>;

// What the entries of one record are made from.
struct RockRidgeSource {
    bool directory = false;
    const uint8_t* date = nullptr;          // 6 bytes
    std::string_view name;                  // long name for NM
    bool withName = false;                  // "." and ".." carry no NM
    bool rootDot = false;                   // the root's ".": SP first and the ER entry
    uint8_t skipLength = 0;                 // for SP: the CD-XA field in front of the entries
    const uint8_t* keptRecord = nullptr;    // loaded record whose entries are kept, or none
    size_t keptLength = 0;
    uint32_t permissions = 0;               // for a new PX: the host file's bits, or 0
    bool keepChecksumArray = false;         // the root's pointer to the checksum array stays (its save
                                            // rewrites the array)
    uint32_t sectorSize = kUserDataSize;
};

// The entries of one record, in order, with the RR flags filled in. Kept
// entries come first as they were (PX, TF, SL, PN ...); the entries that
// described the old layout (CE, CL, PL, RE) and those of the old volume (SP,
// ER, ST, PD) are not carried over. A read error of a kept continuation area
// is returned; the entries gathered so far are still handed back.
int CollectRockRidgeEntries(const RockRidgeSource& source, const SectorReader& reader,
                            std::vector<SuspEntry>& entries);

// Where continuation areas go: the shared fill state of one save, a sector
// allocator and the output.
class SuspContinuation {
public:
    virtual ~SuspContinuation() = default;
    // One new sector for continuation areas; 0 or an engine error code (kErrNoImageSpace).
    virtual int AllocateContinuationSector(uint32_t& sector) = 0;
    // Writes bytes at an absolute byte offset of the output; 0 or 1.
    virtual int WriteContinuation(uint64_t offset, const uint8_t* bytes, size_t length) = 0;

    uint32_t sectorSize = kUserDataSize;
    uint32_t currentSector = 0;  // 0: none taken yet
    uint32_t fillOffset = 0;
};

// Lays the entries out behind a record's fixed part (33 bytes + identifier +
// padding + CD-XA field). When they all fit the record (255 bytes, padded to
// even) they stay; otherwise the entries that fit below limit (226 when 0) stay, a CE entry
// follows, and the rest goes into continuation areas. out receives the
// record's system use. Without a continuation an overflowing record is an
// error (kErrFailed), never a truncated record.
int PlaceSystemUse(const std::vector<SuspEntry>& entries, size_t fixed, size_t limit,
                   SuspContinuation* continuation, std::vector<uint8_t>& out);
