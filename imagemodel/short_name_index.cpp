/*
 * Keeps a hash table from the lead texts of 8.3 names to the first child that holds each. Add
 * enters the keys ForEachLead makes from a child's name, and Find builds the same form of key with
 * Key, so the two layouts must stay alike. Since slots store no text, a holder's short name must
 * not change while it is indexed. The table of next numbers uses the same keys but is filled
 * separately by the caller.
 */
#include "imagemodel/short_name_index.h"

#include <cctype>

#include "imagemodel/node_object.h"

namespace {

// The cast to unsigned char matters: tolower is undefined for negative values other than EOF.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

uint32_t KeyHash(std::string_view key) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}

// Calls found(key) for each lead key of an 8.3 name in lower case, until it
// returns true; whether one did. Leads end at a '~' or at a digit after it;
// each comes plain and, where the name has an extension after the suffix
// digit and the '.', with that extension.
template <typename Found>
bool ForEachLead(const std::string& name, Found found) {
    // "file_0~3.txt" gives "file_0~" plain and with "txt", then "file_0~3" plain and with "xt",
    // since two characters are skipped after each lead.
    std::string key;
    for (size_t tilde = name.find('~'); tilde != std::string::npos; tilde = name.find('~', tilde + 1)) {
        for (size_t end = tilde + 1; end <= name.size(); ++end) {
            key.assign(name, 0, end);
            key += '\0';
            key += 'N';
            if (found(key)) return true;
            // Extensions asked for never hold a '.': a tail that does is
            // never looked up.
            if (name.size() >= end + 2 && name.find('.', end + 2) == std::string::npos) {
                key.back() = 'E';
                key.append(name, end + 2);
                if (found(key)) return true;
            }
            if (end == name.size() || !std::isdigit(static_cast<unsigned char>(name[end]))) break;
        }
    }
    return false;
}

bool HoldsLead(const QuarnellNodeObject* node, std::string_view key) {
    return ForEachLead(Lower(node->shortName.Text()), [&](const std::string& lead) { return lead == key; });
}

}  // namespace

std::string ShortNameIndex::Key(const std::string& lead, const std::string* tail) {
    std::string key = Lower(lead);
    // The NUL and the letter keep lead and tail apart, and make an empty extension differ from
    // none.
    key += '\0';
    if (tail) {
        key += 'E';
        key += Lower(*tail);
    } else {
        key += 'N';
    }
    return key;
}

// Needs a table that is not empty and has a free slot, or the probe would not end. The mask works
// because sizes start at 64 and double.
size_t ShortNameIndex::Search(std::string_view key, uint32_t hash) const {
    const size_t mask = holders_.size() - 1;
    size_t at = hash & mask;
    for (; holders_[at]; at = (at + 1) & mask)
        if (hashes_[at] == hash && HoldsLead(holders_[at], key)) break;
    return at;
}

void ShortNameIndex::Grow() {
    std::vector<QuarnellNodeObject*> holders(holders_.empty() ? 64 : 2 * holders_.size(), nullptr);
    std::vector<uint32_t> hashes(holders.size(), 0);
    const size_t mask = holders.size() - 1;
    // The stored hashes are enough to place the holders again, so no name is read. Keys in the old
    // table are already distinct.
    for (size_t i = 0; i < holders_.size(); ++i) {
        if (!holders_[i]) continue;
        size_t at = hashes_[i] & mask;
        while (holders[at]) at = (at + 1) & mask;
        holders[at] = holders_[i];
        hashes[at] = hashes_[i];
    }
    holders_.swap(holders);
    hashes_.swap(hashes);
}

void ShortNameIndex::Add(QuarnellNodeObject* child) {
    if (!valid_) return;
    ForEachLead(Lower(child->shortName.Text()), [&](const std::string& key) {
        // Growing comes before the search, because it moves slots. With 64 slots, the 33rd lead
        // makes 66 > 64 and doubles the table.
        if (2 * (used_ + 1) > holders_.size()) Grow();
        const uint32_t hash = KeyHash(key);
        const size_t at = Search(key, hash);
        if (!holders_[at]) {
            holders_[at] = child;
            hashes_[at] = hash;
            ++used_;
        }
        // Returning false keeps ForEachLead going through the remaining leads.
        return false;
    });
}

QuarnellNodeObject* ShortNameIndex::Find(const std::string& lead, const std::string* extension) const {
    if (holders_.empty()) return nullptr;
    const std::string key = Key(lead, extension);
    // A miss ends on a free slot, whose null holder is the answer.
    return holders_[Search(key, KeyHash(key))];
}

int ShortNameIndex::NextNumber(const std::string& prefix, const std::string* extension) const {
    const auto found = nextNumber_.find(Key(prefix, extension));
    return found == nextNumber_.end() ? 1 : found->second;
}

void ShortNameIndex::SetNextNumber(const std::string& prefix, const std::string* extension, int number) {
    nextNumber_[Key(prefix, extension)] = number;
}
