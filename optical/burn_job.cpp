#include "optical/burn_job.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "byteio/sector_geometry.h"
#include "common/array.h"
#include "containers/corvin_file.h"
#include "containers/cue_file.h"
#include "containers/image_factory.h"
#include "containers/track_image_file.h"
#include "containers/uif_file.h"
#include "optical/burn_compilation.h"
#include "optical/cd_mem_mgr.h"
#include "optical/cdc_burn_commands.h"
#include "optical/cdc_commands.h"
#include "optical/cdc_track_queries.h"
#include "optical/file_cache.h"

namespace {

constexpr uint8_t kFinalizeMask = 0x3F;  // multi-session field 00: no next session
constexpr uint8_t kDvdIncremental = 0x60;  // BUFE, link size valid, incremental
constexpr uint8_t kDvdSessionAtOnce = 0x02;
constexpr uint8_t kDvdTrackMode = 0xC5;
constexpr uint8_t kDvdLinkSize = 16;
constexpr uint16_t kDvdStreamingWriteCap = 1760;
constexpr uint32_t kStreamingTime = 1000;
// The path buffer of a missing-part request.
constexpr size_t kBurnQueryPathBytes = 1024;
constexpr uint8_t kFormatQuick = 0x15;          // DVD-RW quick format
constexpr uint32_t kQuickFormatParameter = 16;  // ECC block size
constexpr uint8_t kFormatPlusRw = 0x26;         // DVD+RW basic format
constexpr uint8_t kUnformattedMedia = 1, kFormattedMedia = 2;

// The blocks a DVD burn writes: the image in whole ECC blocks, then as much
// of the padding as fits. Only the image has to fit; false when it does not.
bool FitDvdBurn(uint32_t sectors, uint32_t padding, uint64_t room, uint64_t& total) {
    const uint64_t ecc = BurnJob::kDvdEccBlocks;
    const uint64_t image = (uint64_t{sectors} + ecc - 1) / ecc * ecc;
    if (image > room) return false;
    const uint64_t padded = (uint64_t{sectors} + padding) / ecc * ecc;
    total = std::max(image, std::min(padded, room / ecc * ecc));
    return true;
}

bool IsCdProfile(uint16_t profile) { return profile == burnprofile::kCdR || profile == burnprofile::kCdRw; }

// The layout's progress; the other kinds of report are the layout's own.
uint32_t LayoutProgress(CorvinOuputControl*, void* user, uint32_t kind, uintptr_t done, uintptr_t total) {
    if (kind == 1 && total != 0) static_cast<BurnEvents*>(user)->Progress(done, total);
    return 0;
}

}  // namespace

BurnJob::BurnJob(const BurnSettings& settings, BurnEvents& events, std::atomic<bool>& cancel)
    : settings_(settings), events_(events), cancel_(cancel) {}

BurnJob::~BurnJob() { Wait(); }

void BurnJob::Start() { thread_ = std::thread([this] { Execute(); }); }

void BurnJob::Wait() {
    if (thread_.joinable()) thread_.join();
}

void BurnJob::Execute() {
    result_ = kBurnFailed;
    failed_ = BurnFailedCommand{};
    routine_.clear();
    if (!settings_.drive || !events_.StartOfRun()) return;
    eject_ = true;
    if (settings_.erase) EraseDisc();
    else if (settings_.append) ContinueMultisession();
    else BurnFreshDisc();
}

int BurnJob::LayOutCompilation(CorvinCDMemMgr& buffer) {
    events_.Status("Preparing ...");
    return settings_.compilation->LayOut(buffer, &LayoutProgress, &events_);
}

uint32_t BurnJob::AnswerImageQuery(CorvinFile* file, uint32_t request, void* data, void*) {
    auto* job = file ? static_cast<BurnJob*>(file->queryUser) : nullptr;
    if (!job) return 1;
    if (request == kQueryPassword) {
        auto* uif = dynamic_cast<CorvinUIFFile*>(file);
        std::string password;
        const uint32_t tries = data ? *static_cast<uint32_t*>(data) : 0;
        if (!uif || !job->events_.Password(tries, password) || password.empty()) return 1;
        uif->SetPassword(password.c_str());
        std::fill(password.begin(), password.end(), '\0');
        return 0;
    }
    if (request == kQueryMissingPart) {
        if (!data) return 1;
        // The path buffer of the request holds kQueryPathBytes.
        auto* text = static_cast<char*>(data);
        std::string path(text);
        if (!job->events_.MissingPart(path) || path.size() >= kBurnQueryPathBytes) return 1;
        std::memcpy(text, path.c_str(), path.size() + 1);
        return 0;
    }
    return 0;
}

int BurnJob::Fail(const char* name, int64_t lba) { return FailWith(kBurnFailed, name, lba); }

int BurnJob::FailWrite(int64_t lba, uint32_t count) {
    const int code = Fail("WRITE(10)", lba);
    if (failed_.sense.infoValid) {
        const int64_t block = static_cast<int32_t>(failed_.sense.info);  // pregap blocks are negative
        if (block >= lba && block < lba + int64_t{count}) failed_.lba = block;
    }
    return code;
}

int BurnJob::FailWith(int code, const char* name, int64_t lba) {
    failed_.present = true;
    failed_.name = name;
    failed_.lba = lba;
    failed_.sense = settings_.drive != nullptr ? settings_.drive->lastSense : CdcSense{};
    return code;
}

// A minimal blank; the disc is erased only when BLANK says so. A DVD+RW
// knows no BLANK: it is cleared by writing over it instead.
void BurnJob::EraseDisc() {
    routine_ = "erase";
    events_.Status("Erasing ...");
    uint16_t profile = 0;
    _Array<_CDC_DEVICE_PROFILE> profiles;
    if (CdcGetProfiles(settings_.drive, profiles, &profile) && profile == burnprofile::kDvdPlusRw) {
        result_ = ClearDvdPlusRw();
        return;
    }
    result_ = CdcBlank(settings_.drive, false) ? kBurnOk : Fail("BLANK");
}

// An unformatted DVD+RW is formatted; a formatted one gets zeros over the
// blocks where readers look for a volume (the descriptors from block 16, the
// anchor at 256), so it reads as empty and is written over by the next burn.
int BurnJob::ClearDvdPlusRw() {
    _CDC_HANDLE1* drive = settings_.drive;
    _CDC_DISC_INFO info{};
    if (!CdcReadDiscInfo(drive, info)) return Fail("READ DISC INFORMATION");
    _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR> formats(8);
    if (!CdcReadFormatCapacities(drive, formats) || formats.Count() == 0) return Fail("READ FORMAT CAPACITIES");
    if (info.bgFormatStatus == 0 || formats[0].descriptorType != kFormattedMedia) {
        for (int i = 1; i < formats.Count(); ++i) {
            if (formats[i].formatType != kFormatPlusRw) continue;
            _CDC_FORMAT_CAPACITY_DESCRIPTOR descriptor = formats[i];
            descriptor.parameter = 0;
            if (!CdcFormatUnit(drive, &descriptor, 1)) return Fail("FORMAT UNIT");
            return CdcSynchronizeCache(drive) ? kBurnOk : Fail("SYNCHRONIZE CACHE");
        }
        return kBurnFailed;
    }
    if (int rc = SendPage(kDvdSessionAtOnce, cdcwp::kNextSessionAllowed, 0)) return rc;
    const uint32_t blocks = std::min<uint32_t>(kDvdPlusRwClearBlocks, formats[0].blocks);
    const uint32_t perCommand = DvdBlocksPerCommand(false);
    const std::vector<uint8_t> zeros(size_t{perCommand} * kUserDataSize, 0);
    for (uint32_t done = 0; done < blocks;) {
        const uint32_t n = std::min(perCommand, blocks - done);
        if (!CdcWrite10(drive, static_cast<int32_t>(done), n, zeros.data(), n * kUserDataSize)) return FailWrite(done, n);
        done += n;
    }
    return CdcSynchronizeCache(drive) ? kBurnOk : Fail("SYNCHRONIZE CACHE");
}

void BurnJob::BurnFreshDisc() {
    _CDC_HANDLE1* drive = settings_.drive;
    if (settings_.mode2Tracks) {
        result_ = BurnMode2Tracks(*settings_.mode2Tracks);
        CdcStartStopUnit(drive, 1);
        return;
    }
    if (settings_.audioDisc) {
        result_ = BurnAudioDisc(*settings_.audioDisc);
        CdcStartStopUnit(drive, 1);
        return;
    }
    std::unique_ptr<CorvinFile> owned;
    std::unique_ptr<CorvinCDMemMgr> buffer;
    CorvinFile* source = nullptr;
    if (BurnCompilation* compilation = settings_.compilation) {
        // An unchanged document reads from the image it was opened from.
        source = compilation->Modified() ? nullptr : compilation->OpenedImage();
        if (source == nullptr) {
            buffer = std::make_unique<CorvinCDMemMgr>(kUserDataSize, settings_.workFolder.c_str(), 0,
                                                      CorvinCDMemMgr::kDefaultEndBlock);
            if (int rc = LayOutCompilation(*buffer)) {
                result_ = rc;
                CdcStartStopUnit(drive, 1);
                return;
            }
            source = buffer.get();
        }
    } else {
        owned.reset(CreateImageFile(settings_.imagePath.c_str(), 0));
        if (!owned) {
            result_ = kBurnNoImage;
            return;
        }
        // Track images and cue sheets are written session at once from their
        // raw frames.
        if (auto* tracks = dynamic_cast<CorvinImageFile*>(owned.get())) {
            result_ = BurnTrackImage(*tracks);
            owned->Close();
            CdcStartStopUnit(drive, 1);
            return;
        }
        if (dynamic_cast<CorvinCUEFile*>(owned.get())) {
            owned.reset();
            result_ = BurnCueImage();
            CdcStartStopUnit(drive, 1);
            return;
        }
        owned->queryCallback = &BurnJob::AnswerImageQuery;
        owned->queryUser = this;
        if (!owned->Open(settings_.imagePath.c_str(), "rb")) {
            result_ = owned->openError != 0 ? static_cast<int>(owned->openError) : kBurnOpenFailed;
            return;
        }
        source = owned.get();
    }
    uint64_t bytes = 0;
    if (source->Seek(0, 0, 2) == 0) bytes = source->Tell();
    source->Seek(0, 0, 0);
    const auto sectors = static_cast<uint32_t>(std::min<uint64_t>(bytes / kUserDataSize, UINT32_MAX));

    CdcRezeroUnit(drive);
    uint16_t profile = 0;
    _Array<_CDC_DEVICE_PROFILE> profiles;
    if (!CdcGetProfiles(drive, profiles, &profile)) {
        result_ = Fail("GET CONFIGURATION");
    } else if (IsCdProfile(profile)) {
        result_ = BurnDataCd(*source, sectors);
    } else if (profile == burnprofile::kDvdMinusR || profile == burnprofile::kDvdMinusRDl ||
               profile == burnprofile::kDvdMinusRDlJump || profile == burnprofile::kDvdPlusR ||
               profile == burnprofile::kDvdPlusRDl) {
        result_ = BurnDvd(*source, sectors, profile);
    } else if (profile == burnprofile::kDvdMinusRw || profile == burnprofile::kDvdMinusRwSeq) {
        result_ = BurnDvdMinusRw(*source, sectors);
    } else if (profile == burnprofile::kDvdPlusRw) {
        result_ = BurnDvdPlusRw(*source, sectors);
    }
    if (owned) owned->Close();
    else if (!buffer) source->Seek(0, 0, 0);
    CdcStartStopUnit(drive, 1);
}

int BurnJob::RequireWritableCd() {
    CdcRezeroUnit(settings_.drive);
    uint16_t profile = 0;
    _Array<_CDC_DEVICE_PROFILE> profiles;
    if (!CdcGetProfiles(settings_.drive, profiles, &profile)) return Fail("GET CONFIGURATION");
    return IsCdProfile(profile) ? kBurnOk : kBurnFailed;
}

int BurnJob::SendSessionAtOncePage(uint8_t nextSession) {
    uint8_t page[kCdcWriteParametersLength];
    CdcBuildWriteParameters(page, static_cast<uint8_t>(cdcwp::kSessionAtOnce | (settings_.testWrite ? cdcwp::kTestWrite : 0)),
                            nextSession, 0, false);
    return CdcModeSelect10(settings_.drive, 1, 0, page, sizeof(page)) ? kBurnOk : Fail("MODE SELECT(10)");
}

int BurnJob::StartSessionAtOnce(uint8_t nextSession) {
    if (int rc = SendSessionAtOncePage(nextSession)) return rc;
    // The speed is a wish; a drive that cannot meet it writes all the same.
    CdcSetCdSpeed(settings_.drive, 0xFFFF, settings_.writeSpeed);
    return kBurnOk;
}

int BurnJob::SendPage(uint8_t writeType, uint8_t trackMode, uint8_t linkSize) {
    uint8_t page[kCdcWriteParametersLength];
    CdcBuildWriteParameters(page, static_cast<uint8_t>(writeType | (settings_.testWrite ? cdcwp::kTestWrite : 0)),
                            settings_.finalize ? static_cast<uint8_t>(trackMode & kFinalizeMask) : trackMode,
                            settings_.mode1 ? cdcwp::kMode1 : cdcwp::kMode2Form1, !settings_.mode1);
    page[cdcwp::kLinkSize] = linkSize;
    return CdcModeSelect10(settings_.drive, 1, 0, page, sizeof(page)) ? kBurnOk : Fail("MODE SELECT(10)");
}

// A cancel stops before the next command.
int BurnJob::WriteBlocks(CorvinFile& source, uint64_t from, uint32_t first, uint32_t sectors, uint32_t total,
                         uint32_t perCommand) {
    std::vector<uint8_t> buffer(size_t{perCommand} * kUserDataSize);
    // The ring reads ahead on a thread of its own; without one (none asked,
    // or no memory for it) the image is read here.
    struct RingCloser {
        void operator()(_FILE_CACHE* ring) const { FileCacheDestroy(ring); }
    };
    std::unique_ptr<_FILE_CACHE, RingCloser> ring(
        settings_.ringBytes > 0 && sectors > 0
            ? FileCacheCreate(&source, settings_.ringBytes / kUserDataSize * kUserDataSize, from, uint64_t{sectors} * kUserDataSize, &cancel_)
            : nullptr);
    if (!ring && source.Seek(static_cast<uint32_t>(from), static_cast<int32_t>(from >> 32), 0) != 0) return kBurnShortRead;
    events_.Progress(0, total);
    for (uint32_t done = 0; done < total;) {
        if (cancel_.load()) return kBurnFailed;
        const uint32_t count = std::min(perCommand, total - done);
        const uint32_t fromImage = done < sectors ? std::min(count, sectors - done) : 0;
        const uint32_t want = fromImage * kUserDataSize;
        const uint32_t got = want == 0 ? 0 : ring ? FileCacheRead(ring.get(), buffer.data(), want) : source.Read(buffer.data(), want);
        if (got != want) return cancel_.load() ? kBurnFailed : kBurnShortRead;
        std::memset(buffer.data() + want, 0, size_t{count - fromImage} * kUserDataSize);
        const uint32_t lba = first + done;
        if (!CdcWrite10(settings_.drive, static_cast<int32_t>(lba), count, buffer.data(), count * kUserDataSize))
            return FailWrite(lba, count);
        done += count;
        events_.Progress(done, total);
    }
    return kBurnOk;
}

int BurnJob::BurnDataCd(CorvinFile& source, uint32_t sectors) {
    routine_ = "cd-data";
    _CDC_HANDLE1* drive = settings_.drive;
    _CDC_DISC_INFO info{};
    if (!CdcReadDiscInfo(drive, info)) return Fail("READ DISC INFORMATION");
    const uint32_t capacity = info.LastLeadOutFrames();
    if (uint64_t{sectors} + kCdPregapFrames >= capacity) return kBurnNoSpace;
    if (int rc = SendPage(cdcwp::kTrackAtOnce, cdcwp::kNextSessionAllowed, 0)) return rc;
    // The speed is a wish; a drive that cannot meet it writes all the same.
    CdcSetCdSpeed(drive, 0xFFFF, settings_.writeSpeed);
    const uint32_t perCommand = std::max<uint32_t>(1, std::min(settings_.maxTransfer, kMaxWriteBytes) / kUserDataSize);
    if (int rc = WriteBlocks(source, 0, 0, sectors, sectors, perCommand)) return rc;
    if (!CdcSynchronizeCache(drive)) return Fail("SYNCHRONIZE CACHE");
    events_.Closing();
    if (int rc = SendPage(cdcwp::kTrackAtOnce, cdcwp::kNextSessionAllowed, 0)) return rc;
    if (!CdcCloseTrackSession(drive, false, false, true, 0)) return Fail("CLOSE TRACK/SESSION");
    return kBurnOk;
}

int BurnJob::BurnDvd(CorvinFile& source, uint32_t sectors, uint16_t profile) {
    // Double-layer discs are written the same way, one track from block 0;
    // their room is the open track's free blocks like any other's.
    const bool minusR = profile != burnprofile::kDvdPlusR && profile != burnprofile::kDvdPlusRDl;
    routine_ = minusR ? "dvd-r" : "dvd+r";
    _CDC_HANDLE1* drive = settings_.drive;
    // The room is the disc's own: the free blocks of its open track.
    _CDC_TRACK_INFO track{};
    if (!CdcReadInvisibleTrackInfo(drive, track)) return Fail("READ TRACK INFORMATION");
    uint64_t padded = 0;
    if (!FitDvdBurn(sectors, settings_.dvdPadding, track.freeBlocks, padded)) return kBurnNoSpace;
    const auto total = static_cast<uint32_t>(padded);
    if (int rc = minusR ? SendPage(kDvdIncremental, kDvdTrackMode, kDvdLinkSize)
                        : SendPage(kDvdSessionAtOnce, cdcwp::kNextSessionAllowed, 0))
        return rc;
    if (int rc = StreamingAndWrite(source, 0, 0, sectors, total, true)) return rc;
    events_.Closing();
    if (!CdcCloseTrackSession(drive, false, true, false, 1)) return Fail("CLOSE TRACK/SESSION");
    if (!CdcCloseTrackSession(drive, false, false, true, 255)) return Fail("CLOSE TRACK/SESSION");
    return kBurnOk;
}

// Whole ECC blocks a command on DVD-R and DVD-RW, one at the least even
// where the drive takes less; as many blocks as the drive takes on DVD+RW.
uint32_t BurnJob::DvdBlocksPerCommand(bool eccBlocks) const {
    uint32_t perCommand = std::min(settings_.maxTransfer, kMaxWriteBytes) / kUserDataSize;
    if (eccBlocks) perCommand = std::max(perCommand / kDvdEccBlocks * kDvdEccBlocks, kDvdEccBlocks);
    return std::max<uint32_t>(perCommand, 1);
}

// Asks for the drive's own rates (advisory), then writes and flushes.
int BurnJob::StreamingAndWrite(CorvinFile& source, uint64_t from, uint32_t first, uint32_t sectors, uint32_t total,
                               bool eccBlocks) {
    _CDC_HANDLE1* drive = settings_.drive;
    _CDC_PERFORMANCE performance{};
    if (CdcGetPerformance(drive, performance)) {
        // Advisory: the drive picks its own rate when it refuses.
        CdcSetStreaming(drive, {0, 0, performance.endLba, performance.readSpeed, kStreamingTime,
                                std::min<uint32_t>(performance.writeSpeed, kDvdStreamingWriteCap), kStreamingTime});
    }
    if (int rc = WriteBlocks(source, from, first, sectors, total, DvdBlocksPerCommand(eccBlocks))) return rc;
    return CdcSynchronizeCache(drive) ? kBurnOk : Fail("SYNCHRONIZE CACHE");
}

// A blank DVD-RW is quick-formatted, written in whole ECC blocks and its
// session closed.
int BurnJob::BurnDvdMinusRw(CorvinFile& source, uint32_t sectors) {
    routine_ = "dvd-rw";
    _CDC_HANDLE1* drive = settings_.drive;
    _CDC_DISC_INFO info{};
    if (!CdcReadDiscInfo(drive, info)) return Fail("READ DISC INFORMATION");
    if (info.discStatus != 0 || info.lastSessionState != 0) return kBurnFailed;
    _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR> formats(8);
    if (!CdcReadFormatCapacities(drive, formats)) return Fail("READ FORMAT CAPACITIES");
    // The room: the quick format's blocks, else the disc's free blocks.
    uint64_t room = 0;
    for (int i = 1; i < formats.Count() && room == 0; ++i)
        if (formats[i].formatType == kFormatQuick) room = formats[i].blocks;
    if (room == 0) {
        _CDC_TRACK_INFO track{};
        if (!CdcReadInvisibleTrackInfo(drive, track)) return Fail("READ TRACK INFORMATION");
        room = track.freeBlocks;
    }
    uint64_t padded = 0;
    if (!FitDvdBurn(sectors, settings_.dvdPadding, room, padded)) return kBurnNoSpace;
    events_.Formatting();
    const _CDC_FORMAT_CAPACITY_DESCRIPTOR quick{0, kFormatQuick, 0, kQuickFormatParameter};
    if (!CdcFormatUnit(drive, &quick, 1)) return Fail("FORMAT UNIT");
    if (!CdcSynchronizeCache(drive)) return Fail("SYNCHRONIZE CACHE");
    if (int rc = SendPage(kDvdIncremental, kDvdTrackMode, kDvdLinkSize)) return rc;
    if (int rc = StreamingAndWrite(source, 0, 0, sectors, static_cast<uint32_t>(padded), true)) return rc;
    events_.Closing();
    return CdcCloseTrackSession(drive, false, false, true, 0) ? kBurnOk : Fail("CLOSE TRACK/SESSION");
}

// A DVD+RW is formatted when it is blank or too small, then written as it
// stands; only a disc formatted in this run has a session to close.
int BurnJob::BurnDvdPlusRw(CorvinFile& source, uint32_t sectors) {
    routine_ = "dvd+rw";
    _CDC_HANDLE1* drive = settings_.drive;
    _CDC_DISC_INFO info{};
    if (!CdcReadDiscInfo(drive, info)) return Fail("READ DISC INFORMATION");
    // Every formatted block of a DVD+RW takes data: an image fits when it is
    // no larger than the formatted room, with nothing kept after it.
    const uint64_t needed = sectors;
    _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR> formats(8);
    if (!CdcReadFormatCapacities(drive, formats) || formats.Count() == 0) return Fail("READ FORMAT CAPACITIES");
    bool format = info.bgFormatStatus == 0;
    if (!format) {
        if (formats[0].descriptorType == kUnformattedMedia) format = true;
        else if (formats[0].descriptorType == kFormattedMedia) format = formats[0].blocks < needed;
        else return kBurnFailed;
    }
    if (format) {
        int chosen = -1;
        for (int i = 1; i < formats.Count() && chosen < 0; ++i)
            if (formats[i].formatType == kFormatPlusRw) chosen = i;
        if (chosen < 0) return kBurnFailed;
        if (formats[chosen].blocks < needed) return kBurnNoSpace;
        _CDC_FORMAT_CAPACITY_DESCRIPTOR descriptor = formats[chosen];
        descriptor.parameter = info.bgFormatStatus == 0 ? 0 : 1;
        events_.Formatting();
        if (!CdcFormatUnit(drive, &descriptor, 1)) return Fail("FORMAT UNIT");
        if (!CdcSynchronizeCache(drive)) return Fail("SYNCHRONIZE CACHE");
    }
    if (int rc = SendPage(kDvdSessionAtOnce, cdcwp::kNextSessionAllowed, 0)) return rc;
    if (int rc = StreamingAndWrite(source, 0, 0, sectors, sectors, false)) return rc;
    events_.Closing();
    if (int rc = SendPage(kDvdSessionAtOnce, cdcwp::kNextSessionAllowed, 0)) return rc;
    if (format && !CdcCloseTrackSession(drive, false, false, true, 0)) return Fail("CLOSE TRACK/SESSION");
    return kBurnOk;
}
