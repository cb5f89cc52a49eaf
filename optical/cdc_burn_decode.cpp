// Decoders of the recording answers. A drive's answer is outside input: every
// count is capped by the bytes the answer holds before a field is read.
#include <algorithm>

#include "common/byte_order.h"
#include "optical/cdc_burn_commands.h"
#include "optical/mmc_codes.h"

namespace {

// The mode header precedes the block descriptors, so the first page can start no earlier than byte
// 8.
constexpr uint32_t kModeHeaderLength = 8;
constexpr uint32_t kCapabilitiesReadFieldsEnd = 16;
constexpr uint32_t kShortCapabilitiesPage = 20;  // page length of a page without a speed table
constexpr uint32_t kSpeedCountOffset = 30;
constexpr uint32_t kSpeedTableOffset = 32;
constexpr uint32_t kSpeedDescriptorLength = 4;

constexpr uint32_t kConfigurationHeaderLength = 8;
constexpr uint32_t kFeatureHeaderLength = 4;
constexpr uint16_t kProfileListFeature = 0x0000;
constexpr uint32_t kProfilesOffset = 12;
constexpr uint32_t kProfileDescriptorLength = 4;

constexpr uint32_t kCapacityListHeaderLength = 4;
constexpr uint32_t kMinimumCapacityList = 8;

constexpr uint32_t kPerformanceHeaderLength = 8;
constexpr uint32_t kMinimumPerformanceLength = 20;  // header after its length field, one descriptor

uint8_t Bit(uint8_t byte, int bit) { return static_cast<uint8_t>((byte >> bit) & 1); }

// Bytes a GET CONFIGURATION answer holds: its 4-byte length field plus the
// count it gives, never more than the buffer.
uint32_t ConfigurationLength(const uint8_t* answer, uint32_t length) {
    // Without the four length bytes nothing can be measured; 0 then fails the callers' bounds
    // checks.
    if (length < 4) return 0;
    // The sum is made in 64 bits because a length field of 0xFFFFFFFF plus 4 would wrap to 3 in 32
    // bits.
    return static_cast<uint32_t>(std::min<uint64_t>(length, uint64_t{4} + ReadBe32(answer)));
}

}  // namespace

// Both outputs are reset before the first check, so old values never survive a failure. A page
// without a speed table is still a success, with speeds left empty.
bool CdcDecodeWriteSpeeds(const uint8_t* answer, uint32_t length, _CDC_CAPABILITIES& caps,
                          _Array<_CDC_WRITE_SPEED_DESC>& speeds) {
    speeds.Clear();
    caps = _CDC_CAPABILITIES{};
    if (length < kModeHeaderLength) return false;
    // The mode data length does not count its own two bytes: a field of 60 means 62 bytes.
    const uint32_t available = std::min<uint32_t>(length, 2u + ReadBe16(answer));
    // Bytes 6-7 give the length of the block descriptors, which lie between header and page. With
    // none, the page starts at 8.
    const uint32_t start = kModeHeaderLength + ReadBe16(answer + 6);
    // The page code and page length bytes must both be present before they are read; this also
    // keeps available - start below from wrapping.
    if (start >= length || start + 2 > available) return false;
    const uint8_t* page = answer + start;
    // The mask drops the two top bits, which are flags and not part of the page code.
    if ((page[0] & 0x3F) != mmc::kPageCapabilities) return false;
    const uint32_t pageBytes = std::min<uint32_t>(2u + page[1], available - start);
    if (pageBytes < kCapabilitiesReadFieldsEnd) return false;
    // This call needs at least 16 bytes, which the check above ensures, and covers the CD fields;
    // the DVD bits are added here from byte 2 (reading) and byte 3 (writing).
    CdcDecodeCapabilityPage(page, pageBytes, caps);
    caps.readsDvdRom = Bit(page[2], 3);
    caps.readsDvdR = Bit(page[2], 4);
    caps.readsDvdRam = Bit(page[2], 5);
    caps.writesDvdR = Bit(page[3], 4);
    caps.writesDvdRam = Bit(page[3], 5);
    if (page[1] <= kShortCapabilitiesPage || pageBytes < kSpeedTableOffset) return true;
    const uint32_t room = (pageBytes - kSpeedTableOffset) / kSpeedDescriptorLength;
    // The drive's count is trusted only as far as the page reaches: with 52 page bytes there is
    // room for (52 - 32) / 4 = 5 entries, so a count of 8 becomes 5.
    const uint32_t count = std::min({uint32_t{ReadBe16(page + kSpeedCountOffset)}, kCdcMaxWriteSpeeds, room});
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = page + kSpeedTableOffset + i * kSpeedDescriptorLength;
        if (!speeds.Append(_CDC_WRITE_SPEED_DESC{0, d[1], ReadBe16(d + 2)})) return false;
    }
    return true;
}

// Accepts the answer only when the Profile List is its first feature descriptor. The 12 available
// bytes demanded below cover the header and that descriptor's own header, so bytes 6-7 and 11 can
// be read.
bool CdcDecodeProfiles(const uint8_t* answer, uint32_t length, _Array<_CDC_DEVICE_PROFILE>& profiles,
                       uint16_t* currentProfile) {
    profiles.Clear();
    const uint32_t available = ConfigurationLength(answer, length);
    if (length < 4 || ReadBe32(answer) == 0) return false;
    if (available < kProfilesOffset || ReadBe16(answer + kConfigurationHeaderLength) != kProfileListFeature)
        return false;
    if (currentProfile != nullptr) *currentProfile = ReadBe16(answer + 6);
    const uint32_t room = (available - kProfilesOffset) / kProfileDescriptorLength;
    // Byte 11 is the byte length of the list, not a number of profiles: 16 means four. Its largest
    // value, 255, gives 63, which is kCdcMaxProfiles.
    const uint32_t count = std::min({uint32_t{answer[11]} / kProfileDescriptorLength, kCdcMaxProfiles, room});
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = answer + kProfilesOffset + i * kProfileDescriptorLength;
        if (!profiles.Append(_CDC_DEVICE_PROFILE{ReadBe16(d), Bit(d[2], 0)})) return false;
    }
    return true;
}

// Walks the descriptors from one to the next until the feature matches. The outputs are written
// only on a match.
bool CdcFindFeature(const uint8_t* answer, uint32_t length, uint16_t feature, uint32_t& offset,
                    uint32_t& descriptorLength) {
    const uint32_t available = ConfigurationLength(answer, length);
    for (uint32_t at = kConfigurationHeaderLength; at + kFeatureHeaderLength <= available;) {
        // The length byte leaves out the 4-byte descriptor header: a value of 8 at offset 8 makes
        // 12 bytes, so the next one starts at 20. As the sum is at least 4, the walk moves forward
        // on every pass and must end.
        const uint32_t whole = kFeatureHeaderLength + answer[at + 3];
        if (whole > available - at) return false;  // a descriptor cut off by the answer's end
        if (ReadBe16(answer + at) == feature) {
            offset = at;
            descriptorLength = whole;
            return true;
        }
        at += whole;
    }
    return false;
}

bool CdcDecodeFormatCapacities(const uint8_t* answer, uint32_t length,
                               _Array<_CDC_FORMAT_CAPACITY_DESCRIPTOR>& descriptors) {
    descriptors.Clear();
    if (length < kCapacityListHeaderLength || answer[3] < kMinimumCapacityList) return false;
    const uint32_t room = (length - kCapacityListHeaderLength) / kCdcFormatDescriptorLength;
    // The list length is in bytes, and a partial descriptor at its end is dropped: 20 bytes give
    // two.
    const uint32_t count = std::min<uint32_t>(answer[3] / kCdcFormatDescriptorLength, room);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* d = answer + kCapacityListHeaderLength + i * kCdcFormatDescriptorLength;
        // Byte 4 holds two values: 0x98 splits into format type 0x26 and descriptor type 0.
        const _CDC_FORMAT_CAPACITY_DESCRIPTOR entry{ReadBe32(d), static_cast<uint8_t>(d[4] >> 2),
                                                    static_cast<uint8_t>(d[4] & 0x03), ReadBe24(d + 5)};
        if (!descriptors.Append(entry)) return false;
    }
    return true;
}

bool CdcDecodePerformance(const uint8_t* answer, uint32_t length, _CDC_PERFORMANCE& performance) {
    // Needs 24 bytes in the buffer, the header and one 16-byte descriptor. The drive's own length
    // must reach 20, since it does not count its four bytes. On failure performance is not
    // touched.
    if (length < kPerformanceHeaderLength + 16 || ReadBe32(answer) < kMinimumPerformanceLength) return false;
    const uint8_t* d = answer + kPerformanceHeaderLength;
    performance = _CDC_PERFORMANCE{d[0], ReadBe32(d + 4), ReadBe32(d + 8), ReadBe32(d + 12)};
    return true;
}
