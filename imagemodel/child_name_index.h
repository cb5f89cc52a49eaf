// A folder's index of its children by long name, compared without regard to
// case as FindChild compares them, so that a lookup in a folder of many
// children does not compare against each of them.
#pragma once

#include <string>
#include <unordered_map>

class QuarnellNodeObject;

class ChildNameIndex {
public:
    // Forget everything; the next lookup rebuilds from the children.
    void Invalidate() {
        valid_ = false;
        duplicates_ = false;
        byName_.clear();
    }
    bool Valid() const { return valid_; }
    // Starts a rebuild; the caller then adds every child in order.
    void BeginRebuild() {
        Invalidate();
        valid_ = true;
    }
    // Adds a child under its current name; of children whose names differ
    // only in case (an image may hold such), the first in child order is kept.
    void Add(QuarnellNodeObject* child);
    // Takes a child out, still under the name it was added with.
    void Remove(QuarnellNodeObject* child);
    QuarnellNodeObject* Find(const char* name) const;

private:
    static std::string Key(const char* name);

    bool valid_ = false;
    // Some name was added twice: removing the child that answers for it must
    // hand the name to the next one, which only a rebuild knows.
    bool duplicates_ = false;
    std::unordered_map<std::string, QuarnellNodeObject*> byName_;
};
