// The UDF primitives the loader trusts: the tag check with its sticky
// failure record, the CRC, d-strings and entity identifiers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "byteio/engine_error.h"
#include "imagemodel/quarnell_control.h"
#include "volumefs/udf_record.h"

using namespace volumefs;

namespace {

// A descriptor of `bytes` with a sound tag at `location`.
std::vector<uint8_t> Descriptor(uint16_t id, uint32_t location, size_t bytes) {
    // Needs more than 16 bytes, as the tag takes the first 16 and the CRC covers the rest. The
    // order counts: body, then CRC, then the checksum, which is taken over the finished tag. For
    // 512 bytes the CRC length is 496.
    std::vector<uint8_t> d(bytes);
    for (size_t i = 16; i < bytes; ++i) d[i] = uint8_t(i * 7);
    d[0] = uint8_t(id);
    d[1] = uint8_t(id >> 8);
    d[2] = 2;
    const auto crcLength = uint16_t(bytes - 16);
    const uint16_t crc = UdfCrc16(&d[16], crcLength);
    d[8] = uint8_t(crc);
    d[9] = uint8_t(crc >> 8);
    d[10] = uint8_t(crcLength);
    d[11] = uint8_t(crcLength >> 8);
    std::memcpy(&d[12], &location, 4);
    d[4] = UdfTagChecksum(d.data());
    return d;
}

}  // namespace

TEST(UdfRecord, CrcIsItuT) {
    const char* text = "123456789";
    // The known check value of "123456789" for polynomial 0x1021 with a start value of 0; a start
    // value of 0xFFFF would give another result.
    EXPECT_EQ(UdfCrc16(reinterpret_cast<const uint8_t*>(text), 9), 0x31C3);
    // Long descriptors (sparing tables) get a real CRC too.
    const auto big = Descriptor(0, 5, 4096);
    QuarnellControl control;
    // The CRC length is 4096 - 16 = 4080, within the bound of 16384 passed here but far above the
    // 496 of a 512-byte descriptor.
    EXPECT_EQ(CheckUdfTag(&control, big, 5, 0, 0, 16384), 0);
}

TEST(UdfRecord, TagChecks) {
    struct Case {
        const char* what;
        void (*patch)(std::vector<uint8_t>&);
        uint32_t location;
        int identifier;
        uint32_t maxCrc;
        int result;
        uint32_t kind;
    };
    const Case cases[] = {
        {"sound", [](std::vector<uint8_t>&) {}, 20, 6, 496, 0, 0},
        {"any identifier", [](std::vector<uint8_t>&) {}, 20, kUdfTagAny, 496, 0, 0},
        {"checksum", [](std::vector<uint8_t>& d) { d[4] ^= 1; }, 20, 6, 496, kErrUdfUnexpectedTag2, kUdfFailChecksum},
        {"identifier", [](std::vector<uint8_t>&) {}, 20, 5, 496, kErrUdfUnexpectedTag, kUdfFailIdentifier},
        {"CRC", [](std::vector<uint8_t>& d) { d[300] ^= 1; }, 20, 6, 496, kErrUdfUnexpectedTag2, kUdfFailCrc},
        {"CRC length above the bound", [](std::vector<uint8_t>&) {}, 20, 6, 100, kErrUdfTagCrc, kUdfFailCrcLength},
        {"location", [](std::vector<uint8_t>&) {}, 21, 6, 496, kErrUdfTagCrc, kUdfFailLocation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new control for each case, because a failure recorded by one would switch off checks
        // in the next.
        QuarnellControl control;
        auto d = Descriptor(6, 20, 512);
        c.patch(d);
        EXPECT_EQ(CheckUdfTag(&control, d, c.location, c.identifier, 0, c.maxCrc), c.result);
        EXPECT_EQ(control.udfLastTagFailure.kind, c.kind);
    }
    // A CRC length past the bytes at hand is never read.
    QuarnellControl control;
    auto d = Descriptor(6, 20, 512);
    // The tag asks for 496 bytes after the first 16, but only 84 are there, so the check must fail
    // without going past them.
    EXPECT_EQ(CheckUdfTag(&control, std::span<const uint8_t>(d).first(100), 20, 6, 0, 496), kErrUdfUnexpectedTag2);
    // A failure left in the record turns off all but the checksum test.
    ResetUdfTagStatus(&control);
    EXPECT_EQ(CheckUdfTag(&control, d, 99, 6, 0, 496), kErrUdfTagCrc);
    EXPECT_EQ(control.udfLastTagFailure.expected, 99u);
    EXPECT_EQ(control.udfLastTagFailure.found, 20u);
    // Identifier 7 is wrong for this descriptor, yet it passes because the location failure above
    // is still recorded. The flipped checksum after it is caught all the same.
    EXPECT_EQ(CheckUdfTag(&control, d, 20, 7, 0, 496), 0);
    d[4] ^= 1;
    EXPECT_EQ(CheckUdfTag(&control, d, 20, 6, 0, 496), kErrUdfUnexpectedTag2);
    // The version check switches itself off after its first mismatch.
    QuarnellControl versioned;
    versioned.udfVersionCheck = true;
    versioned.udfNsrVersion = 3;
    // Flipping the same bit again restores the checksum, so only the version is wrong: the tag
    // says 2 and the control expects 3.
    d[4] ^= 1;
    EXPECT_EQ(CheckUdfTag(&versioned, d, 20, 6, 0, 496), kErrUdfTagCrc);
    EXPECT_FALSE(versioned.udfVersionCheck);
}

TEST(UdfRecord, DStringsAndIdentifiers) {
    // The last byte of the field counts the bytes used, with the leading 8 or 16 included: 5 is
    // that byte plus two 16-bit characters, high byte first.
    const uint8_t ucs2[8] = {16, 0, 'A', 0x00, 0xE9, 0, 0, 5};
    EXPECT_EQ(DecodeUdfFixedDString(ucs2), "A\xC3\xA9");
    const uint8_t latin[6] = {8, 'x', 0xE9, 0, 0, 3};
    EXPECT_EQ(DecodeUdfFixedDString(latin), "x\xC3\xA9");
    const uint8_t unused[4] = {8, 'x', 0, 0};
    EXPECT_EQ(DecodeUdfFixedDString(unused), "");
    // A length of 4 cannot be right in a 4-byte field whose last byte is the length itself, so the
    // result is empty rather than cut off.
    const uint8_t tooLong[4] = {8, 'x', 'y', 4};
    EXPECT_EQ(DecodeUdfFixedDString(tooLong), "");

    uint8_t regid[32] = {};
    std::memcpy(regid + 1, "*UDF LV Info", 12);
    regid[24] = 0x50;
    regid[25] = 0x01;
    EXPECT_TRUE(MatchUdfRegid(regid, "*UDF LV Info"));
    // A prefix is not enough: the text must match to its end.
    EXPECT_FALSE(MatchUdfRegid(regid, "*UDF LV"));
    // The suffix holds the revision, low byte first: it was 0x0150 and becomes 0x0201, which is
    // refused although the text still matches.
    regid[25] = 0x02;
    regid[24] = 0x01;
    EXPECT_FALSE(MatchUdfRegid(regid, "*UDF LV Info"));
}
