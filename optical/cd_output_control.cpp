/*
 * Supplies the stream-buffer side of a layout: it caps progress, sizes same-file records from the
 * host, turns block ranges into HFS and HFS+ extents, and binds finished B-tree files to runs.
 * Both B-tree functions share one template that measures the file, claims blocks, computes the
 * extent and binds the source last. The extents rest on allocation starts and block sizes that the
 * layout writer must set first. The bitmap source stands apart, needing only the run's length and
 * its context number.
 */
#include "optical/cd_output_control.h"

#include <cstring>

#include "byteio/sector_geometry.h"
#include "imagemodel/node_object.h"
#include "imagemodel/quarnell_control.h"
#include "byteio/raw_file.h"

namespace {

constexpr int kHFSExtentError = 401;
constexpr uint32_t kHFSMaxBlocks = 65536;

// Writes only the low 16 bits, which PutBig32 relies on when it passes its whole value for the low
// half.
void PutBig16(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

void PutBig32(uint8_t* out, uint32_t value) {
    PutBig16(out, value >> 16);
    PutBig16(out + 2, value);
}

// The size of a host file, or false when it does not open.
bool HostFileSize(const char* path, uint64_t& size) {
    CorvinRAWFile* file = path ? RawFileOpen(path, "rb") : nullptr;
    if (!file) return false;
    RawFileSeek(file, 0, 0, 2);
    size = RawFileTell(file);
    RawFileClose(file);
    return true;
}

uint32_t StreamBlockSize(const CorvinCDOuputControl* control) {
    return control->streamBuffer ? control->streamBuffer->BlockSize() : kUserDataSize;
}

// Claims blocks for the temp file, lets place() turn them into an extent,
// and binds the run to the file. The run goes back when a step fails.
template <typename Place>
int StreamBTreeFile(CorvinCDOuputControl* control, const char* tempPath, uint32_t* byteSize, Place place) {
    if (!control || !control->streamBuffer || !tempPath) return 1;
    CorvinCDMemMgr* buffer = control->streamBuffer;
    uint64_t size = 0;
    // The size is handed back in 32 bits, so a larger file is refused before any blocks are
    // claimed.
    if (!HostFileSize(tempPath, size) || size > UINT32_MAX) return 1;
    _CD_RUN* run = nullptr;
    uint32_t first = 0;
    int result = buffer->AllocateBytes(&run, &first, size);
    if (result != kCDMemOk) return result;
    result = place(first, run->blockCount);
    if (result == 0) result = buffer->SetRunSource(run, kRunSourceHostFile, tempPath, 0);
    if (result != 0) {
        // The extent may already be filled in when the bind fails, so callers must ignore it on an
        // error; byteSize is still untouched.
        buffer->Release(run);
        return result;
    }
    if (byteSize) *byteSize = static_cast<uint32_t>(size);
    return 0;
}

}  // namespace

CorvinCDOuputControl::CorvinCDOuputControl(QuarnellControl* owner_, SaveProgressCallback callback_, void* user_)
    : CorvinOuputControl(owner_, callback_, user_) {}

int CorvinCDOuputControl::WriteAt(const void* buffer, uint32_t offsetLow, uint32_t offsetHigh, uint32_t bytes) {
    // Without a stream there is nowhere to put bytes: the layout only binds.
    if (!stream) return 1;
    // Widening before the shift keeps the high word; shifting a 32-bit value by 32 is undefined.
    return WriteAt64(buffer, uint64_t(offsetHigh) << 32 | offsetLow, bytes);
}

void CorvinCDOuputControl::AddProgress(uint32_t blocks) {
    uint32_t total = owner ? owner->UsedSectors() : 0;
    // The sum is 64 bits wide so it cannot wrap before the cap: 90 written plus 20 against a total
    // of 100 gives 100.
    uint64_t next = uint64_t(written) + blocks;
    written = static_cast<uint32_t>(next > total ? total : next);
    if (total != 0) Notify(kSaveProgress, written, total);
}

const _SYMBOL_BLOCK* CorvinCDOuputControl::FindSameFile(const char* path) {
    uint64_t size = 0;
    if (!HostFileSize(path, size)) return nullptr;
    return CorvinOuputControl::FindSameFile(path, size);
}

void CorvinCDOuputControl::AddSourceFile(const _SYMBOL_BLOCK& block) {
    _SYMBOL_BLOCK record = block;
    if (!record.path.empty()) {
        if (!HostFileSize(record.path.c_str(), record.size)) return;
    } else if (record.node) {
        record.size = record.node->size;
    } else {
        return;
    }
    CorvinOuputControl::AddSourceFile(record);
}

// Both divisions round down, so the range should start and end on allocation block boundaries.
// With 2048-byte stream blocks, an allocation start of 16 and 4096-byte allocation blocks, stream
// block 100 is byte 204800; less 8192 that is 196608, hence start 48, and 10 blocks give count 5.
int CorvinCDOuputControl::SectorsToHFSExtent(uint8_t extent[4], uint32_t firstBlock, uint32_t blocks) const {
    const uint64_t byte = uint64_t(firstBlock) * StreamBlockSize(this);
    const uint64_t area = uint64_t(hfsAllocationStart) * 512;
    // Refusing a byte before the area keeps the unsigned subtraction below from wrapping, and the
    // zero test guards the divisions.
    if (hfsBlockSize == 0 || byte < area) return kHFSExtentError;
    const uint64_t start = (byte - area) / hfsBlockSize;
    const uint64_t count = uint64_t(blocks) * StreamBlockSize(this) / hfsBlockSize;
    if (start >= kHFSMaxBlocks || start + count > kHFSMaxBlocks) return kHFSExtentError;
    PutBig16(extent, static_cast<uint32_t>(start));
    PutBig16(extent + 2, static_cast<uint32_t>(count));
    return 0;
}

int CorvinCDOuputControl::SectorsToHFSPlusExtent(uint8_t extent[8], uint32_t firstBlock, uint32_t blocks) const {
    const uint64_t byte = uint64_t(firstBlock) * StreamBlockSize(this);
    const uint64_t area = uint64_t(hfsPlusAllocationStart) * 512;
    if (hfsPlusBlockSize == 0 || byte < area) return 1;
    const uint64_t start = (byte - area) / hfsPlusBlockSize;
    const uint64_t count = uint64_t(blocks) * StreamBlockSize(this) / hfsPlusBlockSize;
    if (start > UINT32_MAX || count > UINT32_MAX) return 1;
    PutBig32(extent, static_cast<uint32_t>(start));
    PutBig32(extent + 4, static_cast<uint32_t>(count));
    return 0;
}

int StreamHFSBTreeFile(CorvinCDOuputControl* control, const char* tempPath, uint8_t extent[4], uint32_t* byteSize) {
    return StreamBTreeFile(control, tempPath, byteSize, [&](uint32_t first, uint32_t blocks) {
        return control->SectorsToHFSExtent(extent, first, blocks);
    });
}

int StreamHFSPlusBTreeFile(CorvinCDOuputControl* control, const char* tempPath, uint8_t extent[8],
                           uint32_t* byteSize) {
    return StreamBTreeFile(control, tempPath, byteSize, [&](uint32_t first, uint32_t blocks) {
        return control->SectorsToHFSPlusExtent(extent, first, blocks);
    });
}

int HFSBitmapSource(_CD_RUN* run, uintptr_t context, void* destination, uint64_t offset, uint32_t count) {
    static constexpr uint8_t kPartial[8] = {0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
    if (!run || count == 0 || offset + count > uint64_t(run->blockCount) * kUserDataSize) return 1;
    auto* out = static_cast<uint8_t*>(destination);
    const uint64_t full = context / 8;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = offset + i;
        // Bits fill from the high end of each byte. With context 10, byte 0 is full and byte 1
        // gets kPartial[2], 0xE0, so 8 + 3 = 11 blocks are marked. The value depends on the offset
        // alone, so windows may be asked for in any order.
        out[i] = at < full ? 0xFF : at == full ? kPartial[context % 8] : 0;
    }
    return 0;
}
