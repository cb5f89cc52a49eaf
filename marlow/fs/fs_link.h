// The symbolic links and junctions of a volume, used to rewrite a path that
// passes through a link into the path of its target.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// More rewrites than this without reaching a fixed point count as a cycle.
constexpr int kMaxLinkRewrites = 256;

class TLinkTable {
public:
    // `prefix`: the volume's own mount path as the volume knows it; targets
    // beginning with it are taken from the volume's root.
    explicit TLinkTable(std::u16string prefix) : Prefix(std::move(prefix)) {}

    struct Entry {
        std::u16string Link;    // "\dir\link\"
        std::u16string Target;  // "\dir\other\"
    };

    std::u16string Prefix;

    void AddLink(std::u16string_view linkPath, std::u16string_view targetPath);
    // The rewritten path; empty for a cycle, too many rewrites, or a link that
    // leads to one of the path's own ancestors.
    std::u16string Resolve(std::u16string_view path) const;
    void Clear() { entries_.clear(); }
    size_t Count() const { return entries_.size(); }
    const Entry& Item(size_t i) const { return entries_[i]; }

    // "\.\" shortened, each "\x\..\" removed, a leading "\..\" kept at "\".
    static std::u16string NormalisePath(std::u16string path);

private:
    std::vector<Entry> entries_;
};
