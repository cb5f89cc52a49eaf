// A folder's index of the children whose 8.3 names carry a numbered suffix
// ("FILE_0~3.TXT"), so that making one more such name does not scan every
// child. Only the lead texts 8.3 names are made from are indexed: the text
// up to a '~' and up to each digit after it.
//
// A folder of many numbered names holds a few such leads per child, so the
// index keeps no text of its own: a slot holds the holder and a hash of the
// lead, and a lookup checks a candidate by making its leads again from its
// 8.3 name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QuarnellNodeObject;

class ShortNameIndex {
public:
    // Forget everything; the next lookup rebuilds from the children.
    void Invalidate() {
        valid_ = false;
        holders_.clear();
        holders_.shrink_to_fit();
        hashes_.clear();
        hashes_.shrink_to_fit();
        used_ = 0;
        nextNumber_.clear();
    }
    bool Valid() const { return valid_; }
    // Starts a rebuild; the caller then adds every child in order.
    void BeginRebuild() {
        Invalidate();
        valid_ = true;
    }
    // Adds a child that holds a suffix mask; the first holder of a lead in
    // child order is kept.
    void Add(QuarnellNodeObject* child);
    // The first holder whose 8.3 name begins with lead (case-insensitive)
    // and, when extension is given, has it right after lead, one character
    // and one more (the suffix digit and the '.').
    QuarnellNodeObject* Find(const std::string& lead, const std::string* extension) const;

    // The number from which a numbered stem search for prefix may start: all
    // lower numbers were full when last looked at, and digits are only given
    // back by removals and renames, which invalidate the index.
    int NextNumber(const std::string& prefix, const std::string* extension) const;
    void SetNextNumber(const std::string& prefix, const std::string* extension, int number);

private:
    static std::string Key(const std::string& lead, const std::string* tail);
    // The slot of the key's holder, or the free slot where it would go.
    size_t Search(std::string_view key, uint32_t hash) const;
    void Grow();

    bool valid_ = false;
    // Open addressing, at most half of the slots used: each slot's holder
    // (null when free) and the lower half of its lead's hash, which also
    // gives its place.
    std::vector<QuarnellNodeObject*> holders_;
    std::vector<uint32_t> hashes_;
    size_t used_ = 0;
    std::unordered_map<std::string, int> nextNumber_;
};
