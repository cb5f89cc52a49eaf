/*
 * Puts emulated optical drives behind the device layer, sends them raw commands and makes the test
 * data and checks to judge them by. A test builds its image first and then starts the layer on it,
 * because the drive list is taken once, in the constructor. The sector checks keep no state and
 * recompute the codes from the bytes alone.
 */
#include "tests/optical/optical_fixture.h"

#include <cstdlib>
#include <cstring>

#include "optical/emulated/drive_spec.h"

namespace opticaltest {

EmulatedLayer::EmulatedLayer(const std::string& drives) {
    setenv(emulated::kEmulatedDrivesVariable, drives.c_str(), 1);
    CdcInitialize();
    CdcGetDeviceList(drives_);
}

EmulatedLayer::~EmulatedLayer() {
    CdcShutdown();
    unsetenv(emulated::kEmulatedDrivesVariable);
}

RawResult RunRaw(_CDC_HANDLE1* drive, const std::vector<uint8_t>& cdb, uint32_t dataLength, uint32_t direction) {
    RawResult result;
    // Zero-filled, so bytes the drive does not deliver read as 0. The request only borrows this
    // buffer and result.sense, so result must outlive the CdcExecute call.
    result.data.assign(dataLength, 0);
    _CDC_REQUEST request{};
    request.size = kCdcRequestSize;
    request.timeout = kCdcTimeoutSeconds;
    request.direction = direction;
    request.dataLength = dataLength;
    request.data = dataLength ? result.data.data() : nullptr;
    request.senseLength = sizeof(result.sense);
    request.sense = result.sense;
    request.cdbLength = static_cast<uint32_t>(cdb.size());
    if (!cdb.empty()) std::memcpy(request.cdb, cdb.data(), std::min<size_t>(cdb.size(), sizeof(request.cdb)));
    result.carried = CdcExecute(drive, &request);
    result.status = request.status;
    return result;
}

std::vector<uint8_t> PatternBytes(size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    // Seed 0 starts from 1, not from 0, a state the xorshift steps below would never leave. The
    // odd factor gives different seeds different starting states.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 11);
    }
    return bytes;
}

std::filesystem::path MakeIso(const testsupport::ScratchDir& scratch, const std::string& name) {
    const std::filesystem::path tree = scratch / (name + "-tree");
    std::filesystem::create_directories(tree / "sub");
    // Neither size is a multiple of 2048 (300000 = 146 * 2048 + 992), so both files end inside a
    // sector.
    testsupport::WriteFileBytes(tree / "first.bin", PatternBytes(300000, 1));
    testsupport::WriteFileBytes(tree / "sub" / "second.bin", PatternBytes(70001, 2));
    const std::filesystem::path iso = scratch / name;
    const auto made = testsupport::RunCommand("xorriso -as mkisofs -quiet -R -J -o " + testsupport::ShellQuote(iso) +
                                              " " + testsupport::ShellQuote(tree) + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return iso;
}

uint32_t EdcBitwise(const uint8_t* data, size_t length) {
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        // Least significant bit first, with no final inversion: a lone byte 0x80 shifts down to 1
        // in seven steps, and the eighth gives 0xD8018001.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xD8018001u : 0);
    }
    return crc;
}

namespace {

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, multiplication by shifting.
uint8_t GfMul(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b) {
        if (b & 1) product ^= a;
        // The cast drops the bit shifted out and 0x1D stands in for it: 0x80 times 2 is 0x100,
        // which becomes 0x1D.
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
        b >>= 1;
    }
    return product;
}

// A Reed-Solomon codeword c_0 .. c_{n-1} is valid when sum c_i = 0 and
// sum c_i * alpha^(n-1-i) = 0 (Horner's rule with alpha = 2).
bool CodewordValid(const std::vector<uint8_t>& word) {
    uint8_t s0 = 0, s1 = 0;
    for (uint8_t c : word) {
        s0 ^= c;
        s1 = static_cast<uint8_t>(GfMul(s1, 2) ^ c);
    }
    return s0 == 0 && s1 == 0;
}

}  // namespace

// raw must hold a whole 2352-byte sector, since the last Q parity byte is h[2339], which is
// raw[2351]. An all-zero sector passes, as zero words are valid.
bool EccSyndromesZero(const uint8_t* raw) {
    const uint8_t* h = raw + 12;  // P and Q cover the sector from its header
    // P: 86 columns of 24 data bytes, stride 86, then their two parity rows.
    for (int column = 0; column < 86; ++column) {
        std::vector<uint8_t> word;
        for (int row = 0; row < 26; ++row) word.push_back(h[column + 86 * row]);
        if (!CodewordValid(word)) return false;
    }
    // Q: 52 diagonals of 43 bytes, each step 88 bytes on, wrapping at 2236,
    // then their parity bytes at 2236 + d and 2236 + 52 + d.
    for (int d = 0; d < 52; ++d) {
        std::vector<uint8_t> word;
        // The low bit of d picks the byte of a 16-bit pair and the rest picks the row: d = 3
        // starts at 87.
        int index = (d >> 1) * 86 + (d & 1);
        for (int j = 0; j < 43; ++j) {
            word.push_back(h[index]);
            index = (index + 88) % 2236;
        }
        word.push_back(h[2236 + d]);
        word.push_back(h[2236 + 52 + d]);
        if (!CodewordValid(word)) return false;
    }
    return true;
}

}  // namespace opticaltest
