// Names as the Apple volumes store and order them. Siblings of a catalog are
// ordered by each format's own comparison, because readers find a name by
// searching the B-tree with that comparison: a tree sorted any other way
// hides the entries whose order differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace volumefs {

// Longest HFS name in bytes and HFS+ name in UTF-16 units.
inline constexpr size_t kMaxHFSNameBytes = 31;
inline constexpr size_t kMaxHFSPlusNameUnits = 255;

// Order of two HFS names (Mac Roman bytes): case-insensitive, accents
// significant, as HFS readers compare catalog keys. Negative, zero, positive.
int CompareHFSNames(std::string_view a, std::string_view b);

// Order of two HFS+ names (UTF-16 units as stored): the case-folding
// comparison of HFS+ catalogs, in which ignorable units are skipped and a NUL
// unit sorts after every other.
int CompareHFSPlusNames(std::u16string_view a, std::u16string_view b);

// What the two comparisons above weigh of a name, unit by unit: two names
// whose keys are equal are one name to the catalog. The HFS key holds a
// byte's weight for each Mac Roman byte; the HFS+ key the folded units, the
// ignorable ones left out.
std::string HFSNameKey(std::string_view macRoman);
std::u16string HFSPlusNameKey(std::u16string_view units);

// A name with ':' and '/' swapped: HFS and HFS+ catalogs hold a POSIX
// name's ':' as '/' (':' separates the parts of an HFS path, and no name
// may hold it), so "a:b" is stored "a/b". Mac Roman and UTF-16 alike.
template <typename Text>
Text SwapHfsSeparators(Text name) {
    for (auto& unit : name) {
        if (unit == ':') unit = '/';
        else if (unit == '/') unit = ':';
    }
    return name;
}

// An engine text (UTF-8) as an HFS+ name (':' stored as '/'): canonically decomposed, except the
// ranges HFS+ keeps composed, and cut to kMaxHFSPlusNameUnits, its extension
// kept, without splitting a surrogate pair or a base from its marks.
std::u16string TextToHFSPlusUnits(std::string_view text);

}  // namespace volumefs
