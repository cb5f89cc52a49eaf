/*
 * Supplies MPEG test data in two ways: whole clips encoded by ffmpeg and kept for reuse, and
 * streams put together byte by byte. Headers written through BitWriter become packet payloads,
 * packets follow a pack header, and Join strings the pieces together in order. PadPack brings a
 * pack to a fixed size, and CdxaFileOf wraps a finished stream in raw CD sectors.
 */
#include "tests/media/mpeg_fixtures.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"

namespace mediatest {

std::filesystem::path MakeTargetClip(const std::filesystem::path& folder, const std::string& target) {
    if (!testsupport::RequireTool("ffmpeg")) return {};
    // Every test process asks for the same few clips: ffmpeg makes each once
    // per build tree, and callers get their own copy.
    const auto kept = std::filesystem::path(QUARNELL_TEST_SCRATCH).parent_path() / "mpeg-clips" / (target + ".mpg");
    if (!std::filesystem::exists(kept)) {
        std::filesystem::create_directories(kept.parent_path());
        // The process id keeps processes that encode the same clip at once from writing into one
        // file.
        const auto part = kept.parent_path() / (target + "." + std::to_string(getpid()) + ".mpg");
        const auto result = testsupport::RunCommand(
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=3:size=352x288:rate=25 -f lavfi -i sine=duration=3 "
            "-target " + target + " " + testsupport::ShellQuote(part.string()));
        std::error_code ec;
        if (result.status != 0) {
            std::filesystem::remove(part, ec);
            ADD_FAILURE() << "ffmpeg could not make a " << target << " clip";
            return {};
        }
        // Whole or not there: processes making the same clip at once each
        // rename a complete file into place.
        std::filesystem::rename(part, kept, ec);
        if (ec) {
            ADD_FAILURE() << "could not keep the " << target << " clip: " << ec.message();
            return {};
        }
    }
    const auto out = folder / (target + ".mpg");
    std::filesystem::copy_file(kept, out, std::filesystem::copy_options::overwrite_existing);
    return out;
}

// Fills each byte from its top bit and carries on mid-byte between calls: Put(5, 3) gives 0xA0,
// and Put(1, 1) after it makes that 0xB0. used_ starts at 8, so the first bit appends a byte. bits
// may be 32 at most, and higher bits of value are dropped.
void BitWriter::Put(uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
        if (used_ == 8) {
            bytes_.push_back(0);
            used_ = 0;
        }
        bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1u) << (7 - used_));
        ++used_;
    }
}

std::vector<uint8_t> PackHeader(int version, unsigned stuffing) {
    std::vector<uint8_t> bytes = {0, 0, 1, 0xBA};
    if (version == 1) {
        bytes.insert(bytes.end(), {0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91});
    } else {
        bytes.insert(bytes.end(), {0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x00, 0x70, 0xCB});
        // The low three bits hold the number of stuffing bytes that follow, so stuffing must be 0
        // to 7: 5 gives 0xFD and then five 0xFF bytes.
        bytes.push_back(static_cast<uint8_t>(0xF8 | stuffing));
        bytes.insert(bytes.end(), stuffing, 0xFF);
    }
    return bytes;
}

std::vector<uint8_t> Packet(uint8_t streamId, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> bytes = {0, 0, 1, streamId, static_cast<uint8_t>(payload.size() >> 8),
                                  static_cast<uint8_t>(payload.size())};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::vector<uint8_t> SequenceHeader(uint32_t width, uint32_t height, unsigned frameRateCode) {
    BitWriter bits;
    bits.Put(0x000001B3, 32);
    bits.Put(width, 12);
    bits.Put(height, 12);
    bits.Put(12, 4);  // pel aspect ratio 1.125
    bits.Put(frameRateCode, 4);
    // The field counts units of 400 bits per second: 2875 * 400 = 1,150,000.
    bits.Put(2875, 18);  // 1,150,000 bits per second
    bits.Put(1, 1);
    bits.Put(20, 10);
    bits.Put(0, 1);
    bits.Put(0, 2);  // no quantiser matrices
    bits.Put(0, 6);
    return bits.Bytes();
}

// Hours and minutes stay 0, so the time code is just seconds plus pictures, each cut to six bits.
std::vector<uint8_t> GopHeader(unsigned seconds, unsigned pictures) {
    BitWriter bits;
    bits.Put(0x000001B8, 32);
    bits.Put(0, 1);
    bits.Put(0, 5);
    bits.Put(0, 6);
    bits.Put(1, 1);
    bits.Put(seconds, 6);
    bits.Put(pictures, 6);
    bits.Put(1, 1);
    bits.Put(0, 1);
    bits.Put(0, 5);
    return bits.Bytes();
}

std::vector<uint8_t> PictureHeader(unsigned tref, unsigned codingType) {
    BitWriter bits;
    bits.Put(0x00000100, 32);
    bits.Put(tref, 10);
    bits.Put(codingType, 3);
    bits.Put(0xFFFF, 16);  // vbv_delay
    bits.Put(0, 3);
    return bits.Bytes();
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<uint8_t> PadPack(std::vector<uint8_t> pack, size_t bytes) {
    // The 6 is the padding packet's own header. A 47-byte pack gets 2,271 bytes of 0xFF to reach
    // 2,324, and a 2,318-byte one gets an empty packet.
    if (pack.size() + 6 > bytes) {
        ADD_FAILURE() << "pack of " << pack.size() << " bytes does not fit " << bytes;
        return pack;
    }
    const auto padding = Packet(0xBE, std::vector<uint8_t>(bytes - pack.size() - 6, 0xFF));
    pack.insert(pack.end(), padding.begin(), padding.end());
    return pack;
}

std::vector<uint8_t> CdxaFileOf(const std::vector<uint8_t>& stream) {
    // Rounds up: 2,325 bytes need two sectors, the second zero-filled after its one byte.
    const size_t sectors = (stream.size() + 2323) / 2324;
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'C', 'D', 'X', 'A', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                 0, 0, 0, 0, 0x15, 0x55, 'X', 'A', 1, 0, 0, 0, 0, 0, 0, 0, 'd', 'a', 't', 'a'};
    const uint32_t dataBytes = static_cast<uint32_t>(sectors * 2352);
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(dataBytes >> (8 * i)));
    // A RIFF size leaves out the first 8 bytes. The header is 44 bytes once the data length is
    // appended, so one sector gives 36 + 2352 = 2388; taken any earlier, the size would be short.
    const uint32_t riffBytes = static_cast<uint32_t>(file.size() - 8 + dataBytes);
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(riffBytes >> (8 * i));
    for (size_t s = 0; s < sectors; ++s) {
        // The zero fill supplies what is not set below: the last sync byte, the sector address,
        // and the four EDC bytes from 24 + 2324 = 2348 on.
        std::vector<uint8_t> sector(2352, 0);
        sector[0] = 0;
        std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
        sector[15] = 2;
        const uint8_t sub[4] = {1, 1, 0x62, 0x0F};
        for (int copy = 0; copy < 2; ++copy) std::copy(sub, sub + 4, sector.begin() + 16 + 4 * copy);
        const size_t from = s * 2324, n = std::min<size_t>(2324, stream.size() - from);
        std::copy(stream.begin() + from, stream.begin() + from + n, sector.begin() + 24);
        file.insert(file.end(), sector.begin(), sector.end());
    }
    return file;
}

}  // namespace mediatest
