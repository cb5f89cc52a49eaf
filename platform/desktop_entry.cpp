/*
 * Writes a program path into the Exec line of a desktop entry and reads it back. Writing applies
 * Exec quoting, then percent doubling and the file's string escapes; reading undoes the string
 * escapes first, then the quoting, then the doubled percent signs. The two directions must change
 * together, or a path written by one will not be recovered by the other.
 */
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
            // Inside the quotes only these four characters take a backslash; a space or an
            // ampersand is covered by the quotes themselves.
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        word = quoted + '"';
    }
    // Field codes are read inside quotes too, and the value is a string of
    // the file, whose own escapes come last (so a backslash inside the quotes
    // is written as four).
    std::string value;
    // For /opt/50%/a$b the word is already "/opt/50%/a\$b" in quotes; this pass doubles the
    // percent sign and the backslash, giving "/opt/50%%/a\\$b".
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
        // The program name must end the line or be followed by a space: with program marlow,
        // "Exec=marlow %f" matches and keeps its " %f", while "Exec=marlowe" is copied unchanged.
        if (line.substr(0, bare.size()) == bare && (line.size() == bare.size() || line[bare.size()] == ' '))
            text += "Exec=" + DesktopExecProgram(path) + std::string(line.substr(bare.size()));
        else text += line;
        // A last line without a line break stays without one.
        if (end < shipped.size()) text += '\n';
        start = end + 1;
    }
    return text;
}

namespace {

constexpr std::string_view kMainGroup = "[Desktop Entry]";

// Returns a view into the caller's text. Dropping the carriage return lets files with CRLF line
// ends match too.
std::string_view TrimmedLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

// The value of key in the main group, as written (escapes kept).
std::string_view MainGroupValue(std::string_view entry, std::string_view key) {
    bool inMain = false;
    size_t start = 0;
    while (start < entry.size()) {
        size_t end = entry.find('\n', start);
        if (end == std::string_view::npos) end = entry.size();
        const std::string_view line = TrimmedLine(entry.substr(start, end - start));
        // Advanced before the checks below, since several of them continue the loop.
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Another group header switches matching off again, so an Exec line in an action's
            // group is not taken for the main one. The first match in the main group wins.
            inMain = line == kMainGroup;
            continue;
        }
        // Splitting at the first equals sign leaves later ones in the value.
        const size_t eq = line.find('=');
        if (!inMain || eq == std::string_view::npos) continue;
        if (TrimmedLine(line.substr(0, eq)) == key) return TrimmedLine(line.substr(eq + 1));
    }
    return {};
}

// A string value of the file with its escapes undone.
std::string Unescaped(std::string_view value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept; before an unlisted
        // character it is dropped, which also turns a double backslash into one.
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's': text += ' '; break;
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case 'r': text += '\r'; break;
            default: text += value[i];
        }
    }
    return text;
}

}  // namespace

std::string DesktopEntryProgram(std::string_view entry) {
    if (entry.size() > kMaxDesktopEntryBytes) return {};
    const std::string exec = Unescaped(MainGroupValue(entry, "Exec"));
    std::string word;
    size_t i = 0;
    if (!exec.empty() && exec.front() == '"') {
        for (i = 1; i < exec.size() && exec[i] != '"'; ++i) {
            // Stepping over the backslash takes the next character literally, so an escaped quote
            // does not end the word.
            if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
            word += exec[i];
        }
        // The loop reached the end without a closing quote.
        if (i == exec.size()) return {};
        ++i;
    } else {
        for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) word += exec[i];
    }
    std::string program;
    for (size_t k = 0; k < word.size(); ++k) {
        program += word[k];
        // Only a doubled percent sign is folded; a single one, as in %f, stays in the result.
        if (word[k] == '%' && k + 1 < word.size() && word[k + 1] == '%') ++k;
    }
    return program;
}

}  // namespace platform
