// Source trees and images made by real mastering tools, shared by the tests
// of one build tree: each is made once under a lock and then reused, so the
// many test processes that ctest starts do not make them again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace isofixtures {

// A tree with deep folders, names of 100+ characters, non-ASCII names and
// empty files. Depth stays within what plain ISO 9660 allows (8 levels) unless
// `deep` is set, which adds a 12-level branch.
std::filesystem::path RichTree(bool deep);
// A folder "many" of 5,000 small files.
std::filesystem::path ManyFilesTree();
// A 100 MiB + 5 bytes sparse file "big.bin" with marker bytes at known places.
std::filesystem::path BigFileTree();
constexpr uint64_t kBigFileSize = (100ull << 20) + 5;

// An image made by running `maker` (e.g. "xorriso -as mkisofs -R -J") over
// `source`; made once per build tree for each maker and source.
std::filesystem::path Image(const std::string& maker, const std::filesystem::path& source);

struct ListedEntry {
    bool directory = false;
    uint64_t size = 0;
    int year = 0, month = 0, day = 0;
};

// The tree as `isoinfo -l` shows it with the given options ("-R", "-J" or
// ""), keyed by path ("/a/b"); "." and ".." left out. Plain ISO names lose
// their version and a trailing dot, links their " -> target".
std::map<std::string, ListedEntry> IsoinfoListing(const std::filesystem::path& image, const std::string& options);

// A UTF-8 name as `isoinfo -J` prints it: Latin-1 bytes, '_' for the rest.
std::string AsIsoinfoJolietText(const std::string& utf8);

}  // namespace isofixtures
