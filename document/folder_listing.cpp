/*
 * Keeps rows as fixed-size entries, with side tables for what few rows have, and builds paths,
 * date texts and views per row on request. AddEntry numbers rows as it appends them, so hosts_,
 * folders_ and forks_ stay in rising row order and can be searched by halving. In a list filled
 * through Add, nodes_ runs parallel to entries, and Path, DateText and View answer from it
 * instead.
 */
#include "document/folder_listing.h"

#include <algorithm>
#include <cstdio>

// Fields before the date take 28 bytes, the date 8 and the four flags 4; a reordered or wider
// field can bring padding.
static_assert(sizeof(FolderListing::Entry) == 40, "a big folder's rows are walked at every sort");

std::string FolderListing::Path(size_t at) const {
    if (!nodes_.empty()) return nodes_[at].path;
    const std::string path = ChildImagePath(folder, std::string(Name(at)));
    return IsFork(at) ? ForkImagePath(path) : path;
}

// An index past the end, or not above the last mark, is ignored, which keeps forks_ rising and
// without duplicates for IsFork's binary search.
void FolderListing::MarkFork(size_t at) {
    if (at < entries.size() && (forks_.empty() || forks_.back() < at)) forks_.push_back(static_cast<uint32_t>(at));
}

bool FolderListing::IsFork(size_t at) const { return std::binary_search(forks_.begin(), forks_.end(), at); }

std::string FolderListing::DateText(size_t at) const {
    if (!nodes_.empty()) return nodes_[at].dateText;
    const DateParts& d = entries[at].date;
    if (!d.shown) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d", d.year, d.month, d.day, d.hour, d.minute);
    return text;
}

std::string_view FolderListing::HostPath(size_t at) const {
    // Finds the first record at or after the row: with records for rows 2 and 5, asking for 3
    // lands on 5, so the row has no host path.
    const auto found = std::lower_bound(hosts_.begin(), hosts_.end(), at,
                                        [](const HostText& host, size_t entry) { return host.entry < entry; });
    if (found == hosts_.end() || found->entry != at) return {};
    // The view points into text_, so it holds only until more text is added.
    return std::string_view(text_).substr(found->start, found->size);
}

NodeView FolderListing::View(size_t at) const {
    if (!nodes_.empty()) return nodes_[at];
    const Entry& e = entries[at];
    NodeView view;
    view.name = Name(at);
    view.path = Path(at);
    view.isFolder = e.isFolder;
    view.hidden = e.hidden;
    view.isNew = e.isNew;
    view.locked = e.locked;
    view.hostPath = HostPath(at);
    view.size = e.size;
    view.sector = e.sector;
    view.modifiedTime = e.modifiedTime;
    const auto totals = std::lower_bound(folders_.begin(), folders_.end(), at,
                                         [](const FolderTotals& folder, size_t entry) { return folder.entry < entry; });
    if (totals != folders_.end() && totals->entry == at) {
        view.childCount = static_cast<size_t>(totals->count);
        view.childBytes = totals->bytes;
    }
    view.dateText = DateText(at);
    return view;
}

// The returned reference is good only until the next entry is added, since entries may then move.
FolderListing::Entry& FolderListing::AddEntry(std::string_view name, std::string_view hostPath, bool isFolder) {
    const auto at = static_cast<uint32_t>(entries.size());
    Entry& entry = entries.emplace_back();
    entry.nameStart = static_cast<uint32_t>(text_.size());
    entry.nameSize = static_cast<uint32_t>(name.size());
    entry.isFolder = isFolder;
    text_.append(name);
    // Only new files have one: most rows add nothing here.
    if (!hostPath.empty()) {
        hosts_.push_back({at, static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(hostPath.size())});
        text_.append(hostPath);
    }
    if (isFolder) folders_.push_back({at, 0, 0});
    return entry;
}

void FolderListing::SetFolderTotals(size_t at, uint64_t count, uint64_t bytes) {
    // Set as the entries are added: the folder is the last one listed.
    if (folders_.empty() || folders_.back().entry != at) return;
    folders_.back().count = count;
    folders_.back().bytes = bytes;
}

void FolderListing::Add(const NodeView& node) {
    // A list is made either way, never both.
    if (nodes_.size() != entries.size()) return;
    Entry& entry = AddEntry(node.name, node.hostPath, node.isFolder);
    entry.size = node.size;
    entry.modifiedTime = node.modifiedTime;
    entry.sector = node.sector;
    entry.hidden = node.hidden;
    entry.isNew = node.isNew;
    entry.locked = node.locked;
    if (node.isFolder) SetFolderTotals(entries.size() - 1, node.childCount, node.childBytes);
    // Pushed last, so both vectors have equal length again for the next call's test.
    nodes_.push_back(node);
}

void FolderListing::Reserve(size_t count, size_t textBytes) {
    entries.reserve(count);
    text_.reserve(textBytes);
}

