#include "document/folder_listing.h"

#include <cstdio>

std::string FolderListing::Path(size_t at) const {
    if (!nodes_.empty()) return nodes_[at].path;
    return ChildImagePath(folder, std::string(Name(at)));
}

std::string FolderListing::DateText(size_t at) const {
    if (!nodes_.empty()) return nodes_[at].dateText;
    const DateParts& d = entries[at].date;
    if (!d.shown) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d", d.year, d.month, d.day, d.hour, d.minute);
    return text;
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
    view.childCount = static_cast<size_t>(e.childCount);
    view.childBytes = e.childBytes;
    view.dateText = DateText(at);
    return view;
}

FolderListing::Entry& FolderListing::AddEntry(std::string_view name, std::string_view hostPath) {
    Entry& entry = entries.emplace_back();
    entry.nameStart = static_cast<uint32_t>(text_.size());
    entry.nameSize = static_cast<uint32_t>(name.size());
    text_.append(name);
    entry.hostStart = static_cast<uint32_t>(text_.size());
    entry.hostSize = static_cast<uint32_t>(hostPath.size());
    // Only new files have one: most rows append nothing here.
    if (!hostPath.empty()) text_.append(hostPath);
    return entry;
}

void FolderListing::Add(const NodeView& node) {
    // A list is made either way, never both.
    if (nodes_.size() != entries.size()) return;
    Entry& entry = AddEntry(node.name, node.hostPath);
    entry.size = node.size;
    entry.modifiedTime = node.modifiedTime;
    entry.childBytes = node.childBytes;
    entry.childCount = node.childCount;
    entry.sector = node.sector;
    entry.isFolder = node.isFolder;
    entry.hidden = node.hidden;
    entry.isNew = node.isNew;
    entry.locked = node.locked;
    nodes_.push_back(node);
}

void FolderListing::Reserve(size_t count, size_t textBytes) {
    entries.reserve(count);
    text_.reserve(textBytes);
}
