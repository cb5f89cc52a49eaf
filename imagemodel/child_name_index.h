// A folder's index of its children by long name, so that a lookup in a folder
// of many children does not compare against each of them. A name answers for
// the child of exactly that name, else for one whose name differs only in
// case: an image may hold both `Makefile` and `makefile`, and an edit of one
// must never reach the other. A Mac file's resource fork (an ISO 9660
// associated file, which its folder lists before the file of its name) never
// answers a name its file holds: it is found through its file.
#pragma once

#include <string>
#include <unordered_map>

class QuarnellNodeObject;

class ChildNameIndex {
public:
    // Forget everything; the next lookup rebuilds from the children.
    void Invalidate() {
        valid_ = false;
        byName_.clear();
        variants_.clear();
        forks_.clear();
    }
    bool Valid() const { return valid_; }
    // Starts a rebuild; the caller then adds every child in order.
    void BeginRebuild() {
        Invalidate();
        valid_ = true;
    }
    // Adds a child under its current name; of children whose names differ
    // only in case, the first in child order answers a name that matches
    // none of them exactly.
    void Add(QuarnellNodeObject* child);
    // Takes a child out, still under the name it was added with.
    void Remove(QuarnellNodeObject* child);
    QuarnellNodeObject* Find(const char* name) const;
    // The fork of exactly that name, or none.
    QuarnellNodeObject* Fork(const char* name) const;

private:
    static std::string Key(const char* name);

    bool valid_ = false;
    std::unordered_map<std::string, QuarnellNodeObject*> byName_;
    // By exact name, only the children whose names differ from another's
    // only in case: few folders have any.
    std::unordered_map<std::string, QuarnellNodeObject*> variants_;
    // By exact name, the forks: few folders have any.
    std::unordered_map<std::string, QuarnellNodeObject*> forks_;
};
