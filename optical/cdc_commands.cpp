/*
 * Sends single MMC commands to an optical drive and returns their outcome or the values read from
 * the answer. A builder wraps a Command around the caller's buffer or a local one, fills in the
 * CDB bytes and runs it. Plain commands finish through RunSimple, while queries with a structured
 * answer check Run and then the status before they hand the bytes to a CdcDecode function.
 * CdcReadToc is the exception in needing two commands, the second adding to what the first
 * decoded. The last two functions only do arithmetic on disc addresses and need no drive.
 */
#include "optical/cdc_commands.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "optical/cdc_request.h"
#include "optical/mmc_codes.h"

using cdcinternal::Command;
using cdcinternal::RunSimple;

namespace {

constexpr uint8_t kReadCdAllFields = 0xF8;  // sync, all headers, user data, EDC and ECC
// These limits are the largest block counts the CDBs can carry: two bytes in READ(10), three in
// READ CD.
constexpr uint32_t kMaxRead10Blocks = 0xFFFF;
constexpr uint32_t kMaxReadCdBlocks = 0xFFFFFF;

// Shared by the two raw TOC readers. Any failure comes back as a buffer of capacity 0, so callers
// test the capacity and not a flag.
_bufferPtr<char> ReadTocRaw(_CDC_HANDLE1* drive, uint8_t format, uint8_t number, uint32_t length) {
    _bufferPtr<char> answer(static_cast<int>(length));
    // The command is told it may fill length bytes, so a buffer of any other capacity must not
    // reach it.
    if (answer.Capacity() != static_cast<int>(length)) return _bufferPtr<char>(0);
    Command command(mmc::kReadToc, 10, kCdcDirectionIn, answer.Data(), length, true);
    command.cdb()[2] = format;
    command.cdb()[6] = number;
    PutBe16(command.cdb() + 7, length);
    if (!command.Run(drive) || !command.StatusGood()) return _bufferPtr<char>(0);
    // An answer without even its header is no answer.
    if (ReadBe16(reinterpret_cast<const uint8_t*>(answer.Data())) < 2) return _bufferPtr<char>(0);
    return answer;
}

}  // namespace

// The result tells whether the question was answered, and ready holds the answer. Callers must
// check the result first, because ready is not written when it is false.
bool CdcTestUnitReady(_CDC_HANDLE1* drive, bool& ready) {
    if (!CdcIsInitialized()) return false;
    Command command(mmc::kTestUnitReady, 6, kCdcDirectionOut, nullptr, 0, true);
    if (!command.Run(drive)) return false;
    const CdcSense sense = command.Sense();
    if (command.Status() == kCdcStatusSuccess && !sense.Failed()) {
        ready = true;
        return true;
    }
    // A NOT READY sense is a valid answer, so the call succeeds with ready false; other errors
    // fall through to failure.
    if (sense.key == mmc::kSenseNotReady) {
        ready = false;
        return true;
    }
    return false;
}

bool CdcInquiry(_CDC_HANDLE1* drive, uint8_t* answer, uint32_t length) {
    if (answer == nullptr || length == 0 || length > kCdcInquiryMaxLength) return false;
    // Clearing first means that bytes a drive leaves out of a short answer read as zero.
    std::memset(answer, 0, length);
    Command command(mmc::kInquiry, 6, kCdcDirectionIn, answer, length, true);
    command.cdb()[4] = static_cast<uint8_t>(std::min<uint32_t>(length, 0xFF));
    return RunSimple(drive, command);
}

bool CdcStartStopUnit(_CDC_HANDLE1* drive, int eject) {
    Command command(mmc::kStartStopUnit, 6, kCdcDirectionOut, nullptr, 0, true);
    // Bit 1 asks for the tray to move and bit 0 for the disc to spin: 0x02 opens it, 0x03 loads
    // and starts. Any eject value other than 1 loads.
    command.cdb()[4] = eject == 1 ? 0x02 : 0x03;
    return RunSimple(drive, command);
}

bool CdcModeSelect10(_CDC_HANDLE1* drive, int pf, int sp, const void* data, uint32_t length) {
    if (length > 0xFFFF) return false;  // the CDB cannot say more
    // Command takes one non-const pointer for both directions, hence the cast; the data here goes
    // out to the drive.
    Command command(mmc::kModeSelect10, 10, kCdcDirectionOut, const_cast<void*>(data), length, true);
    // PF is bit 4 and SP is bit 0, and only the value 1 sets them: pf 1 with sp 0 gives 0x10.
    command.cdb()[1] = static_cast<uint8_t>((pf == 1 ? 0x10 : 0) | (sp == 1 ? 0x01 : 0));
    PutBe16(command.cdb() + 7, length);
    return RunSimple(drive, command);
}

bool CdcSetCdSpeed(_CDC_HANDLE1* drive, uint16_t readSpeed, uint16_t writeSpeed) {
    Command command(mmc::kSetCdSpeed, 12, kCdcDirectionIn, nullptr, 0, false);
    PutBe16(command.cdb() + 2, readSpeed);
    PutBe16(command.cdb() + 4, writeSpeed);
    // The result is that of Run alone; status and sense are not consulted here, so true does not
    // show that the drive took the speeds.
    return command.Run(drive);
}

bool CdcRezeroUnit(_CDC_HANDLE1* drive) {
    Command command(mmc::kRezeroUnit, 6, kCdcDirectionIn, nullptr, 0, true);
    return RunSimple(drive, command);
}

bool CdcReadDiscInfo(_CDC_HANDLE1* drive, _CDC_DISC_INFO& info) {
    if (!CdcIsInitialized()) return false;
    uint8_t answer[kCdcDiscInfoAnswerLength] = {};
    Command command(mmc::kReadDiscInformation, 10, kCdcDirectionIn, answer, sizeof(answer), false);
    PutBe16(command.cdb() + 7, sizeof(answer));
    if (!command.Run(drive) || !command.StatusGood()) return false;
    return CdcDecodeDiscInfo(answer, sizeof(answer), info);
}

// A flush the drive refused is a failure: data may not be on the disc.
bool CdcSynchronizeCache(_CDC_HANDLE1* drive) {
    Command command(mmc::kSynchronizeCache, 10, kCdcDirectionIn, nullptr, 0, true);
    return RunSimple(drive, command);
}

bool CdcGetCapabilities(_CDC_HANDLE1* drive, _CDC_CAPABILITIES& capabilities) {
    if (!CdcIsInitialized()) return false;
    uint8_t answer[kCdcCapabilitiesAnswerLength] = {};
    Command command(mmc::kModeSense10, 10, kCdcDirectionIn, answer, sizeof(answer), false);
    // With the two top bits of this byte clear, the drive reports the page's current values, not
    // its defaults or changeable bits.
    command.cdb()[2] = mmc::kPageCapabilities;
    PutBe16(command.cdb() + 7, sizeof(answer));
    if (!command.Run(drive) || !command.StatusGood()) return false;
    return CdcDecodeCapabilities(answer, sizeof(answer), capabilities);
}

bool CdcReadCapacity(_CDC_HANDLE1* drive, uint32_t& lastBlock, uint32_t& blockLength) {
    if (!CdcIsInitialized()) return false;
    uint8_t answer[kCdcCapacityAnswerLength] = {};
    Command command(mmc::kReadCapacity, 10, kCdcDirectionIn, answer, sizeof(answer), true);
    // READ CAPACITY has no allocation length in its CDB, so no size is set; the sense must also be
    // clear before the answer is decoded.
    if (!command.Run(drive) || !command.StatusGood() || !command.SenseClear()) return false;
    return CdcDecodeCapacity(answer, sizeof(answer), lastBlock, blockLength);
}

bool CdcReadToc(_CDC_HANDLE1* drive, uint8_t& firstTrack, uint8_t& lastTrack, _Array<_CDC_TOC_DESC>& toc) {
    if (!CdcIsInitialized()) return false;
    // firstTrack is both input and output. The starting track is saved because the first pass
    // overwrites it before the second command needs it.
    const uint8_t from = firstTrack;
    std::vector<uint8_t> answer(kCdcTocAnswerLength);
    Command blocks(mmc::kReadToc, 10, kCdcDirectionIn, answer.data(), kCdcTocAnswerLength, true);
    blocks.cdb()[6] = from;
    PutBe16(blocks.cdb() + 7, kCdcTocAnswerLength);
    if (!blocks.Run(drive) || !blocks.StatusGood()) return false;
    CdcTocHeader header{};
    // This pass builds the track list with block addresses, so it has to come before the MSF pass,
    // which works on the same toc.
    if (!CdcDecodeTocBlocks(answer.data(), kCdcTocAnswerLength, header, toc)) return false;
    firstTrack = header.firstTrack;
    lastTrack = header.lastTrack;

    // The buffer is reused; clearing it keeps block addresses of the first answer from being read
    // as part of the second.
    std::fill(answer.begin(), answer.end(), 0);
    Command msf(mmc::kReadToc, 10, kCdcDirectionIn, answer.data(), kCdcTocAnswerLength, true);
    // This bit asks for the addresses as minute, second and frame.
    msf.cdb()[1] = 0x02;
    msf.cdb()[6] = from;
    PutBe16(msf.cdb() + 7, kCdcTocAnswerLength);
    if (!msf.Run(drive) || !msf.StatusGood()) return false;
    return CdcDecodeTocMsf(answer.data(), kCdcTocAnswerLength, toc);
}

// The number put in CDB byte 6 is a session here, whereas CdcReadToc puts a starting track there.
_bufferPtr<char> CdcReadFullToc(_CDC_HANDLE1* drive, uint8_t session) {
    return ReadTocRaw(drive, 2, session, kCdcFullTocAnswerLength);
}

_bufferPtr<char> CdcReadSessionInfo(_CDC_HANDLE1* drive, uint8_t session) {
    return ReadTocRaw(drive, 1, session, kCdcSessionInfoAnswerLength);
}

bool CdcRead10(_CDC_HANDLE1* drive, uint32_t block, uint32_t count, void* buffer, uint32_t bufferLength) {
    // A larger request is cut without notice: 70000 blocks become 65535 even if the buffer holds
    // more. Callers must keep to the limit or split the read themselves.
    const uint32_t n = std::min({count, bufferLength / kUserDataSize, kMaxRead10Blocks});
    // This test comes before the null check, so an empty read succeeds even without a buffer.
    if (n == 0) return true;
    if (buffer == nullptr) return false;
    Command command(mmc::kRead10, 10, kCdcDirectionIn, buffer, bufferLength, true);
    PutBe32(command.cdb() + 2, block);
    PutBe16(command.cdb() + 7, n);
    return RunSimple(drive, command);
}

bool CdcReadCdRaw(_CDC_HANDLE1* drive, uint32_t block, uint32_t count, void* buffer, uint32_t bufferLength) {
    // The same cut as in CdcRead10, but counted in raw sectors and with the 24-bit limit.
    const uint32_t n = std::min({count, bufferLength / kRawSectorSize, kMaxReadCdBlocks});
    if (n == 0) return true;
    if (buffer == nullptr) return false;
    Command command(mmc::kReadCd, 12, kCdcDirectionIn, buffer, bufferLength, true);
    PutBe32(command.cdb() + 2, block);
    PutBe24(command.cdb() + 6, n);
    command.cdb()[9] = kReadCdAllFields;
    return RunSimple(drive, command);
}

bool CdcReadHeader(_CDC_HANDLE1* drive, uint32_t block, uint8_t& mode) {
    std::vector<uint8_t> answer(kCdcHeaderAnswerLength);
    Command command(mmc::kReadHeader, 12, kCdcDirectionIn, answer.data(), kCdcHeaderAnswerLength, true);
    PutBe32(command.cdb() + 2, block);
    PutBe16(command.cdb() + 7, kCdcHeaderAnswerLength);
    if (!RunSimple(drive, command)) return false;
    mode = answer[0];
    return true;
}

// There are 75 frames in a second and 4500 in a minute: 10000 frames give 2:13:25. The return
// value is the total of whole seconds, here 133, not the minutes. Byte 0 is left alone, no pregap
// offset is added, and the minute wraps past 255.
uint32_t CdcFramesToMsf(uint8_t* msf, uint32_t frames) {
    msf[1] = static_cast<uint8_t>(frames / 4500);
    msf[2] = static_cast<uint8_t>(frames / 75 % 60);
    msf[3] = static_cast<uint8_t>(frames % 75);
    return frames / 75;
}

// Expects a normalized binary address, not BCD. Frames then sum to at most 148 and seconds, with
// the carry, to 119, so one subtraction is enough for each.
void CdcAddFramesToMsf(uint8_t* msf, uint32_t frames) {
    msf[3] = static_cast<uint8_t>(msf[3] + frames % 75);
    msf[2] = static_cast<uint8_t>(msf[2] + frames / 75 % 60);
    msf[1] = static_cast<uint8_t>(msf[1] + frames / 4500);
    // Frames must carry first, as that can push the seconds to 60: 2:59:70 plus 10 frames becomes
    // 2:60:5 and then 3:00:05.
    if (msf[3] > 74) {
        msf[3] = static_cast<uint8_t>(msf[3] - 75);
        ++msf[2];
    }
    if (msf[2] >= 60) {
        msf[2] = static_cast<uint8_t>(msf[2] - 60);
        ++msf[1];
    }
}

