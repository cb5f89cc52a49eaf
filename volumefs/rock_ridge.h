// System Use Sharing Protocol entries and the Rock Ridge entries carried in
// them, read from the system-use area of a directory record and from the
// continuation areas ("CE") it chains to. Every entry length is checked
// against its area, and continuation chains are bounded and cycle-checked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "byteio/engine_error.h"
#include "volumefs/zisofs.h"

namespace volumefs {

// At most this many continuation areas are followed from one record.
constexpr size_t kSuspMaxContinuations = 32;
// A Rock Ridge name is taken up to this many bytes, the longest a Linux name
// can be; the piece that would pass it and every later piece are dropped.
constexpr size_t kRockRidgeNameLimit = 255;
// A symbolic-link target is not assembled past this many bytes.
constexpr size_t kRockRidgeLinkLimit = 4096;

// Results of a system-use walk (engine codes where one applies).
constexpr int kSuspOk = kErrSuccess;
constexpr int kSuspReadFailed = kErrReadImageFile;         // a continuation sector could not be read
constexpr int kSuspBadContinuation = kErrInvalidFileEntry;  // CE past its sector, cycling, or too many

// Reads one whole sector of the image into `out` (sectorSize bytes); 0 on
// success, an engine code otherwise.
using SectorReadFn = std::function<int(uint32_t sector, std::span<uint8_t> out)>;

struct SuspEntryView {
    char signature[2] = {0, 0};
    uint8_t version = 0;
    std::span<const uint8_t> bytes;  // the whole entry, its 4-byte head included

    bool Is(const char* sig) const { return signature[0] == sig[0] && signature[1] == sig[1]; }
    std::span<const uint8_t> body() const { return bytes.subspan(4); }
};

// Where one continuation area lies.
struct SuspContinuation {
    uint32_t sector = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

// Calls `visit` for each entry of the area, then of each continuation area
// it chains to, in order, until `visit` returns false. An entry of length
// below 4 or running past its area ends that area. `continuations` (may be
// null) receives every continuation area that was read. Returns kSuspOk, or
// kSuspReadFailed / kSuspBadContinuation; the entries visited before the
// failure have been seen.
int WalkSystemUse(std::span<const uint8_t> systemUse, uint32_t sectorSize, const SectorReadFn& read,
                  const std::function<bool(const SuspEntryView&)>& visit,
                  std::vector<SuspContinuation>* continuations = nullptr);

// The Rock Ridge entries of one record, as far as the engine uses them.
struct RockRidgeEntries {
    bool spFound = false;      // "SP" present (only meaningful on a root's ".")
    bool spValid = false;      // its check bytes are BE EF
    bool rrFound = false;      // the "RR" flag entry of older writers
    uint8_t rrFlags = 0;
    std::vector<std::string> extensions;  // identifiers of "ER" entries

    bool nameFound = false;  // at least one plain NM piece was taken
    bool nameCut = false;    // pieces past kRockRidgeNameLimit were dropped
    std::string name;

    bool pxFound = false;
    uint32_t mode = 0, links = 0, uid = 0, gid = 0;

    bool tfModifyFound = false;
    std::array<uint8_t, 7> tfModify{};  // short form (7-byte) modify time

    bool slFound = false;
    std::string linkTarget;

    bool relocated = false;  // "RE": the directory's real place is a CL elsewhere
    bool childLinkFound = false;
    uint32_t childLink = 0;  // "CL": extent of the relocated directory
    bool parentLinkFound = false;
    uint32_t parentLink = 0;  // "PL"

    ZisofsParameters zisofs;  // "ZF": the file is stored compressed

    std::vector<SuspContinuation> continuations;
    int walkResult = kSuspOk;  // result of the walk that filled this record
};

// Reads the entries above from a record's system use and its continuation
// chain. A bad chain leaves what was read before it and its code in walkResult.
RockRidgeEntries ReadRockRidgeEntries(std::span<const uint8_t> systemUse, uint32_t sectorSize,
                                      const SectorReadFn& read);

// Decides from the root's "." record whether the tree carries Rock Ridge:
// an "SP" with check bytes BE EF first, then either the "RR" entry of older
// writers, an "ER" naming the Rock Ridge extension, or a "PX" entry.
bool SystemUseHasRockRidge(std::span<const uint8_t> rootDotSystemUse, uint32_t sectorSize,
                           const SectorReadFn& read);

}  // namespace volumefs
