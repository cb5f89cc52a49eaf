// Names written into ISO 9660 and Joliet directory records.
//
// An ISO identifier holds only the characters its level allows, in the chosen
// case, cut to the level's length; the identifiers of one directory are then
// made unique ignoring case, because readers that fold case would otherwise
// see two entries under one name. Joliet names are cut so that a record's
// byte-wide length never overflows, and made unique the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The image's file-name levels and cases, as the image control keeps them.
enum IsoNameLevel : uint32_t { kIsoLevel1 = 0, kIsoLevel2 = 1, kIso9660_1999 = 2 };
enum IsoNameCase : uint32_t { kNameUpper = 0, kNameKeep = 1, kNameLower = 2 };

// The first 31 characters of a name.
std::string CutNameTo31(std::string_view name);

// The name in the image's file-name case: kept for 1, lower case for 2, upper
// case for every other value. Only ASCII letters change.
std::string ApplyNameCase(uint32_t nameCase, std::string_view name);

// A long name as big-endian UCS-2 (UTF-16) bytes, without a terminator.
std::string TextToJolietName(std::string_view text);

namespace isowrite {

// Longest Joliet identifier in UTF-16 units: 33 + 2 x 110 = 253 keeps the
// record, padded to even length, inside its length byte.
constexpr size_t kMaxJolietUnits = 110;
// Longest record a byte-wide length field holds.
constexpr size_t kMaxRecordLength = 255;
// Bytes of a CE entry, which a record must always have room for when its
// Rock Ridge entries spill into a continuation area.
constexpr size_t kCeEntryLength = 28;
// Bytes of the CD-XA system-use field.
constexpr size_t kXaFieldLength = 14;

struct IsoNameOptions {
    uint32_t level = kIsoLevel1;
    uint32_t nameCase = kNameUpper;
    // The record will carry system use; the identifier leaves room for it.
    bool rockRidge = false;
    bool cdxa = false;
};

// Longest identifier (version included) a record of these options may carry.
size_t MaxIsoIdentifierLength(const IsoNameOptions& options, bool withVersion);

// The identifier of one name before uniqueness: level 1 shapes the 8.3 name,
// level 2 the long name cut to 31, 9660:1999 the long name cut to 207 bytes
// (or less when system use needs the room). Characters the level does not
// allow become '_'. Directories carry no '.' at levels 1 and 2.
// withVersion leaves room for the ";1" the caller appends.
std::string FormIsoIdentifier(std::string_view longName, std::string_view shortName,
                              bool directory, const IsoNameOptions& options, bool withVersion = false);
// Room for the name part of an identifier, the version left out.
size_t NameRoom(const IsoNameOptions& options, bool withVersion);

// Names compared ignoring ASCII case, kept back to back in one buffer: a
// directory of many children costs a few bytes a name, not a node and a
// string each.
template <typename Char>
class FoldedNameSet {
public:
    // Whether the name was new (it is kept then).
    bool Insert(std::basic_string_view<Char> name);
    // The name kept that equals this one ignoring case; empty when none is.
    std::basic_string_view<Char> Held(std::basic_string_view<Char> name) const;

private:
    std::basic_string_view<Char> NameAt(uint32_t index) const {
        return {chars_.data() + starts_[index], starts_[index + 1] - starts_[index]};
    }
    void Grow();

    std::vector<Char> chars_;
    std::vector<size_t> starts_{0};  // name i spans [starts_[i], starts_[i + 1])
    std::vector<uint32_t> slots_;    // open addressing: 0 free, else index + 1
};

// Hands out the identifiers of one directory, each unique ignoring ASCII case.
// A clash is resolved with a numeric suffix "_N" before the extension, cut to
// the level's limits; each stem keeps its own counter so a folder of many
// similar names stays linear.
class IsoNameSet {
public:
    explicit IsoNameSet(const IsoNameOptions& options) : options_(options) {}

    // The unique identifier for a child, with ";1" appended when asked.
    std::string Add(std::string_view longName, std::string_view shortName, bool directory,
                    bool withVersion);
    // Reserves an identifier a child keeps as it was read (";version" and a
    // trailing '.' do not count), so that no other child is given it.
    void Reserve(std::string_view identifier);

private:
    bool Take(const std::string& identifier);

    IsoNameOptions options_;
    FoldedNameSet<char> taken_;
    std::unordered_map<std::string, uint32_t> nextSuffix_;
    // Per family of names that make the same numbered variants, the highest
    // number up to which its variants are all taken.
    std::unordered_map<std::string, uint32_t> takenRuns_;
};

// The same for Joliet identifiers (big-endian UCS-2 bytes), never longer
// than kMaxJolietUnits units. A name a child keeps as the image had it need
// only differ from the other kept ones; the names Add makes differ from every
// other ignoring ASCII case.
class JolietNameSet {
public:
    // The identifier of a child that keeps its name, or "" when an earlier
    // kept one is the same (Add then makes one). Every Keep comes before
    // the first Add.
    std::string Keep(std::string_view longName);
    std::string Add(std::string_view longName);

private:
    FoldedNameSet<char16_t> taken_;
    // The kept names that differ from an earlier kept one only in case; the
    // first of each is in taken_.
    std::unordered_set<std::u16string> keptVariants_;
    std::unordered_map<std::u16string, uint32_t> nextSuffix_;
    std::unordered_map<std::u16string, uint32_t> takenRuns_;
};

}  // namespace isowrite
