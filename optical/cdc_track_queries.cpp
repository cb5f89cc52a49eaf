/*
 * Asks a drive about its features, table of contents and tracks. Each query builds a Command on
 * its stack and runs it through RunSimple, which succeeds only when the transport carried the
 * command and the sense is clear. Track answers then pass through CdcDecodeTrackInfo, which checks
 * their length before filling a record. A false result does not tell a refused command from an
 * answer that was too short.
 */
#include "optical/cdc_track_queries.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "optical/cdc_burn_commands.h"
#include "optical/cdc_request.h"
#include "optical/mmc_codes.h"

using cdcinternal::Command;
using cdcinternal::RunSimple;

namespace {

// Request type that limits the answer to features current at this moment, so the result can change
// with the loaded disc.
constexpr uint8_t kRtCurrent = 1;
constexpr uint32_t kTrackSizeEnd = 28;    // bytes through the track size
constexpr uint32_t kLastRecordedEnd = 32;  // bytes through the last recorded address

uint8_t Bit(uint8_t byte, int bit) { return static_cast<uint8_t>((byte >> bit) & 1); }

// The command holds a pointer to its own sense buffer, so it is filled in
// place rather than returned.
void SetTrackInformation(Command& command, uint32_t addressOrNumber, uint8_t addressType) {
    // Fills bytes 1 to 8 of the CDB: address type, then the address or number, then the allocation
    // length. That length is the constant, whatever size of buffer the command was built with.
    command.cdb()[1] = addressType & 0x0F;
    PutBe32(command.cdb() + 2, addressOrNumber);
    PutBe16(command.cdb() + 7, kCdcTrackInfoAllocation);
}

// GET CONFIGURATION of the current features into answer (its full length).
bool ReadCurrentFeatures(_CDC_HANDLE1* drive, std::vector<uint8_t>& answer) {
    // The length is passed as a constant and not taken from the vector, so answer must already
    // hold at least kCdcConfigurationAnswerLength bytes.
    Command command(mmc::kGetConfiguration, 10, kCdcDirectionIn, answer.data(), kCdcConfigurationAnswerLength, true);
    command.cdb()[1] = kRtCurrent;
    PutBe16(command.cdb() + 7, kCdcConfigurationAnswerLength);
    return RunSimple(drive, command);
}

}  // namespace

// False means either that the feature is not in the current list or that the command failed. The
// offset and length of the feature found are not used.
bool ScsiHasFeature(_CDC_HANDLE1* drive, uint16_t feature) {
    std::vector<uint8_t> answer(kCdcConfigurationAnswerLength);
    uint32_t offset = 0, length = 0;
    return ReadCurrentFeatures(drive, answer) &&
           CdcFindFeature(answer.data(), kCdcConfigurationAnswerLength, feature, offset, length);
}

// Either feature is enough, and both are looked up in one answer, so the drive is asked once.
bool ScsiCanReadCd(_CDC_HANDLE1* drive) {
    std::vector<uint8_t> answer(kCdcConfigurationAnswerLength);
    if (!ReadCurrentFeatures(drive, answer)) return false;
    uint32_t offset = 0, length = 0;
    return CdcFindFeature(answer.data(), kCdcConfigurationAnswerLength, kCdcFeatureMultiRead, offset, length) ||
           CdcFindFeature(answer.data(), kCdcConfigurationAnswerLength, kCdcFeatureCdRead, offset, length);
}

bool ScsiReadToc(_CDC_HANDLE1* drive, uint8_t format, uint8_t number, void* buffer, uint32_t bufferLength) {
    // The CDB's allocation length has two bytes, so a larger buffer could not be announced in
    // full.
    if (buffer == nullptr || bufferLength == 0 || bufferLength > 0xFFFF) return false;
    // Bytes the drive does not fill then read as zero rather than as old contents.
    std::memset(buffer, 0, bufferLength);
    Command command(mmc::kReadToc, 10, kCdcDirectionIn, buffer, bufferLength, true);
    command.cdb()[2] = format & 0x0F;
    command.cdb()[6] = number;
    PutBe16(command.cdb() + 7, bufferLength);
    return RunSimple(drive, command);
}

bool ScsiReadTrackInformationRaw(_CDC_HANDLE1* drive, uint32_t addressOrNumber, uint8_t addressType, void* buffer,
                                 uint32_t bufferLength) {
    if (buffer == nullptr || bufferLength < 2) return false;
    std::memset(buffer, 0, bufferLength);
    Command command(mmc::kReadTrackInformation, 10, kCdcDirectionIn, buffer, bufferLength, true);
    SetTrackInformation(command, addressOrNumber, addressType);
    if (!RunSimple(drive, command)) return false;
    // Clear sense with a zero length field means the drive returned no track data; since the
    // buffer was zeroed, an answer that never arrived is caught here too.
    return ReadBe16(static_cast<const uint8_t*>(buffer)) != 0;
}

// Writes info only once the answer is known to reach through the track size, so a refused answer
// leaves it unchanged.
bool CdcDecodeTrackInfo(const uint8_t* answer, uint32_t length, _CDC_TRACK_INFO& info) {
    if (length < 2) return false;
    // A length field of 26 gives 28 bytes, just enough to decode; the last recorded address needs
    // a field of at least 30.
    const uint32_t available = std::min<uint32_t>(length, 2u + ReadBe16(answer));
    if (ReadBe16(answer) == 0 || available < kTrackSizeEnd) return false;
    info = _CDC_TRACK_INFO{};
    info.trackNumber = answer[2];
    info.sessionNumber = answer[3];
    info.damage = Bit(answer[5], 5);
    info.copy = Bit(answer[5], 4);
    info.trackMode = answer[5] & 0x0F;
    info.dataMode = answer[6] & 0x0F;
    info.flags = answer[6] >> 4;
    info.lastRecordedValid = Bit(answer[7], 1);
    info.nextWritableValid = Bit(answer[7], 0);
    info.trackStart = ReadBe32(answer + 8);
    info.nextWritable = ReadBe32(answer + 12);
    info.freeBlocks = ReadBe32(answer + 16);
    info.fixedPacketSize = ReadBe32(answer + 20);
    info.trackSize = ReadBe32(answer + 24);
    // An answer may set the valid bit yet end before the address; the flag is cleared then, so
    // nobody takes the zero for a real address.
    if (available >= kLastRecordedEnd) info.lastRecorded = ReadBe32(answer + 28);
    else info.lastRecordedValid = 0;
    return true;
}

bool ScsiReadTrackInformation(_CDC_HANDLE1* drive, uint32_t addressOrNumber, uint8_t addressType,
                              _CDC_TRACK_INFO& out) {
    // Cleared before the command runs, so a caller that ignores a failure sees an empty record and
    // not the previous track's.
    out = _CDC_TRACK_INFO{};
    uint8_t answer[kCdcTrackInfoAnswerLength] = {};
    if (!ScsiReadTrackInformationRaw(drive, addressOrNumber, addressType, answer, sizeof(answer))) return false;
    _CDC_TRACK_INFO decoded{};
    if (!CdcDecodeTrackInfo(answer, sizeof(answer), decoded)) return false;
    out = decoded;
    return true;
}

// Addresses the track by the special number kCdcInvisibleTrack instead of a real one. It runs the
// command itself, and the zero-length answer that ScsiReadTrackInformationRaw would refuse is
// refused by the decoder.
bool CdcReadInvisibleTrackInfo(_CDC_HANDLE1* drive, _CDC_TRACK_INFO& info) {
    info = _CDC_TRACK_INFO{};
    uint8_t answer[kCdcTrackInfoAnswerLength] = {};
    Command command(mmc::kReadTrackInformation, 10, kCdcDirectionIn, answer, sizeof(answer), true);
    SetTrackInformation(command, kCdcInvisibleTrack, kCdcTrackAddressNumber);
    if (!RunSimple(drive, command)) return false;
    return CdcDecodeTrackInfo(answer, sizeof(answer), info);
}
