// The functions the in-place fuzz targets call on each input, kept in a
// header so the ordinary test suite replays them on tool-made images too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>
#include <filesystem>
#include <functional>
#include <span>

#include "imagemodel/quarnell_control.h"
#include "tests/fuzz/image_entries.h"

namespace fuzzentry {

// Images larger than this are not saved: one input stays cheap.
constexpr uint64_t kMaxInPlaceImageBytes = 16u << 20;

// Opens `data` as an image in `work`, lets `choose` switch volumes on or off
// and saves it in place; whatever the save answers, the file must open again
// or fail cleanly. False only when the save grew the file beyond any layout
// it could need.
inline bool InPlaceEntry(std::span<const uint8_t> data, const std::filesystem::path& work,
                         const std::function<void(QuarnellControl&)>& choose) {
    if (data.size() > kMaxInPlaceImageBytes) return true;
    const auto image = work / "in.iso";
    if (!WriteBytes(image, data)) return true;
    {
        QuarnellControl control;
        if (control.OpenImage(image.c_str(), 0, nullptr, nullptr) != 0 || !control.Root()) return true;
        choose(control);
        control.SetModified(true);
        (void)control.UpdateImage(nullptr, nullptr);
    }
    std::error_code ec;
    const uint64_t after = std::filesystem::file_size(image, ec);
    // The old image, what the tree holds again, the descriptors and anchors,
    // an Apple volume's free area.
    if (!ec && after > 2 * uint64_t(data.size()) + (16u << 20)) return false;
    QuarnellControl reopened;
    (void)reopened.OpenImage(image.c_str(), 0, nullptr, nullptr);
    return true;
}

inline bool UdfInPlaceEntry(std::span<const uint8_t> data, const std::filesystem::path& work) {
    return InPlaceEntry(data, work, [](QuarnellControl& c) {
        c.SwitchFileSystems([](FileSystemSet& f) { f.udfOn = true; });
    });
}

// The Apple volume found is written again, or, for inputs of odd length,
// switched off; an image without one gets HFS+.
inline bool HfsInPlaceEntry(std::span<const uint8_t> data, const std::filesystem::path& work) {
    return InPlaceEntry(data, work, [odd = data.size() % 2 == 1](QuarnellControl& c) {
        c.SwitchFileSystems([&](FileSystemSet& f) {
            if (!f.hfsFound && !f.hfsPlusFound) f.hfsPlusOn = true;
            else if (odd) f.hfsOn = f.hfsPlusOn = false;
        });
    });
}

// A raw BIN (base) of a data track followed by audio, with its sheet: the
// input patches bytes of the data track only (five-byte heads: a 32-bit
// offset taken modulo the track, a length, then the bytes), and the image is
// saved in place. Whatever the save answers, not one byte past the data
// track may change and the file may not grow into the audio. False when one
// did.
inline bool BinInPlaceEntry(std::span<const uint8_t> base, std::span<const uint8_t> data,
                            const std::filesystem::path& work) {
    constexpr size_t kRaw = 2352;
    static constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    size_t dataSectors = 0;
    while ((dataSectors + 1) * kRaw <= base.size() && std::equal(kSync, kSync + 12, base.begin() + dataSectors * kRaw))
        ++dataSectors;
    const size_t dataBytes = dataSectors * kRaw;
    if (dataSectors <= 16 || dataBytes >= base.size() || base.size() > kMaxInPlaceImageBytes) return true;
    std::vector<uint8_t> image(base.begin(), base.end());
    for (size_t at = 0; at + 5 <= data.size();) {
        const size_t offset = (uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
                               uint32_t{data[at + 3]} << 24) % dataBytes;
        const size_t length = std::min<size_t>({data[at + 4], data.size() - at - 5, dataBytes - offset});
        std::copy_n(data.begin() + at + 5, length, image.begin() + offset);
        at += 5 + data[at + 4];
    }
    const auto bin = work / "in.bin";
    char sheet[160];
    std::snprintf(sheet, sizeof sheet,
                  "FILE \"in.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                  "    INDEX 01 %02zu:%02zu:%02zu\n",
                  dataSectors / 4500, dataSectors / 75 % 60, dataSectors % 75);
    if (!WriteBytes(bin, image) ||
        !WriteBytes(work / "in.cue", std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(sheet), std::strlen(sheet))))
        return true;
    {
        QuarnellControl control;
        if (control.OpenImage(bin.c_str(), 0, nullptr, nullptr) != 0 || !control.Root()) return true;
        control.SetModified(true);
        (void)control.UpdateImage(nullptr, nullptr);
    }
    std::vector<uint8_t> after;
    if (!ReadBytes(bin, after)) return true;
    return after.size() == image.size() && std::equal(image.begin() + long(dataBytes), image.end(), after.begin() + long(dataBytes));
}

}  // namespace fuzzentry
