// The functions the in-place fuzz targets call on each input, kept in a
// header so the ordinary test suite replays them on tool-made images too.
#pragma once

#include <cstdint>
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

}  // namespace fuzzentry
