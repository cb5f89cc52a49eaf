// Helpers of the tests that open images: the loaded tree as a listing, and
// running the real extractors.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "imagemodel/node_tree.h"
#include "tests/volumefs/iso_fixtures.h"

namespace isotest {

// The loaded tree keyed by path ("/a/b"), like IsoinfoListing. Directory
// sizes are left 0 (the model keeps its own); file names may be passed
// through `convert` (e.g. to isoinfo's Joliet text form).
std::map<std::string, isofixtures::ListedEntry> LoadedListing(const QuarnellNodeTree* root,
                                                              std::string (*convert)(const std::string&) = nullptr);

// The listing with directory sizes cleared, for comparison with LoadedListing.
std::map<std::string, isofixtures::ListedEntry> WithoutFolderSizes(std::map<std::string, isofixtures::ListedEntry> l);

// `diff -r` of two folders; empty when they are the same.
std::string DiffTrees(const std::filesystem::path& a, const std::filesystem::path& b);

// Every entry below `folder` (relative paths), links not followed.
std::vector<std::string> EntriesBelow(const std::filesystem::path& folder);

}  // namespace isotest

namespace isofixtures {
inline bool operator==(const ListedEntry& a, const ListedEntry& b) {
    return a.directory == b.directory && a.size == b.size && a.year == b.year && a.month == b.month && a.day == b.day;
}
std::ostream& operator<<(std::ostream& os, const ListedEntry& e);
}  // namespace isofixtures
