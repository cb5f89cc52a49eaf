// The file list's order as keys taken once per record, and a merger that
// keeps a growing listing sorted: a folder read on a worker merges each
// piece there, so the window only swaps the finished order in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "marlow/base/file_record.h"

// What a record sorts by for one column: its rank (folders before files,
// ".." first) and the column's upper-cased text or its number.
struct TSortKey {
    int Rank = 0;
    std::u16string Text;
    int64_t Number = 0;
};

TSortKey SortKeyOf(const TFileRecord& record, int column);
// The order CompareFileRecords gives: higher ranks first whatever the
// direction, then the column's value.
bool SortsBefore(const TSortKey& a, const TSortKey& b, bool descending);

// Keeps the rows of records given piece by piece in the list's order: each
// piece is sorted by itself and merged into the rows before it, which is
// the order one stable sort of all of them gives.
class TListingMerger {
public:
    TListingMerger(int column, bool descending) : column_(column), descending_(descending) {}
    // The rows (record indexes) of all records so far, after the piece.
    const std::vector<int>& Add(const std::vector<TFileRecord>& piece);
    size_t Count() const { return keys_.size(); }
    int Column() const { return column_; }
    bool Descending() const { return descending_; }

private:
    int column_;
    bool descending_;
    std::vector<TSortKey> keys_;
    std::vector<int> order_;
};

// The order of every row after a piece of a folder read, merged on the
// worker for the sort it names; the piece's records travel beside it.
struct TListingOrder {
    std::vector<int> Rows;
    size_t Base = 0;  // records listed before the piece
    int Column = 0;
    bool Descending = false;
};
