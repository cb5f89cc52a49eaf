#include "imagemodel/child_name_index.h"

#include <cctype>

#include "imagemodel/node_object.h"

std::string ChildNameIndex::Key(const char* name) {
    std::string key(name ? name : "");
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

void ChildNameIndex::Add(QuarnellNodeObject* child) {
    if (!valid_) return;
    if (!byName_.emplace(Key(child->name.Text()), child).second) duplicates_ = true;
}

void ChildNameIndex::Remove(QuarnellNodeObject* child) {
    if (!valid_) return;
    const auto found = byName_.find(Key(child->name.Text()));
    if (found == byName_.end() || found->second != child) return;
    if (duplicates_) Invalidate();
    else byName_.erase(found);
}

QuarnellNodeObject* ChildNameIndex::Find(const char* name) const {
    const auto found = byName_.find(Key(name));
    return found == byName_.end() ? nullptr : found->second;
}
