// The NRG copy: the disc's frames at their absolute positions and its
// sessions in NRG chunks, written by the NRG writer from the drive.
#include <vector>

#include "containers/nrg_writer.h"
#include "optical/cdc_track_queries.h"
#include "optical/copy_layout.h"
#include "optical/copy_support.h"
#include "optical/disc_copy.h"

using namespace copyjob;

namespace {

// The tracks with their kinds, lengths and pregaps: the raw-disc reader's
// disc layout.
bool ReadLayoutForNrg(_CDC_HANDLE1* drive, std::vector<NrgTrack>& layout) {
    CopyLayout read;
    if (!ReadCopyLayout(drive, read)) return false;
    layout = std::move(read.tracks);
    return true;
}

class DriveSource : public NrgSectorSource {
public:
    DriveSource(TCDReadThread& thread, BlockReader& reader) : thread_(thread), reader_(reader) {}
    bool ReadSectors(int64_t block, uint32_t count, uint8_t* out) override {
        return reader_.Read(block, count, out, failedBlock);
    }
    bool Progress(uint64_t done, uint64_t) override {
        thread_.StepProgress(static_cast<uint32_t>(std::min<uint64_t>(done, UINT32_MAX)));
        return !thread_.Cancelled();
    }
    int64_t failedBlock = 0;

private:
    TCDReadThread& thread_;
    BlockReader& reader_;
};

}  // namespace

void TCDReadThread::CopyToNrg() {
    _CDC_HANDLE1* drive = settings_.drive;
    _Array<_CDC_TOC_DESC> toc(kTocGrowStep);
    if (!ReadyWithToc(toc)) return;
    std::vector<NrgTrack> layout;
    uint32_t lastBlock = 0, blockLength = 0;
    if (!ReadLayoutForNrg(drive, layout) || !CdcReadCapacity(drive, lastBlock, blockLength) ||
        lastBlock == UINT32_MAX) {
        result_ = kCopyNoTrackInfo;
        return;
    }
    const uint32_t sectorSize = ScsiHasFeature(drive, kFeatureCdRead) ? kRawSectorSize : kUserDataSize;
    CopyOutput out(settings_.outputPath);
    if (!out.Create()) {
        result_ = out.CreateFailure();
        return;
    }
    FullToc fullToc;
    ReadFullToc(drive, fullToc);
    const DiscMap map(toc, fullToc, lastBlock + 1, RecordableCdInDrive(drive));
    BlockReader reader(drive, sectorSize == kRawSectorSize, map);
    DriveSource source(*this, reader);
    StartProgress(0, static_cast<uint32_t>(std::min<uint64_t>(NrgDataFrames(layout), UINT32_MAX)));
    const int written =
        WriteNrgImage(out.Raw(), layout, sectorSize, BlocksPerRead(settings_.maxTransfer, sectorSize), source);
    switch (written) {
    case kNrgWriteOk: break;
    case kNrgWriteStopped: return;
    case kNrgWriteSource: failedBlock_ = source.failedBlock; [[fallthrough]];
    case kNrgWriteTrackOrder: result_ = kCopyReadFailed; return;
    case kNrgWriteOutput: result_ = kCopyCreateFailed; return;
    default: result_ = kCopyNoTrackInfo; return;
    }
    if (!MayCommit()) return;
    if (!out.Commit()) result_ = kCopyCreateFailed;
}
