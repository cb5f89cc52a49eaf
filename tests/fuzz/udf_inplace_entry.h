// The function the in-place UDF fuzz target calls on each input, kept in a
// header so the ordinary test suite replays it on tool-made images too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "imagemodel/quarnell_control.h"
#include "tests/fuzz/image_entries.h"

namespace fuzzentry {

// Images larger than this are not saved: one input stays cheap.
constexpr uint64_t kMaxInPlaceImageBytes = 16u << 20;

// Opens `data` as an image in `work`, switches UDF on and saves it in place;
// whatever the save answers, the file must open again or fail cleanly.
// False only when the save grew the file beyond any layout it could need.
inline bool UdfInPlaceEntry(std::span<const uint8_t> data, const std::filesystem::path& work) {
    if (data.size() > kMaxInPlaceImageBytes) return true;
    const auto image = work / "in.iso";
    if (!WriteBytes(image, data)) return true;
    {
        QuarnellControl control;
        if (control.OpenImage(image.c_str(), 0, nullptr, nullptr) != 0 || !control.root) return true;
        control.udfOn = true;
        control.SetModified(true);
        (void)control.UpdateImage(nullptr, nullptr);
    }
    std::error_code ec;
    const uint64_t after = std::filesystem::file_size(image, ec);
    // The old image, what the tree holds again, the descriptors and anchors.
    if (!ec && after > 2 * uint64_t(data.size()) + (4u << 20)) return false;
    QuarnellControl reopened;
    (void)reopened.OpenImage(image.c_str(), 0, nullptr, nullptr);
    return true;
}

}  // namespace fuzzentry
