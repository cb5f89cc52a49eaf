// EDC and ECC checked against a plain reading of the CD-ROM standard: the EDC
// as a bit-serial CRC built from the polynomial's exponents, the P and Q
// parity through the syndromes of the two check matrices, with GF(2^8)
// arithmetic done bit by bit. Nothing here calls the engine's tables.
#include "byteio/edc_ecc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "tests/support/edc_check.h"

using edccheck::BitSerialEdc;
using edccheck::ParityHolds;

namespace {

using Sector = std::array<uint8_t, kRawSectorSize>;

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

Sector BlankSector(uint8_t minute, uint8_t second, uint8_t frame, uint8_t mode) {
    Sector s{};
    std::memset(s.data() + 1, 0xFF, 10);
    s[12] = minute;
    s[13] = second;
    s[14] = frame;
    s[15] = mode;
    return s;
}

enum class Fill { Zero, Ones, Counting, Random };

void FillUserData(uint8_t* data, Fill fill, unsigned seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < kUserDataSize; ++i) {
        switch (fill) {
        case Fill::Zero: data[i] = 0; break;
        case Fill::Ones: data[i] = 0xFF; break;
        case Fill::Counting: data[i] = static_cast<uint8_t>(i * 7 + 3); break;
        case Fill::Random: data[i] = static_cast<uint8_t>(rng()); break;
        }
    }
}

struct SectorCase {
    const char* name;
    uint8_t minute, second, frame;
    Fill fill;
};

const SectorCase kSectors[] = {
    {"zero at 00:02:00", 0x00, 0x02, 0x00, Fill::Zero},
    {"ones at 00:02:74", 0x00, 0x02, 0x74, Fill::Ones},
    {"counting at 12:34:56", 0x12, 0x34, 0x56, Fill::Counting},
    {"random at 79:59:74", 0x79, 0x59, 0x74, Fill::Random},
    {"random at 00:00:00", 0x00, 0x00, 0x00, Fill::Random},
};

}  // namespace

TEST(Edc, MatchesBitSerialCrc) {
    EXPECT_EQ(ComputeEdc(nullptr, 0), 0u);
    const uint8_t one = 0x01;
    EXPECT_EQ(ComputeEdc(&one, 1), BitSerialEdc(&one, 1));
    EXPECT_EQ(ComputeEdc(&one, 1), 0x90910101u);  // entry 1 of the byte table
    std::vector<uint8_t> data(4099);
    std::mt19937 rng(5);
    for (auto& byte : data) byte = static_cast<uint8_t>(rng());
    for (size_t length : {1u, 2u, 3u, 7u, 2056u, 2064u, 2332u, 4099u})
        EXPECT_EQ(ComputeEdc(data.data(), length), BitSerialEdc(data.data(), length)) << length;
    // Every remainder of 16 and 64 on both sides of the length where long
    // runs are folded rather than taken through the table, from unaligned starts.
    for (size_t start = 0; start < 3; ++start)
        for (size_t length = 0; length <= 300; ++length)
            ASSERT_EQ(ComputeEdc(data.data() + start, length), BitSerialEdc(data.data() + start, length))
                << start << " " << length;
}

TEST(Edc, KnownValueOfMode1ZeroSector) {
    Sector s = BlankSector(0x00, 0x02, 0x00, 1);
    FinishMode1Sector(s.data());
    EXPECT_EQ(Le32(s.data() + 2064), 0x2B6813C5u);
    EXPECT_EQ(Le32(s.data() + 2064), BitSerialEdc(s.data(), 2064));
}

TEST(EccSectors, Mode1TableMatchesIndependentChecker) {
    for (const auto& c : kSectors) {
        SCOPED_TRACE(c.name);
        Sector s = BlankSector(c.minute, c.second, c.frame, 1);
        FillUserData(s.data() + 16, c.fill, c.minute);
        std::memset(s.data() + 2064, 0xA5, kRawSectorSize - 2064);  // stale tail must be replaced
        const Sector before = s;
        FinishMode1Sector(s.data());
        EXPECT_EQ(0, std::memcmp(s.data(), before.data(), 2064)) << "data area changed";
        EXPECT_EQ(Le32(s.data() + 2064), BitSerialEdc(s.data(), 2064));
        for (int i = 2068; i < 2076; ++i) EXPECT_EQ(s[i], 0) << i;
        EXPECT_TRUE(ParityHolds(s.data() + 12));
        // Running P and Q again over the finished sector changes nothing.
        Sector again = s;
        ComputeEccP(again.data() + 12);
        ComputeEccQ(again.data() + 12);
        EXPECT_EQ(again, s);
    }
}

TEST(EccSectors, Mode2Form1TableMatchesIndependentChecker) {
    for (const auto& c : kSectors) {
        SCOPED_TRACE(c.name);
        Sector s = BlankSector(c.minute, c.second, c.frame, 2);
        const uint8_t subheader[8] = {0, 0, 8, 0, 0, 0, 8, 0};
        std::memcpy(s.data() + 16, subheader, 8);
        FillUserData(s.data() + 24, c.fill, c.second);
        const Sector before = s;
        FinishMode2Form1Sector(s.data());
        EXPECT_EQ(0, std::memcmp(s.data(), before.data(), 2072)) << "header or data changed";
        EXPECT_EQ(Le32(s.data() + 2072), BitSerialEdc(s.data() + 16, 2056));
        // Form 1 parity is taken with the header as zero.
        Sector zeroed = s;
        std::memset(zeroed.data() + 12, 0, 4);
        EXPECT_TRUE(ParityHolds(zeroed.data() + 12));
        if (c.minute || c.second || c.frame) {
            EXPECT_FALSE(ParityHolds(s.data() + 12));
        }
    }
}

TEST(EccSectors, CorruptedParityIsDetectedByTheChecker) {
    // Guards the checker itself: a single flipped byte must fail it.
    Sector s = BlankSector(0x00, 0x02, 0x10, 1);
    FillUserData(s.data() + 16, Fill::Random, 9);
    FinishMode1Sector(s.data());
    for (size_t offset : {16u, 2076u, 2247u, 2248u, 2351u}) {
        Sector broken = s;
        broken[offset] ^= 0x40;
        EXPECT_FALSE(ParityHolds(broken.data() + 12)) << offset;
    }
}
