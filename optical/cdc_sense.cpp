/*
 * Translates sense bytes into a CdcSense and back. Decoding picks the layout from the response
 * code in the first byte and fills the same fields from either one, so callers need not know which
 * format the drive used. Encoding produces the fixed layout only, whatever format the values were
 * decoded from.
 */
#include "optical/cdc_sense.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "optical/mmc_codes.h"

namespace {

// Descriptor-format sense: key, ASC and ASCQ in bytes 1-3, then descriptors;
// the information descriptor (type 0) holds an 8-byte value.
constexpr uint32_t kDescriptorHeader = 8;
constexpr uint8_t kInformationDescriptor = 0x00;
constexpr uint32_t kInformationDescriptorLength = 12;

}  // namespace

// Null or fewer than three bytes gives the all-zero result, whose Failed() is false, so it reads
// the same as no error.
CdcSense CdcDecodeSense(const uint8_t* sense, uint32_t length) {
    CdcSense out;
    if (sense == nullptr || length < 3) return out;
    const uint8_t code = sense[0] & 0x7F;
    if (code == mmc::kSenseDescriptorCurrent || code == mmc::kSenseDescriptorDeferred) {
        out.key = sense[1] & 0x0F;
        // This layout keeps no flags beside the key, so keyByte is the bare key and Failed()
        // depends on it alone.
        out.keyByte = out.key;
        if (length > 2) out.asc = sense[2];
        if (length > 3) out.ascq = sense[3];
        // Byte 7 counts the bytes after the header: 12 there with 20 bytes present gives end 20.
        // Without byte 7, end is 0 and the loop does not run.
        const uint32_t end = length > 7 ? std::min<uint32_t>(length, kDescriptorHeader + sense[7]) : 0;
        for (uint32_t at = kDescriptorHeader; at + 2 <= end;) {
            // Counts the type and length bytes too, so it is at least 2 and the loop always
            // advances.
            const uint32_t whole = 2u + sense[at + 1];
            if (whole > end - at) break;
            if (sense[at] == kInformationDescriptor && whole >= kInformationDescriptorLength) {
                out.infoValid = (sense[at + 2] & mmc::kSenseInfoValid) != 0;
                // Takes the low four bytes of the 8-byte value; the upper half is dropped.
                out.info = ReadBe32(sense + at + 8);
            }
            at += whole;
        }
        return out;
    }
    // Any other response code, zeroed sense included, is read as fixed format.
    out.keyByte = sense[mmc::kSenseKeyByte];
    out.key = out.keyByte & 0x0F;
    if (length > mmc::kSenseAsc) out.asc = sense[mmc::kSenseAsc];
    if (length > mmc::kSenseAscq) out.ascq = sense[mmc::kSenseAscq];
    if (length >= mmc::kSenseInfo + 4) {
        out.infoValid = (sense[0] & mmc::kSenseInfoValid) != 0;
        out.info = ReadBe32(sense + mmc::kSenseInfo);
    }
    return out;
}

void CdcEncodeFixedSense(const CdcSense& decoded, uint8_t* sense, uint32_t length) {
    uint8_t fixed[mmc::kFixedSenseLength] = {};
    fixed[0] = static_cast<uint8_t>(mmc::kSenseFixedCurrent | (decoded.infoValid ? mmc::kSenseInfoValid : 0));
    // keyByte wins because it also carries the flags; a CdcSense filled with only key still
    // encodes correctly.
    fixed[mmc::kSenseKeyByte] = decoded.keyByte != 0 ? decoded.keyByte : decoded.key;
    PutBe32(fixed + mmc::kSenseInfo, decoded.info);
    fixed[mmc::kSenseAdditionalLength] = mmc::kFixedSenseLength - 8;
    fixed[mmc::kSenseAsc] = decoded.asc;
    fixed[mmc::kSenseAscq] = decoded.ascq;
    std::memcpy(sense, fixed, std::min(length, mmc::kFixedSenseLength));
}
