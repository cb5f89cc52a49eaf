// Exporting the El Torito boot image: the initial entry's image, as many
// sectors as its media type or sector count says.
#include <vector>

#include "optical/copy_support.h"
#include "optical/disc_copy.h"

using namespace copyjob;

namespace {
constexpr uint32_t kBootRecordBlock = 17;

// A run, then its blocks one at a time when the run fails.
bool ReadAll(_CDC_HANDLE1* drive, uint64_t block, uint32_t count, uint8_t* out) {
    if (block + count > UINT32_MAX) return false;
    const auto at = static_cast<uint32_t>(block);
    if (CdcRead10(drive, at, count, out, count * kUserDataSize)) return true;
    for (uint32_t j = 0; j < count; ++j)
        if (!CdcRead10(drive, at + j, 1, out + size_t{j} * kUserDataSize, kUserDataSize)) return false;
    return true;
}
}  // namespace

void TCDReadThread::ExportBootImage() {
    _CDC_HANDLE1* drive = settings_.drive;
    _Array<_CDC_TOC_DESC> toc(kTocGrowStep);
    if (!ReadyWithToc(toc)) return;
    if ((toc[0].control & kControlData) == 0) {
        result_ = kCopyAudioTrack;
        return;
    }
    std::vector<uint8_t> sector(kRawSectorSize);
    if (!CdcRead10(drive, kBootRecordBlock, 1, sector.data(), kRawSectorSize)) {
        result_ = kCopyReadFailed;
        failedBlock_ = kBootRecordBlock;
        return;
    }
    BootImagePlan plan;
    if ((result_ = CheckBootRecord(sector.data(), plan)) != 0) return;
    if (!CdcRead10(drive, plan.catalogBlock, 1, sector.data(), kRawSectorSize)) {
        result_ = kCopyReadFailed;
        failedBlock_ = plan.catalogBlock;
        return;
    }
    if ((result_ = CheckBootCatalog(sector.data(), plan)) != 0) return;

    CopyOutput out(settings_.outputPath);
    if (!out.Create()) {
        result_ = out.CreateFailure();
        return;
    }
    const uint32_t count = (plan.size + kUserDataSize - 1) / kUserDataSize;
    const uint32_t perRead = BlocksPerRead(settings_.maxTransfer, kUserDataSize);
    std::vector<uint8_t> buffer(size_t{perRead} * kUserDataSize);
    StartProgress(0, count);
    for (uint32_t i = 0; i < count && !cancel_;) {
        const uint32_t n = std::min(perRead, count - i);
        const uint64_t block = uint64_t{plan.loadBlock} + i;
        // Every block of the boot image is data: none may become zeros.
        if (!ReadAll(drive, block, n, buffer.data())) {
            result_ = kCopyReadFailed;
            failedBlock_ = static_cast<int64_t>(block);
            for (uint32_t j = 0; j < n && block + j <= UINT32_MAX; ++j)
                if (!ReadAll(drive, block + j, 1, buffer.data())) {
                    failedBlock_ = static_cast<int64_t>(block + j);
                    break;
                }
            return;
        }
        if (!out.Write(buffer.data(), size_t{n} * kUserDataSize)) {
            result_ = kCopyCreateFailed;
            return;
        }
        i += n;
        StepProgress(i);
    }
    if (!MayCommit()) return;
    if (!out.Commit()) result_ = kCopyCreateFailed;
}
