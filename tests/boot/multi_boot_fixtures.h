// Menus for the multi-boot tests: entries made in one line each, and the
// project file's bytes built field by field for golden comparisons.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "boot/multi_boot_image.h"

namespace mbitest {

// An entry; a non-empty host path makes it take its image from that file.
inline _CORVIN_BOOT_ITEM* Add(CorvinMultiBootImage& model, uint32_t kind, uint16_t key, const std::string& text,
                              const std::filesystem::path& host = {}, uint8_t drive = 0) {
    auto item = std::make_unique<_CORVIN_BOOT_ITEM>();
    item->Kind = kind;
    item->HotKey = key;
    item->DriveNumber = drive;
    _CORVIN_BOOT_ITEM::SetText(item->Description, text);
    if (!host.empty()) {
        item->FromHostFile = 1;
        _CORVIN_BOOT_ITEM::SetText(item->ImagePath, host.string());
    }
    model.Items.push_back(std::move(item));
    return model.Items.back().get();
}

// Little-endian fields appended one by one.
struct Bytes {
    std::vector<uint8_t> data;
    Bytes& U8(uint8_t v) {
        data.push_back(v);
        return *this;
    }
    Bytes& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
    Bytes& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
    Bytes& Text(const std::string& s) {
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& Put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) data[at + size_t(i)] = uint8_t(v >> (8 * i));
        return *this;
    }
    size_t Size() const { return data.size(); }
};

}  // namespace mbitest
