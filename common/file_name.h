// Pieces of file names.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// The text after the last '.' of a name; empty when there is none.
inline const char* ExtensionOf(const char* name) {
    const char* dot = std::strrchr(name, '.');
    return dot ? dot + 1 : "";
}

namespace filename {

// The longest name a Linux folder entry may have, in bytes.
inline constexpr size_t kHostNameMaxBytes = 255;

// An extension longer than this (its '.' included) is cut with the stem:
// past it, the text after the last '.' is part of the name, not a type.
inline constexpr size_t kKeptExtensionUnits = 16;

inline bool ContinuesCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// How long UTF-8 text is: in characters, or in bytes.
inline size_t Units(std::string_view text, bool characters) {
    if (!characters) return text.size();
    size_t count = 0;
    for (char c : text)
        if (!ContinuesCharacter(c)) ++count;
    return count;
}

// Bytes of the longest start of the text that holds at most `limit` units
// and ends on a character boundary.
inline size_t FittingBytes(std::string_view text, size_t limit, bool characters) {
    if (!characters) {
        if (text.size() <= limit) return text.size();
        size_t end = limit;
        while (end > 0 && ContinuesCharacter(text[end])) --end;
        return end;
    }
    size_t end = 0;
    for (size_t taken = 0; end < text.size() && taken < limit; ++taken) {
        ++end;
        while (end < text.size() && ContinuesCharacter(text[end])) ++end;
    }
    return end;
}

// `name` with `suffix` put before its extension, its stem shortened (on a
// character boundary) so that the whole holds at most `limit` units; an
// extension of at most kKeptExtensionUnits is kept whole. With no suffix, a
// name that fits comes back unchanged.
inline std::string FitKeepingExtension(std::string_view name, std::string_view suffix, size_t limit, bool characters) {
    const size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string_view::npos && dot > 0 && dot + 1 < name.size() &&
                              Units(name.substr(dot), characters) <= kKeptExtensionUnits;
    const std::string_view stem = hasExtension ? name.substr(0, dot) : name;
    const std::string_view extension = hasExtension ? name.substr(dot) : std::string_view();
    const size_t fixed = Units(suffix, characters) + Units(extension, characters);
    const size_t room = limit > fixed ? limit - fixed : 0;
    std::string out(stem.substr(0, FittingBytes(stem, room, characters)));
    out.append(suffix).append(extension);
    return out;
}

}  // namespace filename
