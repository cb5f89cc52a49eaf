// Where the files of a DVD-Video disc go: players find the IFO and VOB files
// by the sector numbers the IFO headers declare, so each video manager and
// title-set file gets a fixed place from sector 284 on, at the offset its
// set's header gives, before the general image writer lays anything out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QuarnellNodeFile;

inline constexpr uint32_t kDvdSectorBytes = 2048;
inline constexpr uint32_t kDvdFirstFileSector = 284;
// A double-layer disc's sectors: no plan reaches past them.
inline constexpr uint32_t kDvdMaxSectors = 4173824;
inline constexpr uint32_t kDvdMaxTitleSets = 99;
inline constexpr uint32_t kDvdMaxVobNumber = 9;

// IFO header fields (big-endian). Sector fields count from the IFO's first
// sector; a VOB start of 0 means the set has no such VOB.
inline constexpr size_t kIfoIdBytes = 12;
inline constexpr size_t kIfoSetLastSector = 12;
inline constexpr size_t kIfoLastSector = 28;
inline constexpr size_t kIfoMenuVobStart = 0xC0;
// Title sets only: in the video manager this field points at a table.
inline constexpr size_t kIfoTitleVobStart = 0xC4;
// The part of an IFO the plan reads.
inline constexpr uint32_t kIfoHeadBytes = kIfoTitleVobStart + 4;

struct DVDLayoutEntry {
    QuarnellNodeFile* node = nullptr;  // none: a filler that only reserves sectors
    void* extent = nullptr;            // the allocator's run once claimed
    uint32_t start = 0;
    uint32_t count = 0;
};

// The VIDEO_TS folder as the plan sees it.
class DvdFolderView {
public:
    virtual ~DvdFolderView() = default;
    // The file of that name (ignoring case) and its size; none when missing.
    virtual QuarnellNodeFile* Find(const std::string& name, uint64_t& size) = 0;
    // The first 32 bytes of a file; false on a read error or a shorter file.
    virtual bool ReadHead(QuarnellNodeFile* file, uint8_t head[kIfoHeadBytes]) = 0;
};

// 0 with the entries in disc order (each set's IFO, menu VOB, title VOBs
// and BUP, fillers where its header leaves a gap, the BUP closing the set);
// 46 without VIDEO_TS.IFO; 43 for an IFO that cannot be read, has the wrong
// identifier, a last sector that disagrees with its size or a VOB start
// inside the files before it, or a plan past a double-layer disc. A file
// that no longer fits in its declared set is left to the image writer.
int PlanDvdLayout(DvdFolderView& folder, std::vector<DVDLayoutEntry>& entries);
