/*
 * Keeps three maps over a folder's children: one by lowercased name, one by exact name for
 * clashing names, and one for forks. Add fills them in child order and Find consults the exact map
 * only when the first hit is spelled differently. While the index is not valid, Add and Remove do
 * nothing; the pointers are borrowed from the tree.
 */
#include "imagemodel/child_name_index.h"

#include <cctype>
#include <cstring>

#include "imagemodel/node_object.h"
#include "imagemodel/tree_beside.h"

std::string ChildNameIndex::Key(const char* name) {
    std::string key(name ? name : "");
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// With `Makefile` then `makefile`, the lowercased key keeps `Makefile` and both enter variants_,
// so `MAKEFILE` finds the first and `makefile` the second.
void ChildNameIndex::Add(QuarnellNodeObject* child) {
    if (!valid_) return;
    const bool fork = IsForkNode(child);
    if (fork) forks_.emplace(child->name.Text(), child);
    const auto [first, added] = byName_.emplace(Key(child->name.Text()), child);
    if (added) return;
    QuarnellNodeObject* held = first->second;
    variants_.emplace(held->name.Text(), held);
    QuarnellNodeObject*& exact = variants_[child->name.Text()];
    if (!exact) exact = child;
    // The file takes its name from the fork listed before it.
    if (!fork && IsForkNode(exact)) exact = child;
    // The same handover for the lowercased key, only when the names match exactly.
    if (!fork && IsForkNode(held) && std::strcmp(held->name.Text(), child->name.Text()) == 0) first->second = child;
}

// Each entry is erased only if it points at this child, since a fork and its file share a name.
void ChildNameIndex::Remove(QuarnellNodeObject* child) {
    if (!valid_) return;
    if (const auto fork = forks_.find(child->name.Text()); fork != forks_.end() && fork->second == child) forks_.erase(fork);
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

// A null name is looked up as an empty one. Without an exact match, the child held under the
// lowercased key answers.
QuarnellNodeObject* ChildNameIndex::Find(const char* name) const {
    const auto found = byName_.find(Key(name));
    if (found == byName_.end()) return nullptr;
    if (variants_.empty() || std::strcmp(found->second->name.Text(), name ? name : "") == 0) return found->second;
    const auto exact = variants_.find(name ? name : "");
    return exact == variants_.end() ? found->second : exact->second;
}

QuarnellNodeObject* ChildNameIndex::Fork(const char* name) const {
    if (forks_.empty()) return nullptr;
    const auto found = forks_.find(name ? name : "");
    return found == forks_.end() ? nullptr : found->second;
}
