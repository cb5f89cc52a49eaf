#include "imagemodel/iso_names_beside.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imagemodel/node_object.h"
#include "imagemodel/tree_beside.h"

namespace {

// Name comparisons one folder's pairing by name may make.
constexpr uint64_t kMaxNameTrials = uint64_t{1} << 20;

// The length of the UTF-8 character at `at`: 1 for a byte that starts no
// whole character (a name read as Latin-1 has one character a byte).
size_t CodeLength(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    if (lead < 0x80 || length == 1 || at + length > text.size()) return 1;
    for (size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
    return length;
}

// Whether a combining accent (U+0300 to U+036F) starts at `at`: with the
// letter before it, one character as a writer given the composed name sees it.
bool CombiningAt(std::string_view text, size_t at) {
    if (at + 1 >= text.size()) return false;
    const auto lead = static_cast<unsigned char>(text[at]), next = static_cast<unsigned char>(text[at + 1]);
    return (lead == 0xCC && next >= 0x80 && next <= 0xBF) || (lead == 0xCD && next >= 0x80 && next <= 0xAF);
}

// A name as ISO 9660 holds its characters: upper case, one '_' for each
// character other than letters, digits and the dot, a letter and the
// accents that follow it one character.
std::string Folded(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        size_t next = at + CodeLength(text, at);
        bool accented = false;
        while (next < text.size() && CombiningAt(text, next)) {
            next += 2;
            accented = true;
        }
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at])));
        const bool kept = (upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9') || upper == '.';
        folded.push_back(kept && !accented ? upper : '_');
        at = next;
    }
    return folded;
}

// A folded name's stem and extension, split at its last dot; writers put
// '_' for the other dots of a stem.
std::pair<std::string, std::string> StemAndExtension(std::string folded) {
    const size_t dot = folded.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : folded.substr(dot + 1);
    if (dot != std::string::npos) folded.resize(dot);
    std::replace(folded.begin(), folded.end(), '.', '_');
    return {folded, extension};
}

// Names an HFS volume holds have at most this many characters.
constexpr size_t kAppleNameChars = 31;

size_t CharCount(std::string_view text) {
    size_t count = 0;
    for (size_t at = 0; at < text.size(); at += CodeLength(text, at)) ++count;
    return count;
}

// How well an identifier fits a name: its stem begins the name's, or does so
// up to the digits writers put in place of the last characters of
// identifiers that would be the same ("AVERY000").
enum Fit : uint8_t { kNoFit = 0, kNumberedFit = 1, kPrefixFit = 2 };

Fit StemFit(std::string_view stem, std::string_view idStem) {
    if (stem.starts_with(idStem)) return kPrefixFit;
    // The digits, and the '_' writers may put before them ("EMPTY__0").
    const size_t digits = idStem.find_last_not_of("0123456789") + 1;
    const size_t kept = digits == 0 ? 0 : idStem.find_last_not_of('_', digits - 1) + 1;
    return kept > 0 && digits < idStem.size() && stem.size() >= idStem.size() &&
                   stem.starts_with(idStem.substr(0, kept))
               ? kNumberedFit
               : kNoFit;
}

Fit FitOf(std::string_view identifier, std::string_view name) {
    if (const size_t semi = identifier.rfind(';'); semi != std::string_view::npos)
        identifier = identifier.substr(0, semi);
    const auto idParts = StemAndExtension(Folded(identifier));
    const std::string& idStem = idParts.first;
    const std::string& idExtension = idParts.second;
    if (idStem.empty() && idExtension.empty()) return kNoFit;
    const std::string folded = Folded(name);
    const auto fits = [&](const std::string& stem, const std::string& extension) {
        // An identifier of an extension alone (".PROFILE") fits only a name
        // that is one too.
        if ((idStem.empty() && !stem.empty()) || !extension.starts_with(idExtension)) return kNoFit;
        return StemFit(stem, idStem);
    };
    const auto [stem, extension] = StemAndExtension(folded);
    const Fit split = fits(stem, extension);
    // A name an Apple volume cut to its 31 characters may have lost the
    // extension the identifier kept.
    if (split == kNoFit && !idExtension.empty() && !idStem.empty() && name.find('.') == std::string_view::npos &&
        CharCount(name) == kAppleNameChars)
        return StemFit(stem, idStem);
    if (split != kNoFit || !idExtension.empty()) return split;
    // A name whose only dot leads it (".hidden") may become a stem ("_HIDDEN.").
    std::string whole = folded;
    std::replace(whole.begin(), whole.end(), '.', '_');
    return fits(whole, std::string());
}

// --- ISO 9660's name forms, as keys to pair a tree by -------------------

// Identifier lengths writers cut names to: 8.3, 31 (levels 2 and 3), 37 (the
// longest a record of ISO 9660 names holds with no version).
constexpr size_t kShortStem = 8;
constexpr size_t kShortExtension = 3;
constexpr size_t kCutLengths[] = {31, 37};
// Marks a key of a name whose extension an Apple volume's cut may have
// dropped: the extension is not known. No name holds the byte.
constexpr char kExtensionUnknown = '\x01';
// Identifiers this long or longer may have been cut to 31 or 37 characters.
constexpr size_t kNearLongCut = 29;

std::string AsciiUpper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A name's characters as ISO 9660 holds them, its dots kept: letters upper
// case, digits and '_' kept, every other character '_'. A character is a
// code point with the combining accents after it, the way a writer given
// the name composed sees it; perByte gives one '_' for each byte such a
// character takes composed, as writers that read bytes make it.
std::string IsoCharacters(std::string_view name, bool perByte) {
    std::string out;
    out.reserve(name.size());
    for (size_t at = 0; at < name.size();) {
        const size_t length = CodeLength(name, at);
        size_t next = at + length, accents = 0;
        while (next < name.size() && CombiningAt(name, next)) {
            next += 2;
            ++accents;
        }
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(name[at])));
        const bool ascii = static_cast<unsigned char>(name[at]) < 0x80;
        if (ascii && accents == 0) {
            const bool kept = (upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9') || upper == '_' ||
                              upper == '.';
            out.push_back(kept ? upper : '_');
        } else if (!perByte) {
            out.push_back('_');
        } else {
            // A letter with one accent composes to two bytes (Latin letters),
            // with more to three.
            out.append(ascii ? (accents == 1 ? 2 : 3) : length, '_');
        }
        at = next;
    }
    return out;
}

std::string Joined(std::string_view stem, std::string_view extension) {
    std::string out(stem);
    if (!extension.empty()) out.append(".").append(extension);
    return out;
}

// Stem and extension cut to `length` with the extension kept where it fits.
std::string CutKeepingExtension(std::string_view stem, std::string_view extension, size_t length) {
    if (extension.empty()) return std::string(stem.substr(0, length));
    extension = extension.substr(0, length - 2);
    return Joined(stem.substr(0, length - 1 - extension.size()), extension);
}

// A name's identifiers at each cut: 8.3; at 31 and 37 the extension kept
// whole (or to what fits), or cut to what the stem leaves and no shorter
// than 3 characters, or for a name without extension cut a character
// shorter (the '.' counted); whole.
void AddCuts(std::string_view stem, std::string_view extension, std::vector<std::string>& keys) {
    keys.push_back(Joined(stem.substr(0, kShortStem), extension.substr(0, kShortExtension)));
    for (size_t length : kCutLengths) {
        keys.push_back(CutKeepingExtension(stem, extension, length));
        if (extension.empty()) {
            keys.emplace_back(stem.substr(0, length - 1));
            continue;
        }
        const size_t room = stem.size() + 1 < length ? length - 1 - stem.size() : 0;
        keys.push_back(CutKeepingExtension(stem, extension.substr(0, std::max(room, kShortExtension)), length));
    }
    keys.push_back(Joined(stem, extension));
}

// The identifiers of every cut made from a name's ISO 9660 characters: split
// at the last dot (the others become '_'); a name whose only dot leads it
// also without extension; a folder's also with every dot '_', as writers
// that give folders no extension make it.
void AddIdentifiers(const std::string& characters, bool directory, std::vector<std::string>& keys) {
    std::string undotted = characters;
    std::replace(undotted.begin(), undotted.end(), '.', '_');
    const size_t dot = characters.rfind('.');
    if (dot == std::string::npos) {
        AddCuts(characters, {}, keys);
        return;
    }
    AddCuts(std::string_view(undotted).substr(0, dot), std::string_view(characters).substr(dot + 1), keys);
    if (dot == 0 || directory) AddCuts(undotted, {}, keys);
}

// A name an entry of the ISO 9660 tree bears, in the upper case keys are
// compared in: its stem and extension, and the stem's last digits.
struct IdentifierParts {
    std::string stem, extension;
    bool hasExtension = false;
    // The stem without its last digits, and that without the '_' before
    // them: where a writer put digits in place of the end of a name to make
    // it unique ("PLACE000", "DOCS0", "DOCS_1"); the stem when it ends in no
    // digit.
    std::string undigited, lead;
};

IdentifierParts PartsOf(std::string_view name) {
    IdentifierParts parts;
    std::string upper = AsciiUpper(std::string(name));
    const size_t dot = upper.rfind('.');
    parts.hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < upper.size();
    parts.stem = parts.hasExtension ? upper.substr(0, dot) : upper;
    if (parts.hasExtension) parts.extension = upper.substr(dot + 1);
    parts.undigited = parts.stem.substr(0, parts.stem.find_last_not_of("0123456789") + 1);
    parts.lead = parts.undigited.substr(0, parts.undigited.find_last_not_of('_') + 1);
    return parts;
}

bool Numbered(const IdentifierParts& parts) { return parts.undigited.size() < parts.stem.size(); }

// Whether an identifier lies where writers cut names: a stem of 8
// characters (8.3), or near the longer cuts (writers count a version or a
// dot there, or cut the extension short: "SOME_DOTTED_NAME_WITH_MANY_.T").
bool AtCut(const IdentifierParts& parts) {
    const size_t length = parts.stem.size() + (parts.hasExtension ? 1 + parts.extension.size() : 0);
    return parts.stem.size() == kShortStem || length >= kNearLongCut;
}

}  // namespace

void IsoNodeKeys(const QuarnellNodeObject& node, std::vector<std::string>& keys) {
    const std::string_view name = node.name.Text();
    keys.push_back(IsoNameKey(name));
    for (const bool perByte : {false, true}) {
        const std::string characters = IsoCharacters(name, perByte);
        AddIdentifiers(characters, node.IsDirectory(), keys);
        // An Apple volume cuts names to 31 characters, extension and all.
        if (node.IsFile() && name.find('.') == std::string_view::npos && CharCount(name) == kAppleNameChars)
            keys.push_back(characters + kExtensionUnknown);
    }
}

std::string IsoNameKey(std::string_view name) { return IsoCharacters(name, false); }

std::string IsoMadeFromLead(std::string_view name) {
    const IdentifierParts parts = PartsOf(IsoNameKey(name));
    if (Numbered(parts)) return parts.lead;
    return AtCut(parts) ? parts.stem : std::string();
}

bool IsoMadeFrom(std::string_view name, std::string_view key) {
    const IdentifierParts parts = PartsOf(IsoNameKey(name));
    const bool numbered = Numbered(parts);
    const bool extensionUnknown = !key.empty() && key.back() == kExtensionUnknown;
    if (extensionUnknown) key.remove_suffix(1);
    const IdentifierParts from = PartsOf(key);
    const std::string_view start = numbered ? parts.lead : parts.stem;
    if (start.empty() || !std::string_view(from.stem).starts_with(start)) return false;
    // A name the Apple volume cut lost the extension the identifier kept.
    if (extensionUnknown) return parts.hasExtension && AtCut(parts);
    // Digits after the name, or in place of its last characters at its cut.
    if (numbered)
        return from.extension == parts.extension &&
               (from.stem.size() <= parts.undigited.size() || from.stem.size() == parts.stem.size());
    // A cut of the name: its stem and extension begin the name's.
    return from.hasExtension == parts.hasExtension && std::string_view(from.extension).starts_with(parts.extension) &&
           (from.stem.size() > parts.stem.size() || from.extension.size() > parts.extension.size()) && AtCut(parts);
}

std::vector<bool> PairByName(const std::vector<std::string_view>& names,
                             const std::vector<std::string_view>& identifiers,
                             const std::function<bool(size_t name, size_t identifier)>& take) {
    const size_t count = identifiers.size();
    std::vector<bool> paired(names.size(), false);
    // Every name is tried against every identifier.
    if (names.empty() || count == 0 || uint64_t{names.size()} * count > kMaxNameTrials) return paired;
    std::vector<uint8_t> level(names.size() * count, kNoFit);
    for (size_t n = 0; n < names.size(); ++n)
        for (size_t r = 0; r < count; ++r) level[n * count + r] = FitOf(identifiers[r], names[n]);
    std::vector<bool> taken(count, false);
    const auto tryPair = [&](size_t n, size_t r) {
        if (paired[n] || taken[r] || !take(n, r)) return;
        paired[n] = true;
        taken[r] = true;
    };
    // Identifiers that begin a name pair first; numbered ones take what is
    // left.
    for (const uint8_t least : {uint8_t{kPrefixFit}, uint8_t{kNumberedFit}}) {
        const auto fit = [&](size_t n, size_t r) { return !paired[n] && !taken[r] && level[n * count + r] >= least; };
        // Per name how many identifiers it fits and the last of them; per
        // identifier how many names fit it.
        std::vector<size_t> fits(names.size(), 0), only(names.size(), 0), fitted(count, 0);
        for (size_t n = 0; n < names.size(); ++n)
            for (size_t r = 0; r < count; ++r)
                if (fit(n, r)) {
                    ++fits[n];
                    only[n] = r;
                    ++fitted[r];
                }
        for (size_t n = 0; n < names.size(); ++n)
            if (fits[n] == 1 && fitted[only[n]] == 1) tryPair(n, only[n]);
        // A name that fits one identifier only takes it before names that
        // fit more ("zero" before "zero.dat" for "ZERO."); of several, the
        // first, as the numbered identifiers were made after it.
        for (size_t n = 0; n < names.size(); ++n)
            if (fits[n] == 1) tryPair(n, only[n]);
        for (size_t r = 0; r < count; ++r)
            for (size_t n = 0; n < names.size() && !taken[r]; ++n)
                if (fit(n, r)) tryPair(n, r);
    }
    return paired;
}
