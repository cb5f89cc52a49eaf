// The UIF copy: the disc handed to the UIF writer through its read callback.
// A data disc (one data track, or any disc without the CD Read feature) is
// offered as 2048-byte sectors from block 0.
#include <cstring>
#include <vector>

#include "containers/corvin_file.h"
#include "containers/uif_writer.h"
#include "optical/cdc_track_queries.h"
#include "optical/copy_support.h"
#include "optical/disc_copy.h"

using namespace copyjob;

namespace {

constexpr uint16_t kFeatureCdRead = 0x1E;
constexpr int kTocGrowStep = 186;

struct DataDiscSource {
    TCDReadThread* thread;
    BlockReader* reader;
    uint32_t sectors;
    uint32_t perRead;
    bool failed = false;
    int64_t failedBlock = 0;
    std::vector<uint8_t> bounce = std::vector<uint8_t>(kCdcUserBlockSize);
};

// Whole sectors straight into the caller's buffer in runs, partial ones
// through the bounce buffer. An unreadable sector ends the copy.
bool ReadUserData(DataDiscSource& s, uint8_t* out, uint64_t offset, uint32_t length, uint32_t& delivered) {
    const uint64_t end = uint64_t{s.sectors} * kCdcUserBlockSize;
    delivered = 0;
    if (offset >= end) return true;
    length = static_cast<uint32_t>(std::min<uint64_t>(length, end - offset));
    while (delivered < length) {
        const uint64_t at = offset + delivered;
        const auto block = static_cast<uint32_t>(at / kCdcUserBlockSize);
        const auto within = static_cast<uint32_t>(at % kCdcUserBlockSize);
        const uint32_t left = length - delivered;
        if (within != 0 || left < kCdcUserBlockSize) {
            if (!s.reader->Read(block, 1, s.bounce.data(), s.failedBlock)) return false;
            const uint32_t n = std::min(left, kCdcUserBlockSize - within);
            std::memcpy(out + delivered, s.bounce.data() + within, n);
            delivered += n;
            continue;
        }
        const uint32_t run = std::min(left / kCdcUserBlockSize, s.perRead);
        if (!s.reader->Read(block, run, out + delivered, s.failedBlock)) return false;
        delivered += run * kCdcUserBlockSize;
    }
    return true;
}

uint8_t UifDataDiscSource(uintptr_t user, uint32_t request, void* data, uint32_t size) {
    auto& s = *reinterpret_cast<DataDiscSource*>(user);
    switch (request) {
    case kUifRequestSize:
        if (size < sizeof(uint64_t)) return 0;
        *static_cast<uint64_t*>(data) = uint64_t{s.sectors} * kCdcUserBlockSize;
        return 1;
    case kUifRequestRead: {
        if (size < sizeof(UIFReadPiece)) return 0;
        auto* piece = static_cast<UIFReadPiece*>(data);
        uint32_t delivered = 0;
        const bool ok = ReadUserData(s, static_cast<uint8_t*>(piece->buffer), piece->offset, piece->length, delivered);
        piece->length = delivered;
        if (!ok) s.failed = true;
        return ok ? 1 : 0;
    }
    case kUifRequestDescriptor: return 0;  // no track table: a plain data image
    default: return 1;
    }
}

uint8_t UifCopyProgress(void* user, uint64_t total, uint64_t done) {
    auto* thread = static_cast<TCDReadThread*>(user);
    const uint64_t maximum = total / kCdcUserBlockSize;
    if (maximum != 0)
        thread->SetProgress(static_cast<uint32_t>(std::min<uint64_t>(maximum, UINT32_MAX)), 0,
                            static_cast<uint32_t>(std::min<uint64_t>(done / kCdcUserBlockSize, UINT32_MAX)));
    return thread->Cancelled() ? 0 : 1;
}

void Wipe(UIFSaveOptions& options) {
    volatile char* p = options.password;
    for (size_t i = 0; i < sizeof(options.password); ++i) p[i] = 0;
}

}  // namespace

void TCDReadThread::CopyToUif() {
    _CDC_HANDLE1* drive = settings_.drive;
    bool ready = false;
    if (!CdcTestUnitReady(drive, ready) || !ready) {
        result_ = kCopyNotReady;
        return;
    }
    uint8_t firstTrack = 1, lastTrack = 0;
    _Array<_CDC_TOC_DESC> toc(kTocGrowStep);
    const bool cd = ScsiHasFeature(drive, kFeatureCdRead);
    if (!CdcReadToc(drive, firstTrack, lastTrack, toc) || toc.Count() == 0) {
        result_ = kCopyNoTrackInfo;
        return;
    }
    const bool dataDisc = !cd || (toc.Count() == 1 && (toc[0].control & kControlData) != 0);
    if (settings_.passwordOn && settings_.password.size() > kUifMaxPassword) {
        result_ = kCopyPasswordTooLong;
        return;
    }
    if (!dataDisc) {
        // A CD with several tracks or audio is stored as its NRG stream, which
        // needs the disc's raw layout; that reader is not in this build.
        result_ = kCopyNoTrackInfo;
        return;
    }

    uint32_t lastBlock = 0, blockLength = 0;
    const bool haveCapacity = CdcReadCapacity(drive, lastBlock, blockLength) && lastBlock != UINT32_MAX;
    const uint32_t discEnd = haveCapacity ? lastBlock + 1 : UINT32_MAX;
    uint32_t sectors = 0;
    if (!ReadVolumeEnd(drive, kVolumeDescriptorBlock, discEnd, sectors)) {
        result_ = kCopyNoTrackInfo;
        return;
    }

    StagedFile staged(settings_.outputPath);
    CorvinFile output;
    if (!staged.Prepare() || !output.Create(staged.TempPath().c_str())) {
        result_ = kCopyCreateFailed;
        return;
    }
    FullToc fullToc;
    const _bufferPtr<char> full = CdcReadFullToc(drive, 1);
    DecodeFullToc(reinterpret_cast<const uint8_t*>(full.Data()), static_cast<uint32_t>(full.Capacity()), fullToc);
    const DiscMap map(toc, fullToc, discEnd == UINT32_MAX ? sectors : discEnd);
    BlockReader reader(drive, false, map);
    DataDiscSource source{this, &reader, sectors, BlocksPerRead(settings_.maxTransfer, kCdcUserBlockSize)};

    UIFSaveOptions options;
    InitUIFSaveOptions(options);
    if (settings_.passwordOn) {
        options.flags |= 1;
        std::memcpy(options.password, settings_.password.data(), settings_.password.size());
        options.password[settings_.password.size()] = 0;
    }
    options.progress = UifCopyProgress;
    options.progressUser = this;
    options.readCallback = UifDataDiscSource;
    options.readUser = reinterpret_cast<uintptr_t>(&source);
    const int written = WriteUIFImage(nullptr, &output, options);
    Wipe(options);
    uifResult_ = written == 1 ? 0 : (options.result != 0 ? options.result : 1);
    output.Close();
    if (uifResult_ == 0 && output.closeError != 0) result_ = kCopyCreateFailed;
    if (source.failed) {
        result_ = kCopyReadFailed;
        failedBlock_ = source.failedBlock;
    }
    if (uifResult_ != 0 || cancel_ || result_ != kCopyOk) return;
    if (staged.Commit() != 0) result_ = kCopyCreateFailed;
}
