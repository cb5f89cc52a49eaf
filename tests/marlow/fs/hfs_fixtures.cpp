/*
 * Builds, alters and inspects HFS and HFS+ material for tests, partly by editing bytes and partly
 * by running command-line tools. MacBinary files are packed and unpacked here, a partition can be
 * cut out of an Apple partition map, and an HFS+ image in memory can be enlarged. Listings from
 * hls are parsed into a map keyed by UTF-8 path. The hfsutils commands remember the mounted volume
 * in a file under HOME, so calls that belong together must pass the same home folder.
 */
#include "tests/marlow/fs/hfs_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/mac_roman.h"
#include "tests/fuzz/reader_walk.h"

namespace fs = std::filesystem;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace hfstest {

namespace {

// Works from the high bit down with polynomial 0x1021 and a start value of 0. The single byte 0x01
// is shifted to 0x8000 after seven rounds, and the eighth turns it into 0x1021.
uint16_t Crc16Xmodem(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

// Stores the highest byte first: 0x01020304 becomes 01 02 03 04. The vector must already reach
// four bytes past `at`.
void PutBe32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
}

uint32_t Be32At(const std::vector<uint8_t>& v, size_t at) {
    return (uint32_t{v[at]} << 24) | (uint32_t{v[at + 1]} << 16) | (uint32_t{v[at + 2]} << 8) | v[at + 3];
}

// Rounds up the size of the whole buffer, which works for a fork because what precedes it is
// already a multiple of 128. A fork of 300 bytes takes 384, and an empty one adds nothing.
void AppendPadded(std::vector<uint8_t>& out, const std::string& fork) {
    out.insert(out.end(), fork.begin(), fork.end());
    out.resize((out.size() + 127) / 128 * 128, 0);
}

}  // namespace

testsupport::CommandResult Hfs(const fs::path& home, const std::string& command) {
    return RunCommand("export HOME=" + ShellQuote(home.string()) + "; " + command);
}

std::vector<uint8_t> MacBinary(const std::string& name, const std::string& data, const std::string& resource) {
    std::vector<uint8_t> out(128, 0);
    // The name follows its length byte and must fit in 63 bytes, as the type and creator start at
    // offset 65.
    out[1] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), out.begin() + 2);
    std::memcpy(out.data() + 65, "TEXTttxt", 8);
    PutBe32(out, 83, static_cast<uint32_t>(data.size()));
    PutBe32(out, 87, static_cast<uint32_t>(resource.size()));
    out[122] = 129;  // MacBinary II
    out[123] = 129;
    // The checksum covers the first 124 bytes, so the header fields have to be set before this
    // point.
    const uint16_t crc = Crc16Xmodem(out.data(), 124);
    out[124] = static_cast<uint8_t>(crc >> 8);
    out[125] = static_cast<uint8_t>(crc);
    AppendPadded(out, data);
    AppendPadded(out, resource);
    return out;
}

bool MacBinaryForks(const std::vector<uint8_t>& file, std::string& data, std::string& resource) {
    if (file.size() < 128) return false;
    const uint32_t dataLength = Be32At(file, 83);
    const uint32_t resourceLength = Be32At(file, 87);
    // The resource fork starts at the next multiple of 128 after the data: with 300 data bytes
    // that is 128 + 384 = 512. On failure the output strings keep their old values.
    const size_t resourceAt = 128 + (size_t{dataLength} + 127) / 128 * 128;
    if (128 + size_t{dataLength} > file.size() || resourceAt + resourceLength > file.size()) return false;
    data.assign(file.begin() + 128, file.begin() + 128 + dataLength);
    resource.assign(file.begin() + static_cast<ptrdiff_t>(resourceAt),
                    file.begin() + static_cast<ptrdiff_t>(resourceAt + resourceLength));
    return true;
}

std::unique_ptr<THFS> MountHfs(TStorage& storage, bool deletedMode) {
    return fuzzentry::MountInMode<THFS, THFS_Reader, THFS_Garnock>(storage, deletedMode);
}

bool CarveApplePartition(const fs::path& image, const std::string& type, const fs::path& out) {
    const std::vector<uint8_t> head = [&] {
        // The buffer starts zeroed, so an image shorter than 64 sectors fails the signature tests
        // instead of giving random bytes.
        std::vector<uint8_t> b(64 * 512, 0);
        std::ifstream in(image, std::ios::binary);
        in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return b;
    }();
    if (head[0] != 'E' || head[1] != 'R') return false;
    const uint32_t blockSize = (uint32_t{head[2]} << 8) | head[3];
    for (size_t entry = 1; entry < 63; ++entry) {
        const size_t at = entry * 512;
        if (head[at] != 'P' || head[at + 1] != 'M') break;
        const std::string entryType(reinterpret_cast<const char*>(head.data() + at + 48));
        if (entryType != type) continue;
        const uint64_t start = uint64_t{Be32At(head, at + 8)} * blockSize;
        const uint64_t count = uint64_t{Be32At(head, at + 12)} * blockSize;
        // The byte flags let dd use large blocks although the start and length needn't be
        // multiples of 1 MiB. The first entry of the wanted type decides the result.
        return RunCommand("dd if=" + ShellQuote(image.string()) + " of=" + ShellQuote(out.string()) +
                          " iflag=skip_bytes,count_bytes skip=" + std::to_string(start) +
                          " count=" + std::to_string(count) + " bs=1M status=none")
                   .status == 0;
    }
    return false;
}

// Enlarges the volume within the bitmap it already has. The header starts at byte 1024, and the
// helpers take offsets relative to it. It fails without changes if the volume wouldn't grow or the
// bitmap's first extent has too few bits; one 4096-byte block covers 32,768 blocks.
bool GrowHfsPlus(std::vector<uint8_t>& d, uint32_t blocks) {
    constexpr size_t h = 1024;
    auto get = [&](size_t at) { return Be32At(d, h + at); };
    auto put = [&](size_t at, uint32_t v) { PutBe32(d, h + at, v); };
    const uint32_t blockSize = get(40), old = get(44), free = get(48);
    const uint32_t bitmapStart = get(112 + 16), bitmapBlocks = get(112 + 20);
    if (blocks <= old || uint64_t{bitmapBlocks} * blockSize * 8 < blocks) return false;
    put(112, 0);  // logical size (64 bits): the whole bitmap
    put(112 + 4, bitmapBlocks * blockSize);
    d.resize(size_t{blocks} * blockSize, 0);
    for (uint32_t b = old; b < blocks; ++b) {
        // Bits run from the highest down, so block 10 is 0x20 in byte 1. New blocks are marked
        // free except the last, which is kept for the header copy; growing from 100 to 200 blocks
        // adds 99 free ones.
        uint8_t& byte = d[size_t{bitmapStart} * blockSize + b / 8];
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (b % 8));
        byte = b == blocks - 1 ? (byte | bit) : (byte & ~bit);
    }
    put(44, blocks);
    put(48, free + (blocks - old) - 1);
    put(4, (get(4) & ~0x8000u) | 0x100u);  // unlocked, cleanly unmounted
    // The copy near the end is made last, so that it includes the new sizes and flags.
    std::copy_n(d.begin() + h, 512, d.end() - 1024);
    return true;
}

std::map<std::string, HlsEntry> HlsListing(const fs::path& home, const fs::path& image) {
    // The status is saved before humount runs, so a failed hmount or hls isn't hidden by the
    // unmount.
    const auto r = Hfs(home, "hmount " + ShellQuote(image.string()) + " >/dev/null && hls -alR; s=$?; humount; exit $s");
    EXPECT_EQ(r.status, 0);
    std::map<std::string, HlsEntry> out;
    std::istringstream in(r.output);
    std::string line, folder;
    const std::regex header(R"(^:(.*):$)");
    // The resource size comes before the data size in these lines. The date ends in a time or a
    // year, and the rest is the name, spaces included.
    const std::regex file(R"(^[fF]\S*\s+\S+/\S+\s+(\d+)\s+(\d+) \w{3} [ \d]\d (?:\d\d:\d\d|\s\d{4}) (.*)$)");
    const std::regex dir(R"(^d\S*\s+\d+ items?\s+\w{3} [ \d]\d (?:\d\d:\d\d|\s\d{4}) (.*)$)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, header)) {
            // A header such as ":a:b:" becomes the prefix "a/b/" for the lines after it. Before
            // the first header the prefix is empty, so those entries get bare names.
            folder = platform::MacRomanToUtf8(std::string(m[1]));
            for (char& c : folder)
                if (c == ':') c = '/';
            folder += "/";
        } else if (std::regex_match(line, m, file)) {
            HlsEntry e;
            e.resource = std::stoull(m[1]);
            e.data = std::stoull(m[2]);
            out[folder + platform::MacRomanToUtf8(std::string(m[3]))] = e;
        } else if (std::regex_match(line, m, dir)) {
            out[folder + platform::MacRomanToUtf8(std::string(m[1]))] = HlsEntry{true, 0, 0};
        }
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const HlsEntry& e) {
    return out << (e.folder ? "folder" : "file") << " data " << e.data << " rsrc " << e.resource;
}

// Writes each Mac Roman byte as a backslash and three octal digits, so "A" becomes \101. The fixed
// width keeps a digit that follows from being read as part of the escape, and the unsigned loop
// variable keeps high bytes from turning negative.
std::string PrintfMacRoman(const std::string& utf8) {
    std::string mac;
    EXPECT_TRUE(platform::Utf8ToMacRoman(utf8, mac)) << utf8;
    std::string out;
    char hex[8];
    for (unsigned char c : mac) {
        std::snprintf(hex, sizeof hex, "\\%03o", c);
        out += hex;
    }
    return out;
}

}  // namespace hfstest
