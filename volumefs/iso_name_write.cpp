#include "volumefs/iso_name_write.h"

#include <algorithm>

#include "platform/text_codec.h"

namespace {

// Identifier lengths of the three levels, version not included.
constexpr size_t kLevel1NameChars = 8;
constexpr size_t kLevel1ExtChars = 3;
constexpr size_t kLevel2Chars = 31;
constexpr size_t kIso1999Chars = 207;
constexpr size_t kVersionChars = 2;  // ";1"

bool IsDCharOrLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Replaces what the level does not allow. A multi-byte UTF-8 character
// becomes one '_' at levels 1 and 2; 9660:1999 keeps it.
std::string FilterChars(std::string_view text, uint32_t level, bool keepDots) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (level == kIso9660_1999) {
            out.push_back((c < 0x20 || c == 0x7F || c == '/' || c == ';') ? '_' : static_cast<char>(c));
            continue;
        }
        if (c >= 0x80) {
            while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
            out.push_back('_');
        } else if (IsDCharOrLetter(c) || (keepDots && c == '.')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('_');
        }
    }
    return out;
}

// Cuts UTF-8 text to at most max bytes without splitting a character.
std::string CutUtf8(std::string_view text, size_t max) {
    if (text.size() <= max) return std::string(text);
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

std::u16string CutUtf16(std::u16string_view text, size_t max) {
    if (text.size() <= max) return std::u16string(text);
    size_t end = max;
    // Never leave the high half of a surrogate pair behind.
    if (end > 0 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) --end;
    return std::u16string(text.substr(0, end));
}

std::string CutText(std::string_view text, size_t max) { return CutUtf8(text, max); }
std::u16string CutText(std::u16string_view text, size_t max) { return CutUtf16(text, max); }

// Splits a file name at its last '.'; hasExt tells whether there was one.
template <typename S>
void SplitExtension(const S& name, S& base, S& ext, bool& hasExt) {
    size_t dot = name.rfind(typename S::value_type('.'));
    hasExt = dot != S::npos;
    base = hasExt ? name.substr(0, dot) : name;
    ext = hasExt ? name.substr(dot + 1) : S();
}

// base + "." + ext within max units, the extension kept where it can be.
template <typename S>
S JoinFitted(const S& base, const S& ext, bool hasExt, size_t max) {
    if (!hasExt) return CutText(base, max);
    size_t extMax = max >= 2 ? std::min(ext.size(), max - 2) : 0;
    S cutExt = CutText(ext, extMax);
    S cutBase = CutText(base, max - 1 - cutExt.size());
    S out = cutBase;
    out.push_back(typename S::value_type('.'));
    out += cutExt;
    return out;
}

template <typename S>
S FoldAscii(const S& text) {
    S out = text;
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<typename S::value_type>(c - 'a' + 'A');
    return out;
}

template <typename S>
S Digits(uint32_t n) {
    std::string d = "_" + std::to_string(n);
    return S(d.begin(), d.end());
}

// A numbered stem joined to the extension. The stem is kept whole and the
// extension cut to the room left where fitting both would cut into the stem:
// a number cut off would make every try the same name, and the search for a
// free one would never end.
template <typename S>
S JoinNumbered(const S& stem, const S& ext, size_t max) {
    S joined = JoinFitted(stem, ext, true, max);
    if (joined.compare(0, stem.size(), stem) == 0) return joined;
    S out = stem;
    out.push_back(typename S::value_type('.'));
    out += CutText(ext, max > stem.size() + 1 ? max - stem.size() - 1 : 0);
    return out;
}

// Room for the stem of a clashing name once a suffix of suffixSize units is
// added before its extension.
size_t SuffixStemRoom(size_t extSize, bool hasExt, size_t suffixSize, size_t max, size_t maxStem) {
    size_t room = max - (hasExt ? 1 + std::min(extSize, max / 2) : 0);
    room = std::min(room, maxStem);
    return room < suffixSize ? suffixSize : room;
}

uint32_t FirstWithDigits(size_t digits) {
    uint32_t first = 1;
    for (size_t i = 1; i < digits; ++i) first *= 10;
    return first;
}

// The first free numbered variant of a clashing name: "_n" appended to its
// stem, the whole cut to max units with the extension kept, n counting on
// from next.
//
// Many names share their variants: names whose stems agree up to the cut and
// whose extensions agree make the same variant (ignoring case) for every n of
// one digit count. Each such family keeps in takenRuns how far its variants
// are taken without a gap, so a later clash in the family starts past them
// instead of trying each again; only variants known taken are skipped, so the
// name handed out is the one trying them one by one would give.
template <typename S, typename TakeFn>
S FirstFreeSuffixed(const S& name, bool directory, uint32_t& next, size_t max, size_t maxStem,
                    std::unordered_map<S, uint32_t>& takenRuns, TakeFn take) {
    S base, ext;
    bool hasExt = false;
    if (directory) base = name;
    else SplitExtension(name, base, ext, hasExt);
    size_t familyDigits = 0;
    S cutBase;
    uint32_t* run = nullptr;
    for (;;) {
        uint32_t n = next + 1;
        S suffix = Digits<S>(n);
        if (suffix.size() != familyDigits + 1) {
            familyDigits = suffix.size() - 1;
            size_t room = SuffixStemRoom(ext.size(), hasExt, suffix.size(), max, maxStem);
            cutBase = CutText(base, room - suffix.size());
            S key = FoldAscii(cutBase);
            key.push_back(typename S::value_type(0));  // never in a formed name
            key += FoldAscii(ext);
            key.push_back(typename S::value_type(hasExt ? 1 : 0));
            key.push_back(typename S::value_type(familyDigits));
            key.push_back(typename S::value_type(max));
            run = &takenRuns.try_emplace(key, FirstWithDigits(familyDigits) - 1).first->second;
        }
        if (*run >= n) {
            next = *run;
            continue;
        }
        S stem = cutBase + suffix;
        S candidate = hasExt ? JoinNumbered(stem, ext, max) : CutText(stem, max);
        bool free = take(candidate);
        next = n;
        if (*run == n - 1) *run = n;
        if (free) return candidate;
    }
}

}  // namespace

std::string CutNameTo31(std::string_view name) { return CutUtf8(name, kLevel2Chars); }

std::string ApplyNameCase(uint32_t nameCase, std::string_view name) {
    std::string out(name);
    if (nameCase == kNameKeep) return out;
    for (auto& c : out) {
        if (nameCase == kNameLower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (nameCase != kNameLower && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string TextToJolietName(std::string_view text) { return platform::Utf8ToUtf16BeBytes(text); }

namespace isowrite {

size_t MaxIsoIdentifierLength(const IsoNameOptions& options, bool withVersion) {
    size_t levelMax = options.level == kIsoLevel1   ? kLevel1NameChars + 1 + kLevel1ExtChars
                      : options.level == kIsoLevel2 ? kLevel2Chars
                                                    : kIso1999Chars;
    if (withVersion) levelMax += kVersionChars;
    // 33 fixed bytes, a padding byte, the CD-XA field and a CE entry must still
    // fit the record's length byte.
    size_t recordRoom = kMaxRecordLength - 33 - 1 - (options.cdxa ? kXaFieldLength : 0) -
                        (options.rockRidge ? kCeEntryLength : 0);
    return std::min(levelMax, recordRoom);
}

size_t NameRoom(const IsoNameOptions& options, bool withVersion) {
    return MaxIsoIdentifierLength(options, withVersion) - (withVersion ? kVersionChars : 0);
}

std::string FormIsoIdentifier(std::string_view longName, std::string_view shortName,
                              bool directory, const IsoNameOptions& options, bool withVersion) {
    size_t max = NameRoom(options, withVersion);
    std::string source(options.level == kIsoLevel1 ? shortName : longName);
    std::string cased = ApplyNameCase(options.nameCase, source);
    if (options.level == kIso9660_1999) {
        std::string filtered = FilterChars(cased, options.level, true);
        std::string out;
        if (directory) {
            out = CutUtf8(filtered, max);
        } else {
            std::string base, ext;
            bool hasExt = false;
            SplitExtension(filtered, base, ext, hasExt);
            out = JoinFitted(base, ext, hasExt, max);
        }
        return out.empty() ? "_" : out;
    }
    if (directory) {
        std::string out = CutUtf8(FilterChars(cased, options.level, false),
                                  options.level == kIsoLevel1 ? kLevel1NameChars : max);
        return out.empty() ? "_" : out;
    }
    std::string base, ext;
    bool hasExt = false;
    SplitExtension(cased, base, ext, hasExt);
    base = FilterChars(base, options.level, false);
    ext = FilterChars(ext, options.level, false);
    std::string out;
    if (options.level == kIsoLevel1) {
        out = CutUtf8(base, kLevel1NameChars);
        if (hasExt && !ext.empty()) out += "." + CutUtf8(ext, kLevel1ExtChars);
    } else {
        out = JoinFitted(base, ext, hasExt && !ext.empty(), max);
    }
    return out.empty() ? "_" : out;
}

namespace {

template <typename Char>
Char FoldUnit(Char c) {
    return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 'a' + 'A') : c;
}

template <typename Char>
uint64_t FoldedHash(std::basic_string_view<Char> name) {
    uint64_t hash = 14695981039346656037ull;
    for (Char c : name) hash = (hash ^ uint64_t(FoldUnit(c))) * 1099511628211ull;
    return hash ^ (hash >> 29);
}

template <typename Char>
bool FoldedEqual(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldUnit(a[i]) != FoldUnit(b[i])) return false;
    return true;
}

}  // namespace

template <typename Char>
void FoldedNameSet<Char>::Grow() {
    std::vector<uint32_t> slots(slots_.empty() ? 64 : 2 * slots_.size(), 0);
    const size_t mask = slots.size() - 1;
    for (uint32_t index = 0; index + 1 < starts_.size(); ++index) {
        size_t at = FoldedHash(NameAt(index)) & mask;
        while (slots[at]) at = (at + 1) & mask;
        slots[at] = index + 1;
    }
    slots_.swap(slots);
}

template <typename Char>
bool FoldedNameSet<Char>::Insert(std::basic_string_view<Char> name) {
    const size_t count = starts_.size() - 1;
    // At most half the slots are taken, so every search meets a free one soon.
    if (2 * (count + 1) > slots_.size()) Grow();
    const size_t mask = slots_.size() - 1;
    size_t at = FoldedHash(name) & mask;
    for (; slots_[at]; at = (at + 1) & mask)
        if (FoldedEqual(NameAt(slots_[at] - 1), name)) return false;
    slots_[at] = static_cast<uint32_t>(count + 1);
    chars_.insert(chars_.end(), name.begin(), name.end());
    starts_.push_back(chars_.size());
    return true;
}

template <typename Char>
std::basic_string_view<Char> FoldedNameSet<Char>::Held(std::basic_string_view<Char> name) const {
    if (slots_.empty()) return {};
    const size_t mask = slots_.size() - 1;
    for (size_t at = FoldedHash(name) & mask; slots_[at]; at = (at + 1) & mask)
        if (FoldedEqual(NameAt(slots_[at] - 1), name)) return NameAt(slots_[at] - 1);
    return {};
}

template class FoldedNameSet<char>;
template class FoldedNameSet<char16_t>;

void IsoNameSet::Reserve(std::string_view identifier) {
    std::string name(identifier.substr(0, identifier.find(';')));
    if (!name.empty() && name.back() == '.') name.pop_back();
    Take(name);
}

bool IsoNameSet::Take(const std::string& identifier) { return taken_.Insert(identifier); }

std::string IsoNameSet::Add(std::string_view longName, std::string_view shortName, bool directory,
                            bool withVersion) {
    std::string name = FormIsoIdentifier(longName, shortName, directory, options_, withVersion);
    if (!Take(name)) {
        size_t max = NameRoom(options_, withVersion);
        size_t maxStem = options_.level == kIsoLevel1 ? kLevel1NameChars : max;
        if (options_.level == kIsoLevel1 && !directory) max = kLevel1NameChars + 1 + kLevel1ExtChars;
        uint32_t& next = nextSuffix_[FoldAscii(name)];
        name = FirstFreeSuffixed(name, directory, next, max, maxStem, takenRuns_,
                                                      [this](const std::string& c) { return Take(c); });
    }
    if (withVersion) name += ";1";
    return name;
}

namespace {

// A long name as a Joliet identifier before uniqueness: the characters
// Joliet reserves become '_', and the name is cut to the units a record holds.
std::u16string FormJolietName(std::string_view longName) {
    std::u16string units = platform::Utf8ToUtf16(longName);
    for (auto& u : units) {
        if (u < 0x20 || u == '*' || u == '/' || u == ':' || u == ';' || u == '?' || u == '\\') u = '_';
    }
    if (units.empty()) units = u"_";
    std::u16string base, ext;
    bool hasExt = false;
    SplitExtension(units, base, ext, hasExt);
    return JoinFitted(base, ext, hasExt, kMaxJolietUnits);
}

std::string JolietBytes(const std::u16string& name) {
    std::string bytes;
    bytes.reserve(name.size() * 2);
    for (char16_t u : name) {
        bytes.push_back(static_cast<char>(u >> 8));
        bytes.push_back(static_cast<char>(u & 0xFF));
    }
    return bytes;
}

}  // namespace

std::string JolietNameSet::Keep(std::string_view longName) {
    std::u16string name = FormJolietName(longName);
    // A case variant of an earlier kept name stays out of the set: the names
    // Add makes avoid both through the earlier one.
    if (!taken_.Insert(name) && (taken_.Held(name) == name || !keptVariants_.insert(name).second)) return {};
    return JolietBytes(name);
}

std::string JolietNameSet::Add(std::string_view longName) {
    std::u16string name = FormJolietName(longName);
    if (!taken_.Insert(name)) {
        uint32_t& next = nextSuffix_[FoldAscii(name)];
        name = FirstFreeSuffixed(
            name, false, next, kMaxJolietUnits, kMaxJolietUnits, takenRuns_,
            [this](const std::u16string& c) { return taken_.Insert(c); });
    }
    return JolietBytes(name);
}

}  // namespace isowrite
