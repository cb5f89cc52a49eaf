// The trash reader's entry for the fuzz target and its replay test: any
// bytes as the contents of a .trashinfo file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "marlow/app/recycle_bin.h"

namespace fuzzentry {

// False when an answer breaks what the reader promises.
inline bool MarlowTrashEntry(std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto path = ParseTrashInfo(text);
    if (!path) return true;
    return !path->empty() && path->find('\0') == std::string::npos && path->size() <= text.size();
}

}  // namespace fuzzentry
