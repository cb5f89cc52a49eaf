/*
 * Builds the MMC commands a burn needs, sends them to the drive and reduces each outcome to true
 * or false. The query functions read an answer into a local buffer and pass it to a decoder or a
 * feature search; the others pack their arguments big-endian into the CDB or a parameter list.
 * Writing and reserving a track go through a loop that resends while the drive is busy with an
 * earlier write, up to a bound shared by all drives. The write-parameter page and cue sheet
 * helpers only fill memory and never touch a drive.
 */
#include "optical/cdc_burn_commands.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "optical/cdc_request.h"
#include "optical/mmc_codes.h"

using cdcinternal::Command;
using cdcinternal::RunSimple;

namespace {


constexpr uint8_t kRtOneFeature = 2;
constexpr uint8_t kRtCurrent = 1;
constexpr uint16_t kPerformanceDescriptors = 50;
constexpr uint8_t kWriteSpeedType = 3;
constexpr uint8_t kSetStreamingByte1 = 0x11;
constexpr uint8_t kFormatWithData = 0x11;  // FmtData, format code 001
constexpr uint8_t kFormatFov = 0x80;
constexpr uint8_t kBlankMinimal = 0x01;
constexpr uint8_t kBlankImmediate = 0x10;
// The CDB gives the cue sheet length in 24 bits.
constexpr uint32_t kMaxCueSheetLength = 0xFFFFFF;
// Taking off the 4 header bytes keeps the whole list within 65535 bytes, so the descriptor length
// fits its 16-bit field.
constexpr uint32_t kMaxFormatDescriptors = (0xFFFF - 4) / kCdcFormatDescriptorLength;

constexpr auto kFirstPause = std::chrono::milliseconds(2);
constexpr auto kLongestPause = std::chrono::milliseconds(100);
constexpr auto kDefaultLongWriteBound = std::chrono::minutes(4);

// Atomic so that one thread may change the bound while another is sending; each loop reads it
// once, at its start.
std::atomic<int64_t> longWriteBoundMs{std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultLongWriteBound)
                                          .count()};

// Sends the command again while the drive answers LONG WRITE IN PROGRESS,
// pausing a little longer each time, until the bound has passed.
bool RunRepeatingLongWrite(_CDC_HANDLE1* drive, Command& command) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(longWriteBoundMs.load());
    auto pause = kFirstPause;
    for (;;) {
        // The same command object is sent again, so the sense and status of the last attempt are
        // wiped; otherwise an old busy answer could be taken for the new one.
        std::memset(command.sense, 0, sizeof(command.sense));
        command.request.status = 0;
        if (!command.Run(drive)) return false;
        const CdcSense sense = command.Sense();
        if (!sense.Failed()) return true;
        // LONG WRITE IN PROGRESS: the drive is still busy with the previous write.
        const bool busy = sense.Is(mmc::kSenseNotReady, mmc::kAscNotReady, mmc::kAscqLongWriteInProgress);
        // The deadline is tested only after an answer, so the command goes out at least once even
        // with a bound of zero. Failures other than the busy answer end the loop at once.
        if (!busy || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        // The pauses run 2, 4, 8, 16, 32, 64 and then 100 ms, so a short wait costs little and a
        // long one does not flood the drive.
        pause = std::min(pause * 2, kLongestPause);
    }
}

}  // namespace

// Applies to commands started afterwards; a loop already running keeps the deadline it computed.
void CdcSetLongWriteBound(std::chrono::milliseconds bound) { longWriteBoundMs.store(bound.count()); }

// Writes minute, second and frame as plain binary, not BCD, at 75 frames a second and 4500 a
// minute. 20000 frames give 4 minutes, leaving 2000, which is 26 seconds and 50 frames.
void CdcFramesToCueMsf(uint8_t* bytes, uint32_t frames) {
    bytes[0] = static_cast<uint8_t>(frames / 4500);
    bytes[1] = static_cast<uint8_t>(frames % 4500 / 75);
    bytes[2] = static_cast<uint8_t>(frames % 4500 % 75);
}

void CdcBuildWriteParameters(uint8_t* page, uint8_t writeType, uint8_t trackMode, uint8_t dataBlockType,
                             bool mode2Subheader) {
    // Clearing the page first leaves every field not set below at zero; the caller's buffer must
    // hold kCdcWriteParametersLength bytes.
    std::memset(page, 0, kCdcWriteParametersLength);
    page[cdcwp::kPageCode] = kCdcWriteParametersPage;
    page[cdcwp::kPageLength] = kCdcWriteParametersPageLength;
    page[cdcwp::kWriteType] = writeType;
    page[cdcwp::kTrackMode] = trackMode;
    page[cdcwp::kDataBlockType] = dataBlockType;
    // 150 frames are the standard two-second pause.
    PutBe16(page + cdcwp::kPauseLength, 150);
    // Byte 2 of an XA subheader is the submode; 0x08 sets its data bit, and the clear form bit
    // means form 1.
    if (mode2Subheader) page[cdcwp::kSubheader + 2] = 0x08;
}

void CdcPutCueEntry(uint8_t* entry, uint8_t control, uint8_t track, uint8_t index, uint8_t dataForm, uint32_t frames) {
    // The control bits take the high nibble and ADR 1 the low one, so control 4, a data track,
    // gives 0x41.
    entry[0] = static_cast<uint8_t>((control << 4) | 0x01);
    entry[1] = track;
    entry[2] = index;
    entry[3] = dataForm;
    entry[4] = 0;
    CdcFramesToCueMsf(entry + 5, frames);
}

void CdcAppendCueEntry(std::vector<uint8_t>& sheet, uint8_t control, uint8_t track, uint8_t index, uint8_t dataForm,
                       int64_t frames) {
    sheet.resize(sheet.size() + kCdcCueEntryLength);
    // The address is taken after the resize, which may have moved the storage. The frame count is
    // narrowed to 32 bits, so it must not be negative.
    CdcPutCueEntry(sheet.data() + sheet.size() - kCdcCueEntryLength, control, track, index, dataForm,
                   static_cast<uint32_t>(frames));
}

bool CdcGetWriteSpeeds(_CDC_HANDLE1* drive, _CDC_CAPABILITIES& capabilities, _Array<_CDC_WRITE_SPEED_DESC>& speeds) {
    // Both results are reset before the command, so a failed one leaves no values from an earlier
    // call.
    speeds.Clear();
    capabilities = _CDC_CAPABILITIES{};
    uint8_t answer[kCdcWriteSpeedAnswerLength] = {};
    Command command(mmc::kModeSense10, 10, kCdcDirectionIn, answer, sizeof(answer), false);
    command.cdb()[2] = mmc::kPageCapabilities;
    PutBe16(command.cdb() + 7, sizeof(answer));
    if (!command.Run(drive) || !command.StatusGood()) return false;
    return CdcDecodeWriteSpeeds(answer, sizeof(answer), capabilities, speeds);
}

bool CdcGetProfiles(_CDC_HANDLE1* drive, _Array<_CDC_DEVICE_PROFILE>& profiles, uint16_t* currentProfile) {
    profiles.Clear();
    std::vector<uint8_t> answer(kCdcConfigurationAnswerLength);
    Command command(mmc::kGetConfiguration, 10, kCdcDirectionIn, answer.data(), kCdcConfigurationAnswerLength, true);
    // This request type returns a single feature, picked by the starting feature number; feature 0
    // is the profile list.
    command.cdb()[1] = kRtOneFeature;
    PutBe16(command.cdb() + 7, kCdcConfigurationAnswerLength);
    if (!command.Run(drive) || !command.StatusGood() || !command.SenseClear()) return false;
    return CdcDecodeProfiles(answer.data(), kCdcConfigurationAnswerLength, profiles, currentProfile);
}

bool CdcGetCurrentFeature(_CDC_HANDLE1* drive, uint16_t feature, uint8_t* buffer, uint32_t bufferLength) {
    std::vector<uint8_t> answer(kCdcConfigurationAnswerLength);
    Command command(mmc::kGetConfiguration, 10, kCdcDirectionIn, answer.data(), kCdcConfigurationAnswerLength, true);
    command.cdb()[1] = kRtCurrent;
    PutBe16(command.cdb() + 7, kCdcConfigurationAnswerLength);
    if (!RunSimple(drive, command)) return false;
    uint32_t offset = 0, length = 0;
    if (!CdcFindFeature(answer.data(), kCdcConfigurationAnswerLength, feature, offset, length)) return false;
    // A null buffer makes the call a plain test for the feature. Otherwise a longer feature is cut
    // to bufferLength, and a shorter one leaves the rest of the buffer as it was.
    if (buffer != nullptr) std::memcpy(buffer, answer.data() + offset, std::min(length, bufferLength));
    return true;
}

bool CdcReadFormatCapacities(_CDC_HANDLE1* drive, _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR>& descriptors) {
    descriptors.Clear();
    std::vector<uint8_t> answer(kCdcFormatCapacityAnswerLength);
    Command command(mmc::kReadFormatCapacities, 10, kCdcDirectionIn, answer.data(), kCdcFormatCapacityAnswerLength,
                    true);
    PutBe16(command.cdb() + 7, kCdcFormatCapacityAnswerLength);
    if (!command.Run(drive) || !command.StatusGood() || !command.SenseClear()) return false;
    return CdcDecodeFormatCapacities(answer.data(), kCdcFormatCapacityAnswerLength, descriptors);
}

bool CdcGetPerformance(_CDC_HANDLE1* drive, _CDC_PERFORMANCE& performance) {
    std::vector<uint8_t> answer(kCdcPerformanceAnswerLength);
    Command command(mmc::kGetPerformance, 12, kCdcDirectionIn, answer.data(), kCdcPerformanceAnswerLength, true);
    // GET PERFORMANCE limits its answer by descriptor count, not bytes, so this count and the
    // answer buffer's size must be changed together.
    PutBe16(command.cdb() + 8, kPerformanceDescriptors);
    command.cdb()[10] = kWriteSpeedType;
    if (!command.Run(drive) || !command.StatusGood() || !command.SenseClear()) return false;
    return CdcDecodePerformance(answer.data(), kCdcPerformanceAnswerLength, performance);
}

bool CdcSetStreaming(_CDC_HANDLE1* drive, const _CDC_STREAMING_DESC& d) {
    uint8_t data[kCdcStreamingDescriptorLength] = {};
    data[0] = d.flags;
    PutBe32(data + 4, d.startLba);
    PutBe32(data + 8, d.endLba);
    PutBe32(data + 12, d.readSize);
    PutBe32(data + 16, d.readTime);
    PutBe32(data + 20, d.writeSize);
    PutBe32(data + 24, d.writeTime);
    Command command(mmc::kSetStreaming, 12, kCdcDirectionOut, data, sizeof(data), true);
    command.cdb()[1] = kSetStreamingByte1;
    // The list length sits at bytes 9 and 10 here, one further on than the descriptor count of GET
    // PERFORMANCE.
    PutBe16(command.cdb() + 9, sizeof(data));
    return RunSimple(drive, command);
}

bool CdcFormatUnit(_CDC_HANDLE1* drive, const _CDC_FORMAT_CAPACITY_DESCRIPTOR* descriptors, uint32_t count) {
    if (count > kMaxFormatDescriptors || (count != 0 && descriptors == nullptr)) return false;
    std::vector<uint8_t> data(4 + size_t{count} * kCdcFormatDescriptorLength);
    data[1] = kFormatFov;
    // The 6-byte CDB has no list length, so the drive learns it from this header field, which
    // counts the descriptors without the 4 header bytes. A count of 0 sends the header alone.
    PutBe16(data.data() + 2, count * kCdcFormatDescriptorLength);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* d = data.data() + 4 + i * kCdcFormatDescriptorLength;
        PutBe32(d, descriptors[i].blocks);
        // The format type fills the upper six bits, so type 0x26 is stored as 0x98.
        d[4] = static_cast<uint8_t>(descriptors[i].formatType << 2);
        PutBe24(d + 5, descriptors[i].parameter);
    }
    Command command(mmc::kFormatUnit, 6, kCdcDirectionOut, data.data(), static_cast<uint32_t>(data.size()), true);
    command.cdb()[1] = kFormatWithData;
    return RunSimple(drive, command);
}

// With immediate set the drive answers before blanking is done, so true then means only that it
// was accepted.
bool CdcBlank(_CDC_HANDLE1* drive, bool immediate) {
    Command command(mmc::kBlank, 12, kCdcDirectionOut, nullptr, 0, true);
    command.cdb()[1] = static_cast<uint8_t>(kBlankMinimal | (immediate ? kBlankImmediate : 0));
    return RunSimple(drive, command);
}

bool CdcWrite10(_CDC_HANDLE1* drive, int32_t lba, uint32_t blocks, const void* buffer, uint32_t byteLength) {
    if (blocks > 0xFFFF) return false;  // the CDB cannot say more
    Command command(mmc::kWrite10, 10, kCdcDirectionOut, const_cast<void*>(buffer), byteLength, true);
    // Addresses before block 0 go out in two's complement: -150 becomes 0xFFFFFF6A. byteLength is
    // not compared with blocks, so the caller must keep them in step.
    PutBe32(command.cdb() + 2, static_cast<uint32_t>(lba));
    PutBe16(command.cdb() + 7, blocks);
    return RunRepeatingLongWrite(drive, command);
}

bool CdcReserveTrack(_CDC_HANDLE1* drive, uint32_t blocks) {
    Command command(mmc::kReserveTrack, 10, kCdcDirectionOut, nullptr, 0, true);
    PutBe32(command.cdb() + 5, blocks);
    return RunRepeatingLongWrite(drive, command);
}

bool CdcCloseTrackSession(_CDC_HANDLE1* drive, bool immediate, bool closeTrack, bool closeSession,
                          uint16_t trackNumber) {
    Command command(mmc::kCloseTrackSession, 10, kCdcDirectionOut, nullptr, 0, true);
    command.cdb()[1] = immediate ? 1 : 0;
    // Bit 0 closes the track and bit 1 the session, so asking for both gives 3.
    command.cdb()[2] = static_cast<uint8_t>((closeTrack ? 1 : 0) | (closeSession ? 2 : 0));
    PutBe16(command.cdb() + 4, trackNumber);
    return RunSimple(drive, command);
}

bool CdcSendCueSheet(_CDC_HANDLE1* drive, const void* cueSheet, uint32_t length) {
    if (length > kMaxCueSheetLength) return false;
    Command command(mmc::kSendCueSheet, 10, kCdcDirectionOut, const_cast<void*>(cueSheet), length, true);
    // The length counts bytes, not entries: a sheet of four 8-byte entries is 32.
    PutBe24(command.cdb() + 6, length);
    return RunSimple(drive, command);
}
