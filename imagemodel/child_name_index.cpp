#include "imagemodel/child_name_index.h"

#include <cctype>
#include <cstring>

#include "imagemodel/node_object.h"

std::string ChildNameIndex::Key(const char* name) {
    std::string key(name ? name : "");
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

void ChildNameIndex::Add(QuarnellNodeObject* child) {
    if (!valid_) return;
    const auto [first, added] = byName_.emplace(Key(child->name.Text()), child);
    if (added) return;
    variants_.emplace(first->second->name.Text(), first->second);
    variants_.emplace(child->name.Text(), child);
}

void ChildNameIndex::Remove(QuarnellNodeObject* child) {
    if (!valid_) return;
    const auto variant = variants_.find(child->name.Text());
    // A child that shares its name with another but for case hands the name
    // on, which only a rebuild knows.
    if (variant != variants_.end() && variant->second == child) {
        Invalidate();
        return;
    }
    const auto found = byName_.find(Key(child->name.Text()));
    if (found != byName_.end() && found->second == child) byName_.erase(found);
}

QuarnellNodeObject* ChildNameIndex::Find(const char* name) const {
    const auto found = byName_.find(Key(name));
    if (found == byName_.end()) return nullptr;
    if (variants_.empty() || std::strcmp(found->second->name.Text(), name ? name : "") == 0) return found->second;
    const auto exact = variants_.find(name ? name : "");
    return exact == variants_.end() ? found->second : exact->second;
}
