/*
 * Matches names against wildcards in one loop with a single point to return to, and cuts image
 * paths into names. Neither keeps state between calls, and a refused path leaves the output list
 * empty.
 */
#include "imagemodel/name_pattern.h"

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool MatchWildcard(std::string_view pattern, std::string_view name) {
    size_t p = 0;
    size_t n = 0;
    // The pattern position after the last '*' and the name position that star
    // is tried at next; every mismatch lets that star take one more character.
    size_t starPattern = std::string_view::npos;
    size_t starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = ++p;
            starName = n;
            continue;
        }
        if (p < pattern.size() && (pattern[p] == '?' || UpperAscii(pattern[p]) == UpperAscii(name[n]))) {
            ++p;
            ++n;
            continue;
        }
        if (starPattern == std::string_view::npos) return false;
        // Retrying the latest star is enough, as an earlier one could gain nothing by taking more.
        // For "*ab" and "aab", 'b' fails on the second 'a', so the star takes the first 'a' and
        // matching resumes at the second.
        p = starPattern;
        n = ++starName;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool SplitImagePath(std::string_view path, std::vector<std::string>& components) {
    components.clear();
    if (!path.empty() && path.front() == '"') {
        path.remove_prefix(1);
        // Searching from the end keeps inner quotes as part of the names; text after the last
        // quote is ignored.
        const size_t close = path.rfind('"');
        if (close == std::string_view::npos) return false;
        path = path.substr(0, close);
    }
    if (!path.empty() && IsSeparator(path.front())) path.remove_prefix(1);
    if (path.empty()) return true;
    size_t start = 0;
    while (true) {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        if (end == start) {
            components.clear();
            return false;
        }
        components.emplace_back(path.substr(start, end - start));
        if (end == path.size()) return true;
        start = end + 1;
        // Without this check a trailing separator would end in an empty name: "a\b\" is refused,
        // though a lone "\" has already returned as the root.
        if (start == path.size()) {
            components.clear();
            return false;
        }
    }
}
