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

// Names an HFS volume holds have at most this many characters.
constexpr size_t kAppleNameChars = 31;

size_t CharCount(std::string_view text) {
    size_t count = 0;
    for (size_t at = 0; at < text.size(); at += CodeLength(text, at)) ++count;
    return count;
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

// How a writer reads a name's characters: as code points with the
// combining accents after them (the way it sees the name composed), as code
// points each (an accent apart from its letter), as the bytes such a
// composed character takes, or as the bytes the name holds.
enum class IsoReading { kCharacters, kCodePoints, kComposedBytes, kBytes };

// A name's characters as ISO 9660 holds them, its dots kept: letters upper
// case, digits and '_' kept, every other character (or, read as bytes,
// every byte of one) '_'.
std::string IsoCharacters(std::string_view name, IsoReading reading) {
    const bool perByte = reading == IsoReading::kComposedBytes || reading == IsoReading::kBytes;
    const bool composed = reading == IsoReading::kCharacters || reading == IsoReading::kComposedBytes;
    std::string out;
    out.reserve(name.size());
    for (size_t at = 0; at < name.size();) {
        const size_t length = CodeLength(name, at);
        size_t next = at + length, accents = 0;
        while (composed && next < name.size() && CombiningAt(name, next)) {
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
    // The stem without its last digits (or genisoimage's count past nine:
    // "CHAPT00A"), and that without the '_' before them: where a writer put
    // digits in place of the end of a name to make it unique ("PLACE000",
    // "DOCS0", "DOCS_1"); the stem when it ends in no such count.
    std::string undigited, lead;
};

// genisoimage counts the names it numbers in three characters of digits
// and letters (000 to 009, then 00A to 00Z, then 010): a stem ending in
// such a count past nine, a letter and a digit in it, in place of the end
// of a stem at its cut or after a shorter one.
constexpr size_t kCounterChars = 3;

bool CountedPastNine(std::string_view stem) {
    if (stem.size() <= kCounterChars || stem.size() > kShortStem) return false;
    bool letter = false, digit = false;
    for (const char c : stem.substr(stem.size() - kCounterChars)) {
        letter = letter || (c >= 'A' && c <= 'Z');
        digit = digit || (c >= '0' && c <= '9');
        if (!(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) return false;
    }
    return letter && digit;
}

IdentifierParts PartsOf(std::string_view name) {
    IdentifierParts parts;
    std::string upper = AsciiUpper(std::string(name));
    const size_t dot = upper.rfind('.');
    parts.hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < upper.size();
    parts.stem = parts.hasExtension ? upper.substr(0, dot) : upper;
    if (parts.hasExtension) parts.extension = upper.substr(dot + 1);
    parts.undigited = CountedPastNine(parts.stem) ? parts.stem.substr(0, parts.stem.size() - kCounterChars)
                                                   : parts.stem.substr(0, parts.stem.find_last_not_of("0123456789") + 1);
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
    IsoNameKeys(node.name.Text(), node.kind, keys);
}

void IsoNameKeys(std::string_view name, uint32_t kind, std::vector<std::string>& keys) {
    keys.push_back(IsoNameKey(name));
    // A writer may have been given the name decomposed: read apart, its
    // accents are characters (or bytes) of their own.
    const bool ascii = AsciiName(name);
    const std::string decomposed = ascii ? std::string(name) : DecomposedName(name);
    const auto add = [&](std::string_view form, IsoReading reading) {
        const std::string characters = IsoCharacters(form, reading);
        AddIdentifiers(characters, kind == kNodeDirectory, keys);
        // An Apple volume cuts names to 31 characters, extension and all.
        if (kind == kNodeFile && name.find('.') == std::string_view::npos && CharCount(name) == kAppleNameChars)
            keys.push_back(characters + kExtensionUnknown);
    };
    // Every reading of an ASCII name is one.
    for (const IsoReading reading :
         {IsoReading::kCharacters, IsoReading::kCodePoints, IsoReading::kComposedBytes, IsoReading::kBytes})
        if (!ascii || reading == IsoReading::kCharacters) add(name, reading);
    if (decomposed != name)
        for (const IsoReading reading : {IsoReading::kCodePoints, IsoReading::kBytes}) add(decomposed, reading);
}

std::string IsoNameKey(std::string_view name) { return IsoCharacters(name, IsoReading::kCharacters); }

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
    // Digits after the name (which may end in digits of its own: "E1" is
    // "E1000"), or in place of its last characters at its cut (where the
    // name and the digits would not fit: "README" numbered is "READM000").
    if (numbered)
        return from.extension == parts.extension &&
               (from.stem.size() <= parts.undigited.size() || from.stem.size() == parts.stem.size() ||
                (from.stem.size() < parts.stem.size() && parts.stem.starts_with(from.stem)) || AtCut(parts));
    // A cut of the name: its stem and extension begin the name's.
    return from.hasExtension == parts.hasExtension && std::string_view(from.extension).starts_with(parts.extension) &&
           (from.stem.size() > parts.stem.size() || from.extension.size() > parts.extension.size()) && AtCut(parts);
}


std::vector<std::pair<size_t, size_t>> PairIdentifiersWithNames(
    const std::vector<std::pair<std::string_view, uint32_t>>& named, const std::vector<std::string_view>& identifiers,
    const std::function<bool(size_t name, size_t identifier)>& may) {
    std::vector<std::pair<size_t, size_t>> pairs;
    // Every name may be weighed with every identifier.
    if (named.empty() || identifiers.empty() || uint64_t{named.size()} * identifiers.size() > kMaxNameTrials)
        return pairs;
    std::vector<std::pair<std::string, size_t>> sorted;
    for (size_t n = 0; n < named.size(); ++n) {
        std::vector<std::string> keys;
        IsoNameKeys(named[n].first, named[n].second, keys);
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (std::string& key : keys) sorted.emplace_back(std::move(key), n);
    }
    std::sort(sorted.begin(), sorted.end());
    const auto from = [&](std::string_view key) {
        return std::lower_bound(sorted.begin(), sorted.end(), key,
                                [](const std::pair<std::string, size_t>& at, std::string_view k) { return at.first < k; });
    };
    // The names each identifier may have been made from, and how many
    // identifiers each name may have become.
    std::vector<std::vector<size_t>> namesOf(identifiers.size());
    std::vector<size_t> identifiersOf(named.size(), 0), weighedFor(named.size(), identifiers.size());
    // Keys weighed, against the same budget: past it, nothing is paired.
    uint64_t trials = 0;
    for (size_t r = 0; r < identifiers.size(); ++r) {
        std::vector<size_t>& to = namesOf[r];
        const auto relate = [&](size_t n) {
            if (weighedFor[n] == r) return;
            weighedFor[n] = r;
            if (!may(n, r)) return;
            to.push_back(n);
            ++identifiersOf[n];
        };
        const std::string key = IsoNameKey(identifiers[r]);
        for (auto at = from(key); at != sorted.end() && at->first == key; ++at) {
            if (++trials > kMaxNameTrials) return pairs;
            relate(at->second);
        }
        const std::string lead = IsoMadeFromLead(identifiers[r]);
        if (lead.empty()) continue;
        for (auto at = from(lead); at != sorted.end() && at->first.starts_with(lead); ++at) {
            if (++trials > kMaxNameTrials) return pairs;
            if (IsoMadeFrom(identifiers[r], at->first)) relate(at->second);
        }
    }
    for (size_t r = 0; r < identifiers.size(); ++r)
        if (namesOf[r].size() == 1 && identifiersOf[namesOf[r][0]] == 1) pairs.emplace_back(namesOf[r][0], r);
    return pairs;
}
