// The ISO copy: 2048-byte user data from block 0 to the end of the chosen
// volume; for a volume of a later session its descriptors also go to block
// 16, so the image opens on that session.
#include <cstring>
#include <vector>

#include "optical/cdc_track_queries.h"
#include "optical/copy_support.h"
#include "optical/disc_copy.h"

using namespace copyjob;

namespace {

// Block 16 onwards of the image receives the later session's descriptor set,
// from its primary descriptor up to and including the terminator.
class DescriptorCopier {
public:
    DescriptorCopier(uint32_t start, uint32_t track, uint32_t end) : start_(start), track_(track), end_(end) {}

    // Called for every sector after it was written at its own place.
    bool Sector(CopyOutput& out, uint32_t block, uint8_t* sector) {
        if (start_ != kVolumeDescriptorBlock && track_ > 1 && block == start_ &&
            IsVolumeDescriptor(sector, kPrimaryDescriptor)) {
            on_ = true;
            counter_ = 0;
        }
        if (!on_) return true;
        const uint64_t at = uint64_t{kVolumeDescriptorBlock + counter_} * kUserDataSize;
        // A session that starts so early that its copy would land on itself
        // or beyond what is written keeps its descriptors where they are.
        if (at + kUserDataSize > uint64_t{block} * kUserDataSize) {
            on_ = false;
            return true;
        }
        std::vector<uint8_t> copy(sector, sector + kUserDataSize);
        FitDescriptorToImage(copy.data(), end_);
        if (!out.WriteAt(at, copy.data(), copy.size())) return false;
        if (sector[0] == kDescriptorTerminator) on_ = false;
        if (++counter_ == kMaxDescriptorCopies) on_ = false;
        return true;
    }

private:
    uint32_t start_, track_, end_;
    bool on_ = false;
    uint32_t counter_ = 0;
};

}  // namespace

void TCDReadThread::CopyToIso() {
    _CDC_HANDLE1* drive = settings_.drive;
    _Array<_CDC_TOC_DESC> toc(kTocGrowStep);
    if (!ReadyWithToc(toc)) return;
    const uint32_t tracks = static_cast<uint32_t>(toc.Count());
    uint32_t lastBlock = 0, blockLength = 0;
    const bool haveCapacity = CdcReadCapacity(drive, lastBlock, blockLength);
    if (!haveCapacity) lastBlock = 0;
    uint32_t start = kVolumeDescriptorBlock, track = 1;
    if (tracks == 1) {
        const _bufferPtr<char> answer = CdcReadSessionInfo(drive, 1);
        SessionStart(reinterpret_cast<const uint8_t*>(answer.Data()), static_cast<uint32_t>(answer.Capacity()),
                     tracks, start, track);
    } else {
        uint32_t chosen = 0;
        if (!reporter_.SyncAskSession(toc, lastBlock, chosen)) {
            cancel_ = true;
            return;
        }
        if (chosen >= tracks) {
            result_ = kCopyNoTrackInfo;
            return;
        }
        start = toc[static_cast<int>(chosen)].start + kVolumeDescriptorBlock;
        track = chosen + 1;
    }
    if ((toc[static_cast<int>(track - 1)].control & kControlData) == 0 && ScsiHasFeature(drive, kFeatureCdRead)) {
        result_ = kCopyAudioTrack;
        return;
    }

    // A volume that claims more than the disc holds is cut at the disc's end.
    const uint32_t discEnd = haveCapacity ? lastBlock + 1 : UINT32_MAX;
    uint32_t end = 0;
    if (!ReadVolumeEnd(drive, start, discEnd, end)) {
        result_ = kCopyNoTrackInfo;
        return;
    }
    if (end == 0) {  // an empty volume: nothing that could be copied
        result_ = kCopyNoTrackInfo;
        return;
    }

    CopyOutput out(settings_.outputPath);
    if (!out.Create()) {
        result_ = out.CreateFailure();
        return;
    }
    FullToc fullToc;
    ReadFullToc(drive, fullToc);
    const DiscMap map(toc, fullToc, discEnd == UINT32_MAX ? end : discEnd, RecordableCdInDrive(drive));
    BlockReader reader(drive, false, map);
    const uint32_t perRead = BlocksPerRead(settings_.maxTransfer, kUserDataSize);
    std::vector<uint8_t> buffer(size_t{perRead} * kUserDataSize);
    DescriptorCopier descriptors(start, track, end);

    StartProgress(0, end);
    uint32_t p = 0;
    uint32_t t = 1;
    uint32_t trackEnd = tracks >= 2 ? toc[1].start : end;
    while (p < end && !cancel_) {
        uint32_t n = std::min(perRead, end - p);
        if (trackEnd > p && p + n > trackEnd) n = trackEnd - p;
        const bool data = (toc[static_cast<int>(t - 1)].control & kControlData) != 0;
        if (data) {
            int64_t failed = 0;
            if (!reader.Read(p, n, buffer.data(), failed)) {
                result_ = kCopyReadFailed;
                failedBlock_ = failed;
                return;
            }
            bool written = out.Write(buffer.data(), size_t{n} * kUserDataSize);
            for (uint32_t j = 0; written && j < n; ++j)
                written = descriptors.Sector(out, p + j, buffer.data() + size_t{j} * kUserDataSize);
            if (!written) {
                result_ = kCopyCreateFailed;
                return;
            }
        } else if (!out.WriteZeros(uint64_t{n} * kUserDataSize)) {
            result_ = kCopyCreateFailed;
            return;
        }
        p += n;
        StepProgress(p);
        // Tracks out of order in the TOC are passed over, never read twice.
        while (p >= trackEnd && t < tracks) {
            ++t;
            trackEnd = t < tracks ? toc[static_cast<int>(t)].start : end;
        }
    }
    if (!MayCommit()) return;
    if (!out.Commit()) result_ = kCopyCreateFailed;
}
