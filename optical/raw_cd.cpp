/*
 * Turns byte reads at any position into whole-sector drive reads. CorvinRAWCD::Read asks the
 * cache, whose fill, FillFromDrive, goes to ReadRawSectors; that uses READ CD or wraps READ(10)
 * data in Mode 1 frames. A short sector count travels back up the same path, so the caller learns
 * where delivery stopped. AttachDrive has to come first, since it sets the handle, size and
 * transfer limit that reads and writes work from. WriteBlocks leaves the stream position alone and
 * empties the cache before it writes.
 */
#include "optical/raw_cd.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/bcd.h"
#include "containers/corvin_file.h"
#include "byteio/edc_ecc.h"
#include "optical/cdc_burn_commands.h"
#include "optical/cdc_commands.h"
#include "optical/cdc_track_queries.h"
#include "optical/drive_in_use.h"

namespace {

constexpr uint16_t kProfileDvdPlusRw = 0x001A;
constexpr uint16_t kFeatureRandomWritable = 0x0020;
constexpr uint32_t kSyncLength = 12;
constexpr uint32_t kHeaderOffset = 12;
constexpr uint32_t kUserDataOffset = 16;
// The two seconds before block 0 at 75 frames a second: block 0 has the address 00:02:00.
constexpr uint32_t kFramesBeforeLba0 = 150;
constexpr uint32_t kStreamingTime = 1000;
constexpr uint32_t kLargestStreamingWrite = 1500;

// A 65536-byte limit holds 27 raw sectors. A limit below one sector, even 0, still gives 1, so the
// loops that use it move on.
uint32_t SectorsPerRequest(uint32_t maxTransfer, uint32_t sectorBytes) {
    return std::max<uint32_t>(1, maxTransfer / sectorBytes);
}

bool Stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

// READ CD of a run; on failure a sector at a time up to the first failure.
uint32_t ReadRawRun(_CDC_HANDLE1* drive, uint32_t first, uint32_t count, uint8_t* buffer,
                    const std::atomic<bool>* stop) {
    // A failed run does not tell how many sectors arrived, so the retry begins again at the first
    // one.
    if (CdcReadCdRaw(drive, first, count, buffer, count * kRawSectorSize)) return count;
    for (uint32_t i = 0; i < count; ++i)
        if (Stopped(stop) || !CdcReadCdRaw(drive, first + i, 1, buffer + size_t{i} * kRawSectorSize, kRawSectorSize))
            return i;
    return count;
}

// READ(10) of a run, each block then spread into its frame from the last one
// back, so the frames never overwrite a block not yet moved.
uint32_t ReadUserRun(_CDC_HANDLE1* drive, uint32_t first, uint32_t count, uint8_t* buffer,
                     const std::atomic<bool>* stop) {
    uint32_t done = count;
    if (!CdcRead10(drive, first, count, buffer, count * kUserDataSize)) {
        done = 0;
        while (done < count && !Stopped(stop) &&
               CdcRead10(drive, first + done, 1, buffer + size_t{done} * kUserDataSize, kUserDataSize))
            ++done;
    }
    // Block i moves from i × 2048 to i × 2352 + 16. Block 1 goes from 2048 to 2368, which must
    // happen before frame 0 fills bytes 0 to 2351 and covers its start. Source and target overlap,
    // hence memmove.
    for (uint32_t i = done; i-- > 0;) {
        uint8_t* frame = buffer + size_t{i} * kRawSectorSize;
        std::memmove(frame + kUserDataOffset, buffer + size_t{i} * kUserDataSize, kUserDataSize);
        // The frame is built after the move, as its check codes are computed from the user data in
        // place.
        BuildMode1Frame(first + i, frame);
    }
    return done;
}

}  // namespace

// The user data must already lie at offset 16 of the 2352-byte frame; everything around it is
// written here.
void BuildMode1Frame(uint32_t block, uint8_t* frame) {
    std::memset(frame, 0, kSyncLength);
    // Together with the line above this leaves the sync pattern: a zero byte, ten 0xFF bytes, a
    // zero byte.
    std::memset(frame + 1, 0xFF, kSyncLength - 2);
    const uint32_t address = block + kFramesBeforeLba0;
    // 4500 is 75 frames × 60 seconds. Block 16 becomes 166, which is 0 minutes, 2 seconds, 16
    // frames, stored in BCD as 00 02 16. Minutes wrap at 100 to stay within two digits.
    frame[kHeaderOffset] = CdcToBcd(static_cast<uint8_t>(address / 4500 % 100));
    frame[kHeaderOffset + 1] = CdcToBcd(static_cast<uint8_t>(address / 75 % 60));
    frame[kHeaderOffset + 2] = CdcToBcd(static_cast<uint8_t>(address % 75));
    frame[kHeaderOffset + 3] = 1;
    // This comes last because the Mode 1 EDC covers the sync, header and user data.
    FinishMode1Sector(frame);
}

uint32_t ReadRawSectors(_CDC_HANDLE1* drive, uint32_t first, uint32_t count, uint8_t* buffer, uint32_t length,
                        bool tryRaw, const std::atomic<bool>* stop) {
    // The buffer limits the count: 5000 bytes take 2 sectors, and a buffer shorter than one sector
    // takes none.
    count = std::min(count, length / kRawSectorSize);
    if (count == 0 || buffer == nullptr || Stopped(stop)) return 0;
    return tryRaw ? ReadRawRun(drive, first, count, buffer, stop) : ReadUserRun(drive, first, count, buffer, stop);
}

CorvinRAWCD::CorvinRAWCD() { cache_.SetFill(&CorvinRAWCD::FillFromDrive, this); }

CorvinRAWCD::~CorvinRAWCD() {
    if (drive_ != nullptr) Close();
    cache_.Clear();
}

bool CorvinRAWCD::Open(const char*, const char*) { return false; }

void CorvinRAWCD::Close() {
    if (drive_ == nullptr) return;
    // Size and position keep their old values, but a null drive_ makes Read answer 0. The shared
    // handle is dropped before the layer's reference is given back.
    drive_ = nullptr;
    randomWritable_ = false;
    owner_.reset();
    name_.clear();
    CdcReleaseDevices(started_);
}

bool CorvinRAWCD::AttachDrive(_CDC_HANDLE1* drive, uint32_t maxTransfer) {
    if (drive == nullptr) return false;
    if (drive_ != nullptr) Close();
    started_ = CdcScanDevices();
    owner_ = CdcShareDrive(drive);
    name_.clear();
    _Array<_CDC_CDROM_INFO> listed;
    // strnlen stops at the end of the field, so a name that fills it without a terminator is still
    // read correctly.
    if (owner_ && CdcGetDeviceList(listed))
        for (int i = 0; i < listed.Count(); ++i)
            if (listed[i].handle == drive) name_.assign(listed[i].name, strnlen(listed[i].name, sizeof(listed[i].name)));
    uint32_t lastBlock = 0, blockLength = 0;
    // The stream keeps the last sector: READ CAPACITY names it.
    size_ = CdcReadCapacity(drive, lastBlock, blockLength) ? (uint64_t{lastBlock} + 1) * kRawSectorSize : 0;
    position_ = 0;
    canReadRaw_ = ScsiCanReadCd(drive);
    maxTransfer_ = maxTransfer;
    drive_ = drive;
    _Array<_CDC_DEVICE_PROFILE> profiles(16);
    uint16_t current = 0;
    // Both are needed: the disc now loaded must have the DVD+RW profile and the drive must report
    // the random-writable feature. WriteBlocks refuses otherwise.
    randomWritable_ = CdcGetProfiles(drive, profiles, &current) && current == kProfileDvdPlusRw &&
                      ScsiHasFeature(drive, kFeatureRandomWritable);
    return true;
}

int CorvinRAWCD::Seek(uint32_t low, int32_t high, int origin) {
    const int64_t base = origin == 1 ? static_cast<int64_t>(position_) : origin == 2 ? static_cast<int64_t>(size_) : 0;
    uint64_t target = 0;
    // When no target can be resolved, the sign of the offset picks the end to stop at: the start
    // for a negative one, size_ for the rest.
    if (!ResolveSeekTarget(base, SeekOffset(low, high), target)) target = SeekOffset(low, high) < 0 ? 0 : size_;
    position_ = std::min(target, size_);
    return 0;
}

uint64_t CorvinRAWCD::Tell() { return position_; }

bool CorvinRAWCD::IsOpen() { return drive_ != nullptr; }

size_t CorvinRAWCD::Write(const void*, size_t, size_t) { return 0; }

int CorvinRAWCD::Printf(const char*, ...) { return 0; }

int CorvinRAWCD::VPrintf(const char*, va_list) { return 0; }

size_t CorvinRAWCD::Read(void* buffer, size_t size, size_t count) {
    if (drive_ == nullptr || buffer == nullptr || size == 0 || count == 0) return 0;
    if (position_ >= size_) return 0;
    uint64_t wanted = 0;
    // A product too large for 64 bits counts as "everything", and the next line cuts it to what is
    // left of the stream.
    if (__builtin_mul_overflow(uint64_t{size}, uint64_t{count}, &wanted)) wanted = UINT64_MAX;
    wanted = std::min(wanted, size_ - position_);
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    std::vector<uint8_t> scratch(kRawSectorSize);
    const uint32_t perRead = SectorsPerRequest(maxTransfer_, kRawSectorSize);
    while (done < wanted) {
        const uint32_t sector = static_cast<uint32_t>(position_ / kRawSectorSize);
        const uint32_t offset = static_cast<uint32_t>(position_ % kRawSectorSize);
        const uint64_t left = wanted - done;
        // The cache hands out whole sectors, so partial ones go through scratch. 3000 bytes from
        // position 2000 are 352 bytes of sector 0, then sector 1 straight into the caller's
        // buffer, then 296 bytes of sector 2.
        if (offset != 0 || left < kRawSectorSize) {
            if (cache_.Read(sector, 1, scratch.data()) != 1) break;
            const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(kRawSectorSize - offset, left));
            std::memcpy(out + done, scratch.data() + offset, take);
            done += take;
            position_ += take;
            continue;
        }
        const uint32_t sectors = static_cast<uint32_t>(std::min<uint64_t>(left / kRawSectorSize, perRead));
        const uint32_t got = cache_.Read(sector, sectors, out + done);
        done += uint64_t{got} * kRawSectorSize;
        position_ += uint64_t{got} * kRawSectorSize;
        // The sectors that did arrive are already counted, and the position stands at the first
        // one missing.
        if (got != sectors) break;
    }
    // The answer is in bytes, not in items of the given size as with fread.
    return static_cast<size_t>(done);
}

uint32_t CorvinRAWCD::FillFromDrive(void* stream, uint32_t first, uint32_t count, uint8_t* buffer) {
    auto* self = static_cast<CorvinRAWCD*>(stream);
    if (self == nullptr || self->drive_ == nullptr) return 0;
    // Without a flag there is nothing to interrupt the read for, and without a name the drive
    // cannot be marked in use, so the read runs on the caller's thread.
    if (self->stop_ == nullptr || self->name_.empty())
        return ReadRawSectors(self->drive_, first, count, buffer, count * kRawSectorSize, self->canReadRaw_, self->stop_);
    // The read left behind may outlive the stream: it holds the drive's
    // handle and writes only into its own buffer.
    struct Beside {
        std::vector<uint8_t> sectors;
        uint32_t got = 0;
    };
    // Shared between this call and the command, so whichever ends last frees the buffer.
    auto read = std::make_shared<Beside>();
    read->sectors.resize(size_t{count} * kRawSectorSize);
    const bool returned = RunDriveCommandBeside(
        self->name_, *self->stop_,
        [read, drive = self->owner_, first, count, raw = self->canReadRaw_](const std::atomic<bool>& abandoned) {
            read->got = ReadRawSectors(drive.get(), first, count, read->sectors.data(),
                                       static_cast<uint32_t>(read->sectors.size()), raw, &abandoned);
        });
    // An abandoned read may still be writing to got and sectors, so neither is touched.
    if (!returned) return 0;
    std::memcpy(buffer, read->sectors.data(), size_t{read->got} * kRawSectorSize);
    return read->got;
}

uint32_t CorvinRAWCD::WriteBlocks(uint32_t address, uint32_t count, const uint8_t* data, bool streaming) {
    if (!randomWritable_ || drive_ == nullptr || count == 0 || data == nullptr) return 0;
    const uint32_t chunk = SectorsPerRequest(maxTransfer_, kUserDataSize);
    _CDC_PERFORMANCE performance{};
    // Streaming is only a hint about speed: if the drive gives no performance data, the blocks are
    // written without it.
    if (streaming && CdcGetPerformance(drive_, performance)) {
        const _CDC_STREAMING_DESC descriptor{0,
                                             0,
                                             performance.endLba,
                                             performance.readSpeed,
                                             kStreamingTime,
                                             std::min(performance.writeSpeed, kLargestStreamingWrite),
                                             kStreamingTime};
        CdcSetStreaming(drive_, descriptor);  // a drive that refuses still writes at its own pace
    }
    // What was cached of these blocks is old now.
    cache_.Clear();
    // With a 65536-byte limit a chunk is 32 blocks, so 70 blocks go out as 32, 32 and 6.
    for (uint32_t done = 0; done < count;) {
        const uint32_t m = std::min(chunk, count - done);
        if (!CdcWrite10(drive_, static_cast<int32_t>(address + done), m, data + size_t{done} * kUserDataSize,
                        m * kUserDataSize))
            return 0;
        done += m;
    }
    return count;
}
