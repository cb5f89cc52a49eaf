// A MacBinary II file, as Macs hand files to other systems: a 128-byte
// header (name, type and creator, both forks' lengths, dates, its CRC),
// then each fork padded to 128 bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qclitest {

inline std::vector<uint8_t> MacBinary(const std::string& name, const char* typeCreator, const std::string& data,
                                      const std::string& resource) {
    std::vector<uint8_t> h(128, 0);
    auto be32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    h[1] = uint8_t(name.size());
    std::copy(name.begin(), name.end(), h.begin() + 2);
    std::copy(typeCreator, typeCreator + 8, h.begin() + 65);
    be32(83, uint32_t(data.size()));
    be32(87, uint32_t(resource.size()));
    be32(91, 0xD0000000u);
    be32(95, 0xD0001000u);
    h[122] = h[123] = 129;
    uint16_t crc = 0;
    for (size_t i = 0; i < 124; ++i) {
        crc ^= uint16_t(h[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    h[124] = uint8_t(crc >> 8);
    h[125] = uint8_t(crc);
    std::vector<uint8_t> out = h;
    for (const std::string& fork : {data, resource}) {
        out.insert(out.end(), fork.begin(), fork.end());
        out.resize((out.size() + 127) / 128 * 128, 0);
    }
    return out;
}

}  // namespace qclitest
