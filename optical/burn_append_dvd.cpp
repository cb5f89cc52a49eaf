// The changed compilation added to the DVD it was opened from. On DVD+R and
// DVD-R it becomes a new session after the last one, carrying its own volume
// descriptors. On DVD-RW and DVD+RW the data go after what is recorded and
// the volume descriptors at the start are rewritten to take them in, with
// the blocks the layout fixed inside earlier data; every block rewritten that
// way is read (and the disc checked) before the first write, and the 16
// blocks before the descriptors are never touched.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "common/array.h"
#include "byteio/sector_geometry.h"
#include "common/byte_order.h"
#include "containers/track_layout.h"
#include "optical/burn_append_support.h"
#include "optical/burn_compilation.h"
#include "optical/burn_job.h"
#include "optical/cd_mem_mgr.h"
#include "optical/cdc_burn_commands.h"
#include "optical/cdc_commands.h"
#include "optical/cdc_track_queries.h"
#include "optical/raw_cd_image_file.h"

namespace {

constexpr uint8_t kDvdSessionAtOnce = 0x02;
constexpr uint8_t kDvdIncremental = 0x60;        // BUFE, link size valid, incremental
constexpr uint8_t kDvdIncrementalBufe = 0x40;    // BUFE, incremental
constexpr uint8_t kDvdTrackMode = 0xC5;
constexpr uint8_t kDvdLinkSize = 16;
constexpr uint8_t kFormatGrowSession = 0x13;     // DVD-RW: quick grow of the last session
constexpr uint32_t kGrowParameter = 16;          // ECC block size
constexpr uint8_t kFormattedMedia = 2;
constexpr uint8_t kInvisibleTrack = 0xFF;
constexpr uint32_t kDescriptorStart = 16;
// Rewrites in place go in whole ECC blocks; a layout fixes only a few.
constexpr uint32_t kUnitBlocks = 16;
constexpr size_t kMaxRewrittenUnits = 64;
constexpr size_t kVolumeSpaceSize = 80;  // both-endian field of a primary descriptor

// The volume space size of the primary descriptor the disc was opened with.
int64_t OpenedVolumeBlocks(CorvinFile* opened) {
    auto* disc = dynamic_cast<CorvinRawCDImageFile*>(opened);
    if (disc == nullptr || disc->volumeArea.empty()) return 0;
    const auto& primary = disc->volumeArea.front();
    if (primary[0] != 1 || std::memcmp(primary.data() + 1, "CD001", 5) != 0) return 0;
    return ReadLe32(primary.data() + kVolumeSpaceSize);
}

const char* RoutineOf(int kind) {
    static const char* const kNames[] = {"dvd+r-append", "dvd-r-append", "dvd-rw-append", "dvd+rw-append"};
    return kNames[kind];
}

}  // namespace

// The tracks the drive reports up to the empty one after them are those of
// the opened disc, at the same places.
int BurnJob::CheckDvdTracks(DvdAppend kind, const _CDC_DISC_INFO& info) {
    const auto* entries = burnappend::OpenedDiscEntries(settings_.compilation->OpenedImage());
    if (entries == nullptr) return kBurnNoImage;
    const auto tracks = burnappend::TracksOf(*entries);
    size_t matched = 0;
    for (uint32_t number = 1; number <= info.lastTrackLastSession; ++number) {
        _CDC_TRACK_INFO track{};
        if (!ScsiReadTrackInformation(settings_.drive, number, kCdcTrackAddressNumber, track))
            return FailWith(kBurnWrongDisc, "READ TRACK INFORMATION");
        if (kind == DvdAppend::PlusR && track.nextWritableValid && track.trackStart == track.nextWritable) break;
        if (kind == DvdAppend::MinusR && track.lastRecorded == 0) break;
        if (matched >= tracks.size() || tracks[matched]->point != number ||
            TocEntryFrames(*tracks[matched]) != uint64_t{track.trackStart} + kLbaZeroFrames)
            return kBurnWrongDisc;
        ++matched;
    }
    return matched == tracks.size() ? kBurnOk : kBurnWrongDisc;
}

int BurnJob::AppendDvd(DvdAppend kind, const _CDC_DISC_INFO& info) {
    routine_ = RoutineOf(static_cast<int>(kind));
    _CDC_HANDLE1* drive = settings_.drive;
    const bool writeOnce = kind == DvdAppend::PlusR || kind == DvdAppend::MinusR;
    if (writeOnce && info.discStatus != 1) return kBurnDiscClosed;
    if (burnappend::OpenedDiscEntries(settings_.compilation->OpenedImage()) == nullptr) return kBurnNoImage;
    if (kind != DvdAppend::PlusRw)
        if (int rc = CheckDvdTracks(kind, info)) return rc;

    // Where the new data start (S), the blocks free from there, and for the
    // rewritables where the descriptor area begins (B).
    int64_t start = -1;
    uint64_t room = 0;
    int64_t base = 0;
    _CDC_TRACK_INFO track{};
    auto readTrack = [&](uint32_t number) {
        track = _CDC_TRACK_INFO{};
        return ScsiReadTrackInformation(drive, number, kCdcTrackAddressNumber, track);
    };
    if (!writeOnce) {
        if (!readTrack(info.firstTrackLastSession)) return FailWith(kBurnNoNextSession, "READ TRACK INFORMATION");
        if (kind == DvdAppend::MinusRw) base = track.trackStart;
    }
    if (int rc = CheckDescriptors()) return rc;
    if (kind == DvdAppend::MinusRw) {
        if (int rc = SendPage(kDvdIncremental, kDvdTrackMode, kDvdLinkSize)) return rc;
        _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR> formats(8);
        if (!CdcReadFormatCapacities(drive, formats)) return Fail("READ FORMAT CAPACITIES");
        events_.Formatting();
        const _CDC_FORMAT_CAPACITY_DESCRIPTOR grow{0, kFormatGrowSession, 0, kGrowParameter};
        if (!CdcFormatUnit(drive, &grow, 1)) return Fail("FORMAT UNIT");
        if (!CdcSynchronizeCache(drive)) return Fail("SYNCHRONIZE CACHE");
        if (!readTrack(info.firstTrackLastSession)) return FailWith(kBurnNoNextSession, "READ TRACK INFORMATION");
        if (!track.nextWritableValid) return kBurnNoNextSession;
        start = track.nextWritable;
        room = track.freeBlocks;
    } else if (kind == DvdAppend::PlusRw) {
        if (int rc = SendPage(kDvdIncremental, kDvdTrackMode, kDvdLinkSize)) return rc;
        if (!track.nextWritableValid) return kBurnNoNextSession;
        start = track.nextWritable;
        // The room is what the disc is formatted to, counted from block 0.
        _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR> formats(8);
        if (!CdcReadFormatCapacities(drive, formats) || formats.Count() == 0) return Fail("READ FORMAT CAPACITIES");
        if (formats[0].descriptorType != kFormattedMedia) return kBurnNoNextSession;
        room = formats[0].blocks;
    } else if (kind == DvdAppend::PlusR) {
        if (readTrack(kInvisibleTrack)) {
            if (!track.nextWritableValid) return kBurnNoNextSession;
            start = track.nextWritable;
            room = track.freeBlocks;
        }
        if (start < 0 || room == 0) {
            if (!readTrack(info.lastTrackLastSession)) return FailWith(kBurnNoNextSession, "READ TRACK INFORMATION");
            if (!track.nextWritableValid) return kBurnNoNextSession;
            start = track.nextWritable;
            room = track.freeBlocks;
        }
    } else {
        if (!readTrack(info.lastTrackLastSession)) return FailWith(kBurnNoNextSession, "READ TRACK INFORMATION");
        // The last track must be the empty one the new session goes into.
        if ((track.lastRecordedValid && track.lastRecorded != 0) || !track.nextWritableValid) return kBurnNoNextSession;
        start = track.nextWritable;
        room = track.freeBlocks;
    }
    if (start < 0 || room == 0 || start >= CorvinCDMemMgr::kDefaultEndBlock) return kBurnNoNextSession;
    // On a rewritable the new data must not start inside the volume they are
    // added to: its files would be overwritten while still in use.
    if (!writeOnce && start < OpenedVolumeBlocks(settings_.compilation->OpenedImage())) return kBurnNoNextSession;
    const auto first = static_cast<uint32_t>(start);

    CorvinCDMemMgr buffer(kUserDataSize, settings_.workFolder.c_str(), first, CorvinCDMemMgr::kDefaultEndBlock);
    buffer.growFlag = !writeOnce;
    uint64_t end = 0;
    if (int rc = LayOutSession(buffer, first, end)) return rc;
    const uint64_t blocks = end - first;
    const uint64_t total = (blocks + settings_.dvdPadding) / kDvdEccBlocks * kDvdEccBlocks;
    const bool fits = kind == DvdAppend::PlusRw ? end + kDvdPlusRwSpare < room && first + total <= room
                                                : blocks + kCdPregapFrames < room && total <= room;
    if (!fits) return kBurnNoSpace;

    // The blocks rewritten in place, each in its whole ECC block: the old
    // contents read first, the new descriptors and fixed blocks laid over.
    std::map<uint32_t, std::vector<uint8_t>> units;
    const uint32_t perCommand = DvdBlocksPerCommand(kind == DvdAppend::MinusRw);
    auto unitBlock = [&](uint32_t block, uint8_t*& at) -> int {
        const uint32_t unit = block / kUnitBlocks * kUnitBlocks;
        auto found = units.find(unit);
        if (found == units.end()) {
            if (units.size() >= kMaxRewrittenUnits) return kBurnFailed;
            std::vector<uint8_t> old(size_t{kUnitBlocks} * kUserDataSize);
            for (uint32_t done = 0; done < kUnitBlocks;) {
                const uint32_t n = std::min(perCommand, kUnitBlocks - done);
                if (!CdcRead10(drive, unit + done, n, old.data() + size_t{done} * kUserDataSize, n * kUserDataSize))
                    return Fail("READ(10)", unit + done);
                done += n;
            }
            found = units.emplace(unit, std::move(old)).first;
        }
        at = found->second.data() + size_t{block - unit} * kUserDataSize;
        return int{kBurnOk};
    };
    auto layOver = [&](uint64_t block, uint64_t count, const uint8_t* data) -> int {
        // A rewrite in place never reaches the new data.
        if (count > uint64_t{kMaxRewrittenUnits} * kUnitBlocks || block + count > first) return int{kBurnFailed};
        for (uint64_t i = 0; i < count; ++i) {
            uint8_t* at = nullptr;
            if (int rc = unitBlock(static_cast<uint32_t>(block + i), at)) return rc;
            std::memcpy(at, data + i * kUserDataSize, kUserDataSize);
        }
        return int{kBurnOk};
    };
    if (!writeOnce) {
        const uint32_t count = buffer.descriptorBlocks;
        if (count == 0 || count > kMaxRewrittenUnits * kUnitBlocks) return kBurnNoImage;
        std::vector<uint8_t> fresh(size_t{count} * kUserDataSize);
        const uint64_t from = (uint64_t{first} + kDescriptorStart) * kUserDataSize;
        if (buffer.Seek(static_cast<uint32_t>(from), static_cast<int32_t>(from >> 32), 0) != 0 ||
            buffer.Read(fresh.data(), static_cast<uint32_t>(fresh.size())) != fresh.size())
            return kBurnShortRead;
        if (int rc = layOver(static_cast<uint64_t>(base) + kDescriptorStart, count, fresh.data())) return rc;
        for (const _CD_FIXED_BLOCK& fixed : buffer.fixedBlocks) {
            if (fixed.data == nullptr || fixed.blockCount == 0) continue;
            if (int rc = layOver(fixed.firstBlock, fixed.blockCount, fixed.data)) return rc;
        }
    }

    // Later sessions of a write-once disc are not seen by every reader.
    if (writeOnce && !events_.WriteOnceWarning()) {
        cancel_ = true;
        eject_ = false;
        return kBurnFailed;
    }
    switch (kind) {
        case DvdAppend::PlusR:
            if (int rc = SendPage(kDvdSessionAtOnce, cdcwp::kNextSessionAllowed, kDvdLinkSize)) return rc;
            break;
        case DvdAppend::MinusR:
            if (int rc = SendPage(kDvdIncrementalBufe, kDvdTrackMode, kDvdLinkSize)) return rc;
            if (!CdcReserveTrack(drive, static_cast<uint32_t>(total))) return Fail("RESERVE TRACK");
            break;
        case DvdAppend::MinusRw:
            if (int rc = SendPage(kDvdIncremental, kDvdTrackMode, kDvdLinkSize)) return rc;
            break;
        case DvdAppend::PlusRw:
            if (int rc = SendPage(kDvdSessionAtOnce, cdcwp::kNextSessionAllowed, 0)) return rc;
            break;
    }
    if (int rc = StreamingAndWrite(buffer, uint64_t{first} * kUserDataSize, first, static_cast<uint32_t>(blocks),
                                   static_cast<uint32_t>(total), kind != DvdAppend::PlusRw))
        return rc;

    if (!writeOnce) {
        for (const auto& [unit, data] : units) {
            // Once the data are on the disc the rewrite is finished, cancel or not.
            for (uint32_t done = 0; done < kUnitBlocks;) {
                const uint32_t n = std::min(perCommand, kUnitBlocks - done);
                if (!CdcWrite10(drive, static_cast<int32_t>(unit + done), n, data.data() + size_t{done} * kUserDataSize,
                                n * kUserDataSize))
                    return FailWrite(unit + done, n);
                done += n;
            }
        }
        if (!CdcSynchronizeCache(drive)) return Fail("SYNCHRONIZE CACHE");
        events_.Closing();
        if (kind == DvdAppend::MinusRw && !CdcCloseTrackSession(drive, false, false, true, 0))
            return Fail("CLOSE TRACK/SESSION");
        return kBurnOk;
    }
    events_.Closing();
    const uint8_t written = kind == DvdAppend::PlusR ? kInvisibleTrack : info.lastTrackLastSession;
    if (!CdcCloseTrackSession(drive, false, true, false, written)) return Fail("CLOSE TRACK/SESSION");
    if (!CdcCloseTrackSession(drive, false, false, true, kind == DvdAppend::PlusR ? kInvisibleTrack : 0))
        return Fail("CLOSE TRACK/SESSION");
    return kBurnOk;
}
