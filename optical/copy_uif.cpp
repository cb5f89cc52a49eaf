// The UIF copy: the disc handed to the UIF writer through its read callback.
// A data disc (one data track, or any disc without the CD Read feature) is
// offered as 2048-byte sectors from block 0.
#include <cstring>
#include <vector>

#include "containers/corvin_file.h"
#include "containers/uif_writer.h"
#include "common/byte_order.h"
#include "containers/nrg_writer.h"
#include "optical/cdc_track_queries.h"
#include "optical/copy_layout.h"
#include "optical/copy_support.h"
#include "optical/disc_copy.h"

using namespace copyjob;

namespace {

// The state the writer's callback gets back through its user value. The thread and the reader are
// borrowed; the object itself is a local of CopyToUif and has to outlive the whole WriteUif call.
struct DataDiscSource {
    TCDReadThread* thread;
    BlockReader* reader;
    uint32_t sectors;
    uint32_t perRead;
    bool failed = false;
    int64_t failedBlock = 0;
    std::vector<uint8_t> bounce = std::vector<uint8_t>(kUserDataSize);
};

// Widened before the multiplication: 2097152 sectors of 2048 bytes are already 2^32 bytes, which
// 32 bits cannot hold.
uint64_t StreamBytes(const DataDiscSource& s) { return uint64_t{s.sectors} * kUserDataSize; }

// Whole sectors straight into the caller's buffer in runs, partial ones
// through the bounce buffer. An unreadable sector ends the copy.
bool ReadStream(DataDiscSource& s, uint8_t* out, uint64_t offset, uint32_t length, uint32_t& delivered) {
    const uint64_t end = StreamBytes(s);
    delivered = 0;
    // A read at or past the end succeeds with nothing delivered, and one that crosses the end is
    // shortened by the next line.
    if (offset >= end) return true;
    length = static_cast<uint32_t>(std::min<uint64_t>(length, end - offset));
    while (delivered < length) {
        const uint64_t at = offset + delivered;
        const auto block = static_cast<uint32_t>(at / kUserDataSize);
        const auto within = static_cast<uint32_t>(at % kUserDataSize);
        const uint32_t left = length - delivered;
        // A request at offset 1000 for 5000 bytes takes three passes: 1048 bytes from the rest of
        // block 0, block 1 whole (2048), then the first 1904 bytes of block 2. Only the middle
        // pass reads directly into the caller's buffer.
        if (within != 0 || left < kUserDataSize) {
            if (!s.reader->Read(block, 1, s.bounce.data(), s.failedBlock)) return false;
            const uint32_t n = std::min(left, kUserDataSize - within);
            std::memcpy(out + delivered, s.bounce.data() + within, n);
            delivered += n;
            continue;
        }
        // At least one whole sector is left here, so run is 1 or more as long as perRead is; a
        // perRead of 0 would never advance the loop.
        const uint32_t run = std::min(left / kUserDataSize, s.perRead);
        if (!s.reader->Read(block, run, out + delivered, s.failedBlock)) return false;
        delivered += run * kUserDataSize;
    }
    return true;
}

// No track table: a plain data image.
uint8_t CopyDescriptor(const DataDiscSource&, void*, uint32_t) { return 0; }

// A CD offered as the byte stream of its NRG image: frame f (at f x 2352) is
// block f - 150 inside a track or its pregap and zeros elsewhere, then the NRG
// chunks; with the disc's track table beside it.
struct CdDiscSource {
    BlockReader* reader = nullptr;
    uint32_t perRead = 0;
    // A whole number of 2352-byte frames, and the stream offset at which chunks begins.
    uint64_t frameBytes = 0;
    std::vector<uint8_t> chunks;
    std::vector<uint8_t> table;
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // frames [first, end) that hold sectors
    bool failed = false;
    int64_t failedBlock = 0;
    // Holds whole frames, since a request may begin or end in the middle of one.
    std::vector<uint8_t> scratch;
};

constexpr uint32_t kTableHeaderBytes = 64;
constexpr uint32_t kTableCount = 8;
constexpr uint32_t kTableFirst = 12;

// The track table the UIF reader takes: a 64-byte header, then the first 68
// bytes of each entry, a track's file offset being its place in the stream.
std::vector<uint8_t> StreamTrackTable(const std::vector<_CORVIN_TRACK_STRUCTURE>& entries) {
    // Three entries of 68 bytes give 64 + 3 x 68 = 268 bytes. Header bytes not set below stay
    // zero.
    std::vector<uint8_t> table(kTableHeaderBytes + entries.size() * kMountTrackRecordSize, 0);
    PutLe32(table.data(), static_cast<uint32_t>(table.size()));
    PutLe32(table.data() + kTableCount, static_cast<uint32_t>(entries.size()));
    PutLe32(table.data() + kTableFirst, kTableHeaderBytes);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Changed on a copy, so the layout's own entries keep their offsets; entries that are not
        // tracks pass through as they are.
        _CORVIN_TRACK_STRUCTURE e = entries[i];
        if (e.IsTrack()) e.fileOffset = uint64_t{TocEntryFrames(e)} * kRawSectorSize;
        PutTrackRecord(table.data() + kTableHeaderBytes + i * kMountTrackRecordSize, e, kMountTrackRecordSize);
    }
    return table;
}

// Frames from f on that are alike (all sectors, or all zeros), at most limit.
uint64_t RunAt(const CdDiscSource& s, uint64_t f, uint64_t limit, bool& sectors) {
    // f must lie below the frame total, or end - f wraps. The spans need no order: outside them
    // all, the nearest start after f ends the run. With spans [0, 1000) and [1150, 2000) and a
    // limit of 27, frame 1000 gives 27 zero frames and frame 1140 gives 10.
    uint64_t end = s.frameBytes / kRawSectorSize;
    sectors = false;
    for (const auto& [first, last] : s.spans) {
        if (f >= first && f < last) {
            sectors = true;
            end = last;
            break;
        }
        if (first > f) end = std::min(end, first);
    }
    return std::min(end - f, limit);
}

uint64_t StreamBytes(const CdDiscSource& s) { return s.frameBytes + s.chunks.size(); }

bool ReadStream(CdDiscSource& s, uint8_t* out, uint64_t offset, uint32_t length, uint32_t& delivered) {
    delivered = 0;
    const uint64_t total = StreamBytes(s);
    if (offset >= total) return true;
    // This cut also bounds the copy out of chunks below: what is left can never exceed the chunk
    // bytes that remain.
    length = static_cast<uint32_t>(std::min<uint64_t>(length, total - offset));
    while (delivered < length) {
        const uint64_t at = offset + delivered;
        const uint32_t left = length - delivered;
        if (at >= s.frameBytes) {
            std::memcpy(out + delivered, s.chunks.data() + (at - s.frameBytes), left);
            delivered += left;
            break;
        }
        const uint64_t f = at / kRawSectorSize;
        const uint32_t within = static_cast<uint32_t>(at % kRawSectorSize);
        bool sectors = false;
        const uint64_t run = RunAt(s, f, s.perRead, sectors);
        // Counted from at, not from the frame's start. At offset 352900, f is 150 and within is
        // 100, so a run of 27 frames offers 27 x 2352 - 100 = 63404 bytes.
        const uint64_t runBytes = run * kRawSectorSize - within;
        // The last bound stops a run at frameBytes, so the chunks are served by the branch above
        // on the next pass.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>({runBytes, left, s.frameBytes - at}));
        if (!sectors) {
            std::memset(out + delivered, 0, n);
        } else {
            s.scratch.resize(run * kRawSectorSize);
            // Signed, because frames 0 to 149 lie before block 0: frame 0 is block -150.
            const int64_t block = static_cast<int64_t>(f) - kFramesBeforeBlockZero;
            if (!s.reader->Read(block, static_cast<uint32_t>(run), s.scratch.data(), s.failedBlock)) return false;
            std::memcpy(out + delivered, s.scratch.data() + within, n);
        }
        delivered += n;
    }
    return true;
}

uint8_t CopyDescriptor(const CdDiscSource& s, void* data, uint32_t size) {
    // The table is handed over whole or not at all; a buffer too small is left untouched.
    if (size < s.table.size()) return 0;
    std::memcpy(data, s.table.data(), s.table.size());
    return 1;
}

// The UIF writer's read callback over a disc source: its size, its bytes
// (an unreadable sector marks the source failed) and its track table.
template <typename Source>
uint8_t UifDiscSource(uintptr_t user, uint32_t request, void* data, uint32_t size) {
    // Nothing checks this cast: user must point to the same Source type the callback was
    // instantiated with. That type also selects the StreamBytes, ReadStream and CopyDescriptor
    // overloads used below.
    auto& s = *reinterpret_cast<Source*>(user);
    switch (request) {
    case kUifRequestSize:
        if (size < sizeof(uint64_t)) return 0;
        *static_cast<uint64_t*>(data) = StreamBytes(s);
        return 1;
    case kUifRequestRead: {
        if (size < sizeof(UIFReadPiece)) return 0;
        auto* piece = static_cast<UIFReadPiece*>(data);
        uint32_t delivered = 0;
        const bool ok = ReadStream(s, static_cast<uint8_t*>(piece->buffer), piece->offset, piece->length, delivered);
        // The length is the amount wanted on entry and the amount delivered on return, also when
        // the read failed.
        piece->length = delivered;
        // Set but never cleared, so a later read that succeeds cannot hide the failure from
        // WriteUif.
        if (!ok) s.failed = true;
        return ok ? 1 : 0;
    }
    case kUifRequestDescriptor: return CopyDescriptor(s, data, size);
    default: return 1;
    }
}

uint8_t UifCopyProgress(void* user, uint64_t total, uint64_t done) {
    auto* thread = static_cast<TCDReadThread*>(user);
    // Counted in 2048-byte units to suit the 32-bit gauge: 734003200 bytes become 358400 steps. A
    // total under 2048 bytes gives 0 and leaves the gauge alone, but the cancel flag is still
    // answered.
    const uint64_t maximum = total / kUserDataSize;
    if (maximum != 0)
        thread->SetProgress(static_cast<uint32_t>(std::min<uint64_t>(maximum, UINT32_MAX)), 0,
                            static_cast<uint32_t>(std::min<uint64_t>(done / kUserDataSize, UINT32_MAX)));
    return thread->Cancelled() ? 0 : 1;
}

void Wipe(UIFSaveOptions& options) {
    // Through a volatile pointer, since the compiler could otherwise drop writes to a buffer that
    // is not read again.
    volatile char* p = options.password;
    for (size_t i = 0; i < sizeof(options.password); ++i) p[i] = 0;
}

}  // namespace

void TCDReadThread::CopyToUif() {
    _CDC_HANDLE1* drive = settings_.drive;
    _Array<_CDC_TOC_DESC> toc(kTocGrowStep);
    if (!ReadyWithToc(toc)) return;
    const bool cd = ScsiHasFeature(drive, kFeatureCdRead);
    const bool dataDisc = !cd || (toc.Count() == 1 && (toc[0].control & kControlData) != 0);
    // Checked before an output file exists. WriteUif copies the password without a length check of
    // its own and relies on this one.
    if (settings_.passwordOn && settings_.password.size() > kUifMaxPassword) {
        result_ = kCopyPasswordTooLong;
        return;
    }
    uint32_t lastBlock = 0, blockLength = 0;
    // A last block of UINT32_MAX counts as no capacity, because adding 1 would wrap to 0. From
    // here on a discEnd of UINT32_MAX means unknown: the data path can go on without it,
    // CopyCdToUif refuses.
    const bool haveCapacity = CdcReadCapacity(drive, lastBlock, blockLength) && lastBlock != UINT32_MAX;
    const uint32_t discEnd = haveCapacity ? lastBlock + 1 : UINT32_MAX;
    if (!dataDisc) return CopyCdToUif(toc, discEnd);
    uint32_t sectors = 0;
    if (!ReadVolumeEnd(drive, kVolumeDescriptorBlock, discEnd, sectors)) {
        result_ = kCopyNoTrackInfo;
        return;
    }

    FullToc fullToc;
    ReadFullToc(drive, fullToc);
    const DiscMap map(toc, fullToc, discEnd == UINT32_MAX ? sectors : discEnd, RecordableCdInDrive(settings_.drive));
    BlockReader reader(drive, false, map);
    DataDiscSource source{this, &reader, sectors, BlocksPerRead(settings_.maxTransfer, kUserDataSize)};
    // The two failure fields go by reference, as they only get their values while the writer runs.
    WriteUif(UifDiscSource<DataDiscSource>, reinterpret_cast<uintptr_t>(&source), source.failed, source.failedBlock);
}

void TCDReadThread::WriteUif(UIFReadCallback read, uintptr_t user, const bool& failed, const int64_t& failedBlock) {
    // The image grows in a staged file, and the target's name is taken only by Commit at the end;
    // each earlier return leaves without it.
    StagedFile staged(settings_.outputPath);
    CorvinFile output;
    if (!staged.Prepare() || !output.Create(staged.DescriptorPath().c_str())) {
        result_ = staged.RefusedLink().empty() ? kCopyCreateFailed : kCopyTargetLink;
        return;
    }
    UIFSaveOptions options;
    InitUIFSaveOptions(options);
    if (settings_.passwordOn) {
        options.flags |= 1;
        std::memcpy(options.password, settings_.password.data(), settings_.password.size());
        options.password[settings_.password.size()] = 0;
    }
    options.progress = UifCopyProgress;
    options.progressUser = this;
    options.readCallback = read;
    options.readUser = user;
    const bool written = WriteUIFImage(nullptr, &output, options);
    // Comes before the results are looked at, so no return path below skips it.
    Wipe(options);
    // A failed write never leaves 0 here: if the writer gave no code of its own, 1 stands in.
    uifResult_ = written ? 0 : (options.result != 0 ? options.result : 1);
    // Closed before the commit, since an error may show only on closing and must still stop the
    // file from taking the target's name.
    output.Close();
    if (uifResult_ == 0 && output.closeError != 0) result_ = kCopyCreateFailed;
    // Comes last so that the unreadable sector, the cause, replaces any result set above.
    if (failed) {
        result_ = kCopyReadFailed;
        failedBlock_ = failedBlock;
    }
    // The order matters: MayCommit asks the owner's gate, so it is reached only when the copy is
    // complete and without error.
    if (uifResult_ != 0 || result_ != kCopyOk || !MayCommit()) return;
    if (staged.Commit() != 0) result_ = kCopyCreateFailed;
}

void TCDReadThread::CopyCdToUif(const _Array<_CDC_TOC_DESC>& toc, uint32_t discEnd) {
    _CDC_HANDLE1* drive = settings_.drive;
    CopyLayout layout;
    if (discEnd == UINT32_MAX || !ReadCopyLayout(drive, layout) || !layout.rawSectors) {
        result_ = kCopyNoTrackInfo;
        return;
    }
    FullToc fullToc;
    ReadFullToc(drive, fullToc);
    const DiscMap map(toc, fullToc, discEnd, RecordableCdInDrive(settings_.drive));
    BlockReader reader(drive, true, map);
    CdDiscSource source;
    source.reader = &reader;
    source.perRead = BlocksPerRead(settings_.maxTransfer, kRawSectorSize);
    // The larger of the two, so that no track's frames run into the chunks. A discEnd of 300000
    // gives at least 300150 frames. It must be settled before BuildNrgChunks, which takes the
    // resulting byte count.
    const uint64_t frames =
        std::max<uint64_t>(uint64_t{discEnd} + kFramesBeforeBlockZero, NrgDataFrames(layout.tracks));
    source.frameBytes = frames * kRawSectorSize;
    source.chunks = BuildNrgChunks(layout.tracks, kRawSectorSize, source.frameBytes);
    source.table = StreamTrackTable(layout.entries);
    // A span starts at the pregap: start frame 1150, pregap 150 and length 2000 give [1000, 3150).
    // Points outside 1 to 99 are not tracks, and a pregap longer than the start frame would wrap
    // the subtraction.
    for (const NrgTrack& t : layout.tracks)
        if (t.point >= 1 && t.point <= 99 && t.startFrame >= t.pregap)
            source.spans.emplace_back(uint64_t{t.startFrame} - t.pregap, uint64_t{t.startFrame} + t.length);
    if (source.chunks.empty() || source.table.size() > kUifDescriptorCapacity) {
        result_ = kCopyNoTrackInfo;
        return;
    }
    WriteUif(UifDiscSource<CdDiscSource>, reinterpret_cast<uintptr_t>(&source), source.failed, source.failedBlock);
}
