/*
 * Checks the tags of UDF descriptors and turns their text fields and allocation descriptors into
 * strings and extents. A failed tag check is recorded in the volume's udfLastTagFailure as well as
 * returned. While a failure stands there, CheckUdfTag tests size and checksum and skips the rest,
 * so a full check needs ResetUdfTagStatus first. The decoders keep no state.
 */
#include "volumefs/udf_record.h"

#include <cstring>

#include "common/byte_order.h"
#include "byteio/engine_error.h"
#include "volumefs/udf_volume.h"
#include "volumefs/iso_record.h"

namespace volumefs {

namespace {

constexpr uint32_t kMinUdfRevision = 0x0100;
constexpr uint32_t kMaxUdfRevision = 0x0200;
constexpr uint8_t kMaxOsClass = 6;
constexpr size_t kRegidIdentifierSize = 23;
constexpr size_t kRegidSuffix = 24;
constexpr uint8_t kDStringUcs2 = 16;

// Results of a tag check.
constexpr int kTagTolerable = kErrUdfTagCrc;
constexpr int kTagWrongIdentifier = kErrUdfUnexpectedTag;
constexpr int kTagBroken = kErrUdfUnexpectedTag2;

int Fail(UdfVolumeState* volume, uint32_t kind, uint32_t location, uint32_t expected, uint32_t found, int result) {
    volume->udfLastTagFailure = UdfTagFailure{kind, location, expected, found};
    return result;
}


}  // namespace

// CRC with polynomial 0x1021, high bit first, starting from 0: the single byte 0x01 gives 0x1021,
// and no bytes give 0.
uint16_t UdfCrc16(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

uint8_t UdfTagChecksum(const uint8_t* tag) {
    uint8_t sum = 0;
    // Byte 4 holds the sum itself, so it is left out; the total wraps modulo 256.
    for (size_t i = 0; i < kUdfTagSize; ++i)
        if (i != 4) sum = static_cast<uint8_t>(sum + tag[i]);
    return sum;
}

void ResetUdfTagStatus(UdfVolumeState* volume) { volume->udfLastTagFailure = UdfTagFailure{}; }

int CheckUdfTag(UdfVolumeState* volume, std::span<const uint8_t> d, uint32_t location, int identifier,
                uint32_t minCrcLength, uint32_t maxCrcLength) {
    if (d.size() < kUdfTagSize) return Fail(volume, kUdfFailCrcLength, location, minCrcLength, 0, kTagBroken);
    const uint8_t sum = UdfTagChecksum(d.data());
    if (sum != d[4]) return Fail(volume, kUdfFailChecksum, location, sum, d[4], kTagBroken);
    if (volume->udfLastTagFailure.kind != 0) return 0;
    const uint32_t id = ReadLe16(&d[0]);
    if (identifier >= 0 && id != static_cast<uint32_t>(identifier))
        return Fail(volume, kUdfFailIdentifier, location, static_cast<uint32_t>(identifier), id, kTagWrongIdentifier);
    const uint32_t crcLength = ReadLe16(&d[10]);
    // A CRC length beyond the bytes at hand cannot be verified: the
    // descriptor is taken as broken, not read past its buffer.
    if (crcLength < minCrcLength || crcLength > maxCrcLength)
        return Fail(volume, kUdfFailCrcLength, location, minCrcLength, crcLength, kTagTolerable);
    if (crcLength > d.size() - kUdfTagSize) return Fail(volume, kUdfFailCrcLength, location, minCrcLength, crcLength, kTagBroken);
    const uint16_t crc = UdfCrc16(&d[kUdfTagSize], crcLength);
    if (crc != ReadLe16(&d[8])) return Fail(volume, kUdfFailCrc, location, crc, ReadLe16(&d[8]), kTagBroken);
    const uint32_t stored = ReadLe32(&d[12]);
    // Tested after the CRC, so a mismatch here means an intact descriptor recorded for another
    // block, reported with the tolerable code.
    if (stored != location) return Fail(volume, kUdfFailLocation, location, location, stored, kTagTolerable);
    if (volume->udfVersionCheck) {
        const uint32_t version = ReadLe16(&d[2]);
        if (version != volume->udfNsrVersion) {
            // Switched off at the first mismatch, so a volume whose tags carry another version
            // reports it once rather than for each descriptor.
            volume->udfVersionCheck = false;
            return Fail(volume, kUdfFailVersion, location, volume->udfNsrVersion, version, kTagTolerable);
        }
    }
    return 0;
}

bool MatchUdfRegid(const uint8_t* regid, const char* identifier) {
    const uint8_t* field = regid + 1;
    // A 23-character identifier fills its field without a terminator, hence strnlen. The lengths
    // must agree, so a mere prefix does not match.
    const size_t used = strnlen(reinterpret_cast<const char*>(field), kRegidIdentifierSize);
    const size_t wanted = std::strlen(identifier);
    if (used != wanted || std::memcmp(field, identifier, wanted) != 0) return false;
    const uint32_t revision = ReadLe16(regid + kRegidSuffix);
    return revision >= kMinUdfRevision && revision <= kMaxUdfRevision && regid[kRegidSuffix + 2] <= kMaxOsClass;
}

std::string DecodeUdfDString(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return {};
    const auto chars = bytes.subspan(1);
    if (bytes[0] == kDStringUcs2) return JolietIdentifierToName(chars.first(chars.size() & ~size_t{1}));
    // One byte a character: Latin-1.
    std::string text;
    for (uint8_t c : chars) {
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else {
            // Latin-1 0xE9 becomes the UTF-8 pair C3 A9.
            text.push_back(static_cast<char>(0xC0 | (c >> 6)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

std::string DecodeUdfFixedDString(std::span<const uint8_t> field) {
    if (field.empty()) return {};
    // The last byte counts the used bytes, the leading encoding byte included: 6 means five
    // one-byte characters. Zero, or a count that would reach the last byte itself, gives an empty
    // string.
    const size_t used = field.back();
    if (used == 0 || used > field.size() - 1) return {};
    return DecodeUdfDString(field.first(used));
}

UdfExtent ParseShortAd(const uint8_t* p, uint16_t partition) {
    // The top two bits of the word are the extent type, the rest its length in bytes: 0x40000800
    // is type 1 with 2048 bytes. A short descriptor names no partition, so the caller supplies it.
    const uint32_t word = ReadLe32(p);
    return UdfExtent{word & kUdfExtentLengthMask, word >> 30, ReadLe32(p + 4), partition};
}

UdfExtent ParseLongAd(const uint8_t* p) {
    const uint32_t word = ReadLe32(p);
    return UdfExtent{word & kUdfExtentLengthMask, word >> 30, ReadLe32(p + 4), ReadLe16(p + 8)};
}

UdfExtent ParseExtAd(const uint8_t* p) {
    const uint32_t word = ReadLe32(p);
    // The block address starts at 12 here, behind the recorded and information lengths.
    return UdfExtent{word & kUdfExtentLengthMask, word >> 30, ReadLe32(p + 12), ReadLe16(p + 16)};
}

}  // namespace volumefs
