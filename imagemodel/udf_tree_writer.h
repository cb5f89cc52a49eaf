// The UDF 1.50 section of a save: one physical partition over everything the
// image uses from the file set descriptor on, so that the file entries point at the very data
// the ISO 9660 records point at (or, without ISO 9660, at data placed here).
// The same section serves a new image (the writer's own allocator) and an
// image saved in place (the image's allocator): every sector comes from the
// output control's allocator and every byte goes through it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "volumefs/udf_write.h"

class CorvinOuputControl;
class QuarnellControl;
class QuarnellMemMgr;
class QuarnellNodeFile;
class QuarnellNodeObject;
struct SectorRun;

namespace udfwrite {

// Sectors a reader looks at first for an anchor.
inline constexpr uint32_t kUdfFirstAnchorSector = 256;
inline constexpr uint32_t kUdfSecondAnchorSector = 512;
// Anchors written at the end of the image: the last sector and the one 256
// before it both hold one.
inline constexpr uint32_t kUdfEndAnchorCount = 300;
// Descriptor area: integrity sequence, main sequence, reserve sequence. The
// integrity sequence comes first because some readers take the end of the
// reserve sequence (or of the last file) as the end of the volume and then
// accept nothing but zeros up to an anchor: an integrity descriptor behind
// both sequences and behind every file reads as a damaged volume there.
inline constexpr uint32_t kUdfIntegrityAreaSectors = 4;
inline constexpr uint32_t kUdfDescriptorAreaSectors = kUdfIntegrityAreaSectors + 32;
// Volume recognition sequence: BEA01, NSR02, TEA01.
inline constexpr uint32_t kUdfRecognitionSectors = 3;

// The fixed anchor sectors, each claimed exactly before the files are laid
// out; a sector that could not be claimed gets no anchor. A session appended
// behind others counts them from its own start.
struct UdfAnchorClaims {
    SectorRun* at256 = nullptr;
    SectorRun* at512 = nullptr;
};
UdfAnchorClaims ClaimUdfAnchorSectors(QuarnellMemMgr& allocator, uint32_t sessionStart = 0);

// One piece of a file's data in the image being written: first sector, bytes.
using UdfDataExtent = volumefs::UdfWriteExtent;

// What the section wrote for one node.
struct UdfWrittenNode {
    QuarnellNodeObject* node = nullptr;
    uint32_t entrySector = 0;
    SectorRun* entryRun = nullptr;
    // A directory's identifiers, or the sector given to an empty file.
    uint32_t dataSector = 0;
    uint32_t dataSectors = 0;
    SectorRun* dataRun = nullptr;
};

// A writable volume that an in-place save keeps: the partition, its access
// type and the descriptor sequences stay where they were, so the anchors
// that point at them stay sound and are not written. Everything the section
// places must come from inside the partition (the caller holds the rest).
struct UdfKeptVolume {
    bool on = false;
    uint32_t partitionStart = 0;
    uint32_t partitionLength = 0;
    uint32_t accessType = 0;
    uint32_t mainSector = 0;
    uint32_t reserveSector = 0;  // 0: none
    uint32_t integritySector = 0;
    uint32_t integritySectors = 0;
    // The volume set's and the file set's identifier fields, kept as they
    // were (empty when unreadable): tools name the volume by them.
    std::string volumeSetId;
    std::string fileSetId;
};

struct UdfSectionOptions {
    // First sector of the recognition sequence: 16 plus the ISO 9660
    // descriptors written before it.
    uint32_t recognitionSector = 16;
    // The claimed anchor sectors lie this far from 256 and 512.
    uint32_t sessionStart = 0;
    UdfAnchorClaims anchors;
    // Where a file's data already lie when this save does not place them
    // (an image saved in place). Answers an engine code and sets handled;
    // unset or not handled: the data this save's ISO tree placed, else
    // isowrite::PlaceFileData places them now.
    std::function<int(QuarnellNodeFile* file, std::vector<UdfDataExtent>& extents, bool& handled)> keptData;
    // Told of every file entry written, so that a caller keeping the volume
    // can release its sectors at a later save.
    std::function<void(const UdfWrittenNode& written)> nodeWritten;
    UdfKeptVolume kept;
    // A sector the caller holds below everything the section places: the file
    // set descriptor goes there and the partition starts with it, because
    // some readers (DVD players among them) look for the file set by walking
    // the partition from its start and give up at the first terminating
    // descriptor. 0: the file set is allocated like any block and the
    // partition starts at sector 16. Not used for a kept volume.
    uint32_t fileSetSector = 0;
};

struct UdfSectionResult {
    uint32_t descriptorArea = 0;  // S: integrity sequence, main at S + 4, reserve at S + 20
    SectorRun* descriptorRun = nullptr;
    uint32_t fileSetSector = 0;   // F
    SectorRun* fileSetRun = nullptr;
    uint32_t partitionLength = 0;  // P, in blocks from the partition's start
    uint32_t endAnchors = 0;       // E: first of the anchors at the end
    SectorRun* endAnchorRun = nullptr;
    uint64_t nextUniqueId = 0;
    uint32_t files = 0;
    uint32_t directories = 0;
};

// Writes the recognition sequence, the directory tree with every file
// entry, the file set, both descriptor sequences, the integrity sequence and
// the anchors. Runs after the ISO 9660 trees (whose file data it shares);
// 0 or the engine code of the first failure.
int WriteUdfVolume(QuarnellControl& control, CorvinOuputControl& out, const UdfSectionOptions& options,
                   UdfSectionResult* result = nullptr);

}  // namespace udfwrite
