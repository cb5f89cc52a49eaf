/*
 * Brings a loaded node tree and an outside listing into one form, a map from path to ListedEntry,
 * so a single equality check compares them. LoadedListing stores folder sizes as 0, so the other
 * map must pass through WithoutFolderSizes first. Extracted folders on disk are compared by diff
 * or listed by relative path.
 */
#include "tests/volumefs/iso_tree_support.h"

#include <algorithm>
#include <ostream>

#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace isofixtures {
// Lets gtest print entries that differ; it is found by argument lookup, so it must stay in the
// namespace of ListedEntry.
std::ostream& operator<<(std::ostream& os, const ListedEntry& e) {
    return os << (e.directory ? "dir " : "file ") << e.size << " " << e.year << "-" << e.month << "-" << e.day;
}
}  // namespace isofixtures

namespace isotest {

namespace {

void Walk(const QuarnellNodeTree* dir, const std::string& prefix, std::string (*convert)(const std::string&),
          std::map<std::string, isofixtures::ListedEntry>& out) {
    for (const QuarnellNodeObject* child : dir->children) {
        std::string name = child->name.Text();
        if (convert) name = convert(name);
        const std::string path = prefix + "/" + name;
        isofixtures::ListedEntry e;
        e.directory = child->IsDirectory();
        e.size = e.directory ? 0 : child->size;
        // The node's year counts from 1900: 126 becomes 2026.
        e.year = child->date.year + 1900;
        e.month = child->date.month;
        e.day = child->date.day;
        // Children whose converted names are equal share a key, and the last one stays.
        out[path] = e;
        if (child->IsDirectory()) Walk(static_cast<const QuarnellNodeTree*>(child), path, convert, out);
    }
}

}  // namespace

std::map<std::string, isofixtures::ListedEntry> LoadedListing(const QuarnellNodeTree* root,
                                                              std::string (*convert)(const std::string&)) {
    std::map<std::string, isofixtures::ListedEntry> out;
    // The empty prefix makes paths start with "/"; the root itself gets no entry.
    if (root) Walk(root, "", convert, out);
    return out;
}

std::map<std::string, isofixtures::ListedEntry> WithoutFolderSizes(std::map<std::string, isofixtures::ListedEntry> l) {
    for (auto& [path, e] : l)
        if (e.directory) e.size = 0;
    return l;
}

std::string DiffTrees(const fs::path& a, const fs::path& b) {
    const auto result = testsupport::RunCommand("diff -r " + testsupport::ShellQuote(a.string()) + " " +
                                                testsupport::ShellQuote(b.string()) + " 2>&1");
    // An empty result means equal trees; diff's own errors also give a non-zero status and text.
    return result.status == 0 ? std::string() : "diff status " + std::to_string(result.status) + ":\n" + result.output.substr(0, 2000);
}

std::vector<std::string> EntriesBelow(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a folder that cannot be opened yields an empty list, not an exception.
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        out.push_back(fs::relative(it->path(), folder).string());
    // Directory iteration has no fixed order.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace isotest
