// What the copy jobs share: the full TOC decoded, where a disc is expected
// to hold data, block reads that retry one block at a time and tell a bad
// sector from a gap, and an output file that appears only when whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/array.h"
#include "byteio/raw_file.h"
#include "byteio/staged_file.h"
#include "optical/cdc_commands.h"
#include "optical/disc_copy.h"

namespace copyjob {

// One 11-byte descriptor of READ TOC format 2.
struct FullTocEntry {
    uint8_t session;
    uint8_t adrControl;
    uint8_t point;
    uint8_t pmin, psec, pframe;
};

struct FullToc {
    uint8_t lastSession = 0;
    std::vector<FullTocEntry> entries;
};

inline constexpr uint32_t kFullTocEntryLength = 11;
inline constexpr uint8_t kPointFirstTrack = 0xA0;
inline constexpr uint8_t kPointLastTrack = 0xA1;
inline constexpr uint8_t kPointLeadOut = 0xA2;
inline constexpr uint32_t kFramesBeforeBlockZero = 150;
// The TOC array grows by this many tracks; the CD Read feature tells a drive
// that reads raw CD sectors.
inline constexpr int kTocGrowStep = 186;
inline constexpr uint16_t kFeatureCdRead = 0x1E;
// A track written at once ends in two run-out blocks that read as errors.
inline constexpr uint32_t kRunOutBlocks = 2;
inline constexpr uint8_t kControlData = 0x04;

// False when the answer is empty or its length field is below 2; the
// descriptors are cut to whole ones inside both the length field and length.
bool DecodeFullToc(const uint8_t* answer, uint32_t length, FullToc& toc);
// The drive's full TOC decoded; false as DecodeFullToc.
bool ReadFullToc(_CDC_HANDLE1* drive, FullToc& toc);

// Block address of a P-time (minute, second, frame of the absolute time).
int64_t PTimeBlock(const FullTocEntry& entry);

// Where the disc holds data: per TOC track the blocks from its start up to
// the next track or its session's lead-out, whichever comes first.
struct TrackSpan {
    uint32_t start;
    uint32_t dataEnd;
    bool data;
};

class DiscMap {
public:
    // toc: the tracks; fullToc: READ TOC format 2 (may be empty); discEnd: the
    // first block after the disc (READ CAPACITY plus one); runOut: the disc is
    // a recordable CD, whose data tracks written at once end in run-out
    // blocks (pressed discs and DVDs have none).
    DiscMap(const _Array<_CDC_TOC_DESC>& toc, const FullToc& fullToc, uint32_t discEnd, bool runOut = false);
    // True when a block that cannot be read is lost data rather than a gap,
    // a pregap before block 0 or the run-out of a recordable CD's data track.
    bool DataExpected(int64_t block) const;

private:
    std::vector<TrackSpan> spans_;
    bool runOut_ = false;
};

// Reads runs of blocks, user data (2048) or raw (2352). A run that fails is
// read again one block at a time; a block that still fails is zeros where the
// map expects no data, otherwise the read fails at that block.
class BlockReader {
public:
    BlockReader(_CDC_HANDLE1* drive, bool raw, const DiscMap& map) : drive_(drive), raw_(raw), map_(map) {}
    uint32_t BlockSize() const { return raw_ ? kRawSectorSize : kUserDataSize; }
    // out holds count blocks.
    bool Read(int64_t block, uint32_t count, uint8_t* out, int64_t& failedBlock);

private:
    bool ReadOnce(int64_t block, uint32_t count, uint8_t* out);

    _CDC_HANDLE1* drive_;
    bool raw_;
    const DiscMap& map_;
};

// Decisions over drive answers, apart from the commands so they can be fed
// any bytes.
inline constexpr uint32_t kVolumeDescriptorBlock = 16;
inline constexpr uint32_t kMaxDescriptorCopies = 16;
inline constexpr uint8_t kPrimaryDescriptor = 1;
inline constexpr uint8_t kSupplementaryDescriptor = 2;
inline constexpr uint8_t kBootRecordDescriptor = 0;
inline constexpr uint8_t kDescriptorTerminator = 255;
inline constexpr uint32_t kVolumeSpaceSizeOffset = 80;

// A sector that starts with the type byte and "CD001".
bool IsVolumeDescriptor(const uint8_t* sector, uint8_t type);
// The multi-session answer (READ TOC format 1): the volume descriptors'
// block (the last session's first track + 16) and that track's number; 16 and
// track 1 when the answer is short or names no track of the TOC.
void SessionStart(const uint8_t* answer, uint32_t length, uint32_t tocCount, uint32_t& start, uint32_t& track);
// The end of the volume whose descriptor was read at descriptorBlock: its
// session start plus its volume space size, never past discEnd. False when
// the sector is no primary descriptor.
bool VolumeEnd(const uint8_t* sector, uint32_t descriptorBlock, uint32_t discEnd, uint32_t& end);
// Reads the descriptor at descriptorBlock from the drive and gives VolumeEnd
// against the disc's end (discEnd: UINT32_MAX when unknown); without a
// primary descriptor, the disc's end when it is known. False when the block
// cannot be read or neither end can be learned.
bool ReadVolumeEnd(_CDC_HANDLE1* drive, uint32_t descriptorBlock, uint32_t discEnd, uint32_t& end);
// A copy of a descriptor placed at block 16 of an image of imageBlocks: a
// primary or supplementary one gets the image's length as its volume space
// size (both byte orders).
void FitDescriptorToImage(uint8_t* sector, uint32_t imageBlocks);

// The boot image named by the boot record at block 17 and its catalog.
struct BootImagePlan {
    uint32_t catalogBlock = 0;
    uint32_t loadBlock = 0;
    uint32_t size = 0;  // bytes
};
// Step one: the boot record; 0, kCopyNoBootVolume or kCopyBadBootVolume.
int CheckBootRecord(const uint8_t* record, BootImagePlan& plan);
// Step two: the catalog's validation and initial entries.
int CheckBootCatalog(const uint8_t* catalog, BootImagePlan& plan);

// True when the disc in the drive is a CD-R or CD-RW (its current profile).
bool RecordableCdInDrive(_CDC_HANDLE1* drive);

// Blocks per read for a drive's largest transfer: at least one.
uint32_t BlocksPerRead(uint32_t maxTransfer, uint32_t blockSize);

// An output file written under a temporary name and renamed into place by
// Commit; dropped without Commit it leaves nothing, and an earlier file of
// the name stays.
class CopyOutput {
public:
    explicit CopyOutput(const std::string& path) : staged_(path) {}
    ~CopyOutput();
    CopyOutput(const CopyOutput&) = delete;
    CopyOutput& operator=(const CopyOutput&) = delete;

    bool Create();
    // Why Create failed: kCopyTargetLink for a link that may not be
    // followed, else kCopyCreateFailed.
    int CreateFailure() const { return staged_.RefusedLink().empty() ? kCopyCreateFailed : kCopyTargetLink; }
    bool Write(const void* data, size_t length);
    bool WriteZeros(uint64_t length);
    // Writes at an earlier offset and returns to the end.
    bool WriteAt(uint64_t offset, const void* data, size_t length);
    bool Printf(const std::string& text) { return Write(text.data(), text.size()); }
    uint64_t Position() const { return position_; }
    // For writers that write themselves; Position and WriteAt then no longer
    // hold.
    CorvinRAWFile* Raw() { return file_; }
    // Closes and renames; false when either fails.
    bool Close();
    bool Commit();

private:
    StagedFile staged_;
    CorvinRAWFile* file_ = nullptr;
    uint64_t position_ = 0;
};

}  // namespace copyjob
