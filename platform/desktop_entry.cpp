#include "platform/desktop_entry.h"

#include <algorithm>

namespace platform {

std::string DesktopExecProgram(std::string_view path) {
    // Only a path with reserved characters is quoted: some readers of Exec
    // take its first word as it stands.
    constexpr std::string_view kReserved = " \t\n\r\"'\\><~|&;$*?#()`";
    std::string word(path);
    if (std::any_of(word.begin(), word.end(), [&](char c) { return kReserved.find(c) != std::string_view::npos; })) {
        std::string quoted = "\"";
        for (const char c : word) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        word = quoted + '"';
    }
    // Field codes are read inside quotes too, and the value is a string of
    // the file, whose own escapes come last (so a backslash inside the quotes
    // is written as four).
    std::string value;
    for (const char c : word) {
        switch (c) {
            case '%': value += "%%"; break;
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

std::string DesktopEntryForProgram(std::string_view shipped, std::string_view program, std::string_view path) {
    const std::string bare = "Exec=" + std::string(program);
    std::string text;
    size_t start = 0;
    while (start < shipped.size()) {
        size_t end = shipped.find('\n', start);
        if (end == std::string_view::npos) end = shipped.size();
        const std::string_view line = shipped.substr(start, end - start);
        if (line.substr(0, bare.size()) == bare && (line.size() == bare.size() || line[bare.size()] == ' '))
            text += "Exec=" + DesktopExecProgram(path) + std::string(line.substr(bare.size()));
        else text += line;
        if (end < shipped.size()) text += '\n';
        start = end + 1;
    }
    return text;
}

}  // namespace platform
