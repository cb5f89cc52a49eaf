#include "imagemodel/short_name_index.h"

#include <cctype>

#include "imagemodel/node_object.h"

namespace {

std::string Lower(const std::string& text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string ShortNameIndex::Key(const std::string& lead, const std::string* tail) {
    std::string key = Lower(lead);
    key += '\0';
    if (tail) {
        key += 'E';
        key += Lower(*tail);
    } else {
        key += 'N';
    }
    return key;
}

void ShortNameIndex::Add(QuarnellNodeObject* child) {
    if (!valid_) return;
    // Keys are made in one reused text and stored only when new: a folder of
    // many numbered names adds most of its leads many times over.
    const std::string name = Lower(child->shortName.Text());
    std::string key;
    for (size_t tilde = name.find('~'); tilde != std::string::npos; tilde = name.find('~', tilde + 1)) {
        // Leads end at the '~' or at a digit after it.
        for (size_t end = tilde + 1; end <= name.size(); ++end) {
            key.assign(name, 0, end);
            key += '\0';
            key += 'N';
            byLead_.try_emplace(key, child);
            // Extensions asked for never hold a '.': a tail that does is
            // never looked up.
            if (name.size() >= end + 2 && name.find('.', end + 2) == std::string::npos) {
                key.back() = 'E';
                key.append(name, end + 2);
                byLead_.try_emplace(key, child);
            }
            if (end == name.size() || !std::isdigit(static_cast<unsigned char>(name[end]))) break;
        }
    }
}

QuarnellNodeObject* ShortNameIndex::Find(const std::string& lead, const std::string* extension) const {
    const auto found = byLead_.find(Key(lead, extension));
    return found == byLead_.end() ? nullptr : found->second;
}

int ShortNameIndex::NextNumber(const std::string& prefix, const std::string* extension) const {
    const auto found = nextNumber_.find(Key(prefix, extension));
    return found == nextNumber_.end() ? 1 : found->second;
}

void ShortNameIndex::SetNextNumber(const std::string& prefix, const std::string* extension, int number) {
    nextNumber_[Key(prefix, extension)] = number;
}
