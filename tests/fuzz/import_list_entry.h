// The function the import-list fuzz target calls on each input, kept in a
// header so the ordinary test suite replays it too: the bytes as list text,
// parsed; a list that reads gives entries that are not empty, hold no NUL and
// come from the text; anything else gives none.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/main/command_line.h"
#include "ui/main/import_list.h"

namespace fuzzentry {

inline bool ImportListEntry(std::span<const uint8_t> data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    std::vector<std::string> paths = {"stale"};
    const ImportListStatus status = ParseImportList(text, paths);
    if (status != ImportListStatus::Read) return paths.empty();
    for (const std::string& path : paths)
        if (path.empty() || path.find('\0') != std::string::npos || text.find(path) == std::string_view::npos)
            return false;
    // The same bytes as split arguments of a command line.
    std::vector<std::string> arguments;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find(' ', at), text.size());
        arguments.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    const CommandLine line = ParseCommandLine(arguments);
    return line.action != StartAction::OpenImage || !line.imagePath.empty();
}

}  // namespace fuzzentry
