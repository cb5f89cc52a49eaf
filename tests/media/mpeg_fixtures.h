// MPEG program streams for the media tests: three-second clips made by
// ffmpeg for the Video-CD targets, and small hand-built packs for the cases
// no encoder makes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mediatest {

// ffmpeg -target <target> over a three-second test picture and tone; an
// empty path (and a test failure) when ffmpeg is missing or fails.
std::filesystem::path MakeTargetClip(const std::filesystem::path& folder, const std::string& target);

// Writes bit fields most significant bit first.
class BitWriter {
public:
    void Put(uint32_t value, unsigned bits);
    std::vector<uint8_t> Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    unsigned used_ = 8;
};

// Start-code-prefixed pieces of a program stream.
std::vector<uint8_t> PackHeader(int version, unsigned stuffing = 0);
std::vector<uint8_t> Packet(uint8_t streamId, const std::vector<uint8_t>& payload);
std::vector<uint8_t> SequenceHeader(uint32_t width, uint32_t height, unsigned frameRateCode);
std::vector<uint8_t> GopHeader(unsigned seconds, unsigned pictures);
std::vector<uint8_t> PictureHeader(unsigned tref, unsigned codingType);

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts);
// A pack padded with a padding packet to exactly bytes.
std::vector<uint8_t> PadPack(std::vector<uint8_t> pack, size_t bytes);

// The stream's 2,324-byte packs as raw Form 2 sectors (sync, header,
// subheader, user data, zero EDC) behind a RIFF/CDXA header.
std::vector<uint8_t> CdxaFileOf(const std::vector<uint8_t>& stream);

}  // namespace mediatest
