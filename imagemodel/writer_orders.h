// The orders a writer may have taken names of one folder in, where what it
// made of them hangs on that order (a number for each name a volume takes
// for one): the bounds of predicting them, shared by every volume's forms.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

// Names one group may hold; a larger one proves nothing.
inline constexpr size_t kMaxWriterGroupNames = 32;
// Orders a writer's ties may take in one group; past it the group proves
// nothing.
inline constexpr size_t kMaxWriterOrders = 120;
// Names one folder's predictions may weigh, all orders and writers
// together; past it what is left proves nothing.
inline constexpr size_t kMaxWeighedWriterNames = size_t{1} << 18;

// Calls visit with each order of `sorted` in which the runs `tied` marks
// (tied[i]: sorted[i] ties with sorted[i - 1]) take every order of their
// own; false, visiting none, where they are more than kMaxWriterOrders.
template <typename Visit>
bool EachOrder(std::vector<size_t> sorted, const std::vector<bool>& tied, Visit visit) {
    std::vector<std::pair<size_t, size_t>> runs;
    size_t orders = 1;
    for (size_t at = 0; at < sorted.size();) {
        size_t end = at + 1;
        while (end < sorted.size() && tied[end]) ++end;
        if (end - at > 1) {
            runs.emplace_back(at, end);
            for (size_t k = 2; k <= end - at; ++k) {
                orders *= k;
                if (orders > kMaxWriterOrders) return false;
            }
        }
        at = end;
    }
    for (const auto& [at, end] : runs) std::sort(sorted.begin() + at, sorted.begin() + end);
    for (;;) {
        visit(sorted);
        size_t r = 0;
        for (; r < runs.size(); ++r)
            if (std::next_permutation(sorted.begin() + runs[r].first, sorted.begin() + runs[r].second)) break;
        if (r == runs.size()) return true;
    }
}
