// One folder's entries as the file lists show them: a copy taken in one read
// of the document, compact so that a folder of a hundred thousand files costs
// a few allocations rather than several per entry. A row's image path, date
// text and whole NodeView are made only when someone asks for that row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/node_view.h"

struct FolderListing {
    // A recorded date as its text shows it; shown false: the node has none.
    struct DateParts {
        int16_t year = 0;
        uint8_t month = 0, day = 0, hour = 0, minute = 0;
        bool shown = false;
    };
    // Forty bytes: a list of a hundred thousand rows walks these for every
    // sort, and what few rows have (a host path, a folder's own counts) is
    // kept beside them.
    struct Entry {
        uint32_t nameStart = 0, nameSize = 0;
        uint64_t size = 0;
        int64_t modifiedTime = 0;
        uint32_t sector = 0;
        DateParts date;
        bool isFolder = false, hidden = false, isNew = false, locked = false;
    };

    // The listed folder's image path ("\" for the root); empty: no folder.
    std::string folder;
    // The folder's own count of children and the sum of their sizes.
    uint64_t childCount = 0;
    uint64_t childBytes = 0;
    std::vector<Entry> entries;
    // Whether the names stand in strictly rising byte order, as most writers
    // store a folder: a sort by name then moves nothing. False when unknown.
    bool namesRising = false;

    size_t Count() const { return entries.size(); }
    size_t FolderCount() const { return folders_.size(); }
    std::string_view Name(size_t at) const {
        const Entry& e = entries[at];
        return std::string_view(text_).substr(e.nameStart, e.nameSize);
    }
    std::string_view HostPath(size_t at) const;
    std::string Path(size_t at) const;
    // "%d-%02d-%02d %02d:%02d", empty when the entry has no date.
    std::string DateText(size_t at) const;
    // The whole row as the single-node reads give it.
    NodeView View(size_t at) const;

    // A new entry with its name and host path stored and whether it is a
    // folder; the caller fills the rest, and gives a folder its own counts.
    Entry& AddEntry(std::string_view name, std::string_view hostPath, bool isFolder);
    void SetFolderTotals(size_t at, uint64_t count, uint64_t bytes);
    // Marks the entry last added as a Mac file's fork listed beside its file
    // (its path is ForkImagePath of the file's).
    void MarkFork(size_t at);
    bool IsFork(size_t at) const;
    // For documents that list NodeViews: the node is kept whole, and its
    // path and date text are read from it.
    void Add(const NodeView& node);
    void Reserve(size_t count, size_t textBytes);

private:
    // Every name and host path, back to back.
    std::string text_;
    // By entry, in entry order: the host paths of the entries that have one,
    // and every folder entry's own counts.
    struct HostText {
        uint32_t entry, start, size;
    };
    std::vector<HostText> hosts_;
    struct FolderTotals {
        uint32_t entry = 0;
        uint64_t count = 0, bytes = 0;
    };
    std::vector<FolderTotals> folders_;
    // The entries that are forks, rising; few folders have any.
    std::vector<uint32_t> forks_;
    // Lists made from NodeViews keep them as they were.
    std::vector<NodeView> nodes_;
};
