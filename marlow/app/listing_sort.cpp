/*
 * Sorting cost is kept down by turning each record into a key once, so later comparisons work on
 * the keys alone. SortKeyOf builds the key for one column and SortsBefore orders two keys. The
 * merger keeps the keys in arrival order and a separate list of row numbers in sorted order, and
 * Add extends both.
 */
#include "marlow/app/listing_sort.h"

#include <algorithm>
#include <string_view>

#include "marlow/app/drive_groups.h"
#include "marlow/base/wide_text.h"

namespace {

// Unsigned values in a signed key, in the same order.
int64_t Ordered(uint64_t value) { return static_cast<int64_t>(value ^ (uint64_t{1} << 63)); }

}  // namespace

TSortKey SortKeyOf(const TFileRecord& record, int column) {
    // A plain file has the lowest rank, so the comparison with one gives the
    // record's rank alone.
    static const TFileRecord plainFile{};
    TSortKey key;
    key.Rank = -CompareFileRecords(record, plainFile, -1, false);
    const std::u16string_view name(record.Name, WideLength(record.Name));
    switch (column) {
        case 0:
        case 8: key.Text = WideUpper(name); break;
        case 1: {
            // The key keeps the last dot: "a.tar.gz" gives ".GZ". A name without a dot keeps an
            // empty text, which sorts first when ascending.
            const size_t dot = name.rfind(u'.');
            if (dot != std::u16string_view::npos) key.Text = WideUpper(name.substr(dot));
            break;
        }
        case 2: key.Number = Ordered(record.Size); break;
        case 3: key.Number = Ordered(record.CreationTime); break;
        case 4: key.Number = Ordered(record.LastWriteTime); break;
        case 5: key.Number = record.DamagePercent; break;
        case 6: key.Number = record.Id; break;
        case 7: key.Number = record.ParentId; break;
        default: break;
    }
    return key;
}

// Descending swaps the operands rather than negating the result, so equal keys stay equal and the
// stable sort keeps their arrival order.
bool SortsBefore(const TSortKey& a, const TSortKey& b, bool descending) {
    if (a.Rank != b.Rank) return a.Rank > b.Rank;
    if (a.Text != b.Text) return descending ? b.Text < a.Text : a.Text < b.Text;
    return descending ? b.Number < a.Number : a.Number < b.Number;
}

const std::vector<int>& TListingMerger::Add(const std::vector<TFileRecord>& piece) {
    const size_t first = keys_.size();
    keys_.reserve(first + piece.size());
    for (const TFileRecord& r : piece) keys_.push_back(SortKeyOf(r, column_));
    order_.reserve(keys_.size());
    for (size_t i = first; i < keys_.size(); ++i) order_.push_back(static_cast<int>(i));
    const auto less = [this](int a, int b) {
        return SortsBefore(keys_[static_cast<size_t>(a)], keys_[static_cast<size_t>(b)], descending_);
    };
    // Taken after the push_back calls, which would invalidate it. With 3 rows before and 2 new, it
    // points at row 3.
    const auto middle = order_.begin() + static_cast<std::ptrdiff_t>(first);
    std::stable_sort(middle, order_.end(), less);
    std::inplace_merge(order_.begin(), middle, order_.end(), less);
    return order_;
}
