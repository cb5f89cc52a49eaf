/*
 * Finds or removes a named attribute by joining the payloads of the AL entries into one byte
 * stream, cutting that stream into fields, and reading the fields as alternating names and values.
 * Removal packs the remaining fields into fresh entries. When a list fails a parsing check, both
 * operations return false and leave the caller's data untouched.
 */
#include "volumefs/attribute_list.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace volumefs {

namespace {

constexpr size_t kAlHeadSize = 5;
constexpr size_t kMaxEntrySize = 255;
constexpr uint8_t kComponentContinues = 0x01;
constexpr uint8_t kEntryContinues = 0x01;

bool IsAl(const SuspEntry& e) { return e.size() >= kAlHeadSize && e[0] == 'A' && e[1] == 'L'; }

// One field (name or value): its components as stored, and its bytes.
struct Field {
    std::vector<uint8_t> stored;
    std::vector<uint8_t> text;
};

// Splits the components of every AL entry, in order, into fields.
bool ParseFields(const std::vector<uint8_t>& stream, std::vector<Field>& out) {
    size_t pos = 0;
    Field field;
    while (pos < stream.size()) {
        if (pos + 2 > stream.size()) return false;
        const uint8_t flags = stream[pos];
        const size_t length = stream[pos + 1];
        if (pos + 2 + length > stream.size()) return false;
        // The stored copy keeps the two header bytes so that PackEntries can write components back
        // verbatim; the text holds the payload alone, joined across continued components.
        field.stored.insert(field.stored.end(), stream.begin() + pos, stream.begin() + pos + 2 + length);
        field.text.insert(field.text.end(), stream.begin() + pos + 2, stream.begin() + pos + 2 + length);
        pos += 2 + length;
        if (!(flags & kComponentContinues)) out.push_back(std::exchange(field, {}));
    }
    // A leftover field means the last component announced a continuation that did not come, and an
    // odd count means a name without a value. Callers rely on the even count when they read
    // fields[i + 1].
    return field.stored.empty() && out.size() % 2 == 0;
}

// Packs whole components into AL entries; false when one is too long for an entry.
bool PackEntries(const std::vector<Field>& fields, std::vector<SuspEntry>& out) {
    SuspEntry entry;
    auto start = [&] { entry = {'A', 'L', 0, 1, 0}; };
    start();
    for (const Field& field : fields) {
        for (size_t pos = 0; pos < field.stored.size();) {
            const size_t component = 2 + size_t{field.stored[pos + 1]};
            // An entry has room for 255 - 5 = 250 bytes of components, two of them the header, so
            // a payload over 248 bytes cannot be stored whole.
            if (kAlHeadSize + component > kMaxEntrySize) return false;
            // With 205 bytes in the entry, a component of 60 would reach 265: the entry is closed
            // with its continue flag set and the component opens the next one.
            if (entry.size() + component > kMaxEntrySize) {
                entry[4] = kEntryContinues;
                out.push_back(std::exchange(entry, {}));
                start();
            }
            entry.insert(entry.end(), field.stored.begin() + pos, field.stored.begin() + pos + component);
            pos += component;
        }
    }
    // An entry that holds only its head is dropped, so an empty field list yields no entries.
    if (entry.size() > kAlHeadSize) out.push_back(std::move(entry));
    for (SuspEntry& e : out) e[2] = static_cast<uint8_t>(e.size());
    return true;
}

// The fields of every AL entry, in order, and the index of the first AL
// entry (entries.size() when there is none). False when they cannot be
// parsed whole.
bool AllFields(const std::vector<SuspEntry>& entries, std::vector<Field>& fields, size_t& first) {
    std::vector<uint8_t> stream;
    first = entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!IsAl(entries[i])) continue;
        if (first == entries.size()) first = i;
        // The entry's own length byte may be smaller than the stored size; bytes past it stay out
        // of the stream.
        const size_t length = std::min<size_t>(entries[i][2], entries[i].size());
        if (length < kAlHeadSize) return false;
        stream.insert(stream.end(), entries[i].begin() + kAlHeadSize, entries[i].begin() + length);
    }
    return first != entries.size() && ParseFields(stream, fields);
}

bool Named(const Field& field, std::string_view name) {
    return std::string_view(reinterpret_cast<const char*>(field.text.data()), field.text.size()) == name;
}

}  // namespace

bool FindAttribute(const std::vector<SuspEntry>& entries, std::string_view name, std::vector<uint8_t>& value) {
    std::vector<Field> fields;
    size_t first = 0;
    if (!AllFields(entries, fields, first)) return false;
    for (size_t i = 0; i < fields.size(); i += 2) {
        if (!Named(fields[i], name)) continue;
        value = fields[i + 1].text;
        return true;
    }
    return false;
}

bool DropAttribute(std::vector<SuspEntry>& entries, std::string_view name) {
    std::vector<Field> fields, kept;
    size_t first = 0;
    if (!AllFields(entries, fields, first)) return false;
    bool dropped = false;
    for (size_t i = 0; i < fields.size(); i += 2) {
        if (Named(fields[i], name)) {
            dropped = true;
            continue;
        }
        kept.push_back(std::move(fields[i]));
        kept.push_back(std::move(fields[i + 1]));
    }
    std::vector<SuspEntry> packed;
    // Only copies have been changed up to here, so a false return leaves the caller's entries
    // intact.
    if (!dropped || !PackEntries(kept, packed)) return false;
    std::vector<SuspEntry> result;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Nothing is inserted when the dropped attribute was the only one, and the AL entries then
        // vanish altogether.
        if (i == first) result.insert(result.end(), packed.begin(), packed.end());
        if (!IsAl(entries[i])) result.push_back(std::move(entries[i]));
    }
    entries = std::move(result);
    return true;
}

}  // namespace volumefs
