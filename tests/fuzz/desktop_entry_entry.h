// The entry the desktop-entry fuzz target calls on each input, kept in a
// header so the ordinary suite replays it: the Exec reader never gives more
// than it was given, gives nothing for an entry over its limit, and reads
// back any non-empty path (the input taken as one) exactly as the writer put it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/desktop_entry.h"

namespace fuzzentry {

inline bool DesktopEntryEntry(std::span<const uint8_t> input) {
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    const std::string program = platform::DesktopEntryProgram(text);
    if (program.size() > text.size()) return false;
    if (text.size() > platform::kMaxDesktopEntryBytes) return program.empty();
    if (text.empty() || text.find('\0') != std::string_view::npos) return true;
    const std::string entry = "[Desktop Entry]\nExec=" + platform::DesktopExecProgram(text) + " %f\n";
    return entry.size() > platform::kMaxDesktopEntryBytes || platform::DesktopEntryProgram(entry) == text;
}

}  // namespace fuzzentry
