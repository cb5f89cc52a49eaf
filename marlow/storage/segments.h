// Free areas of a sector range: the range less every used part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TRange {
    int64_t Start = 0;
    int64_t End = 0;       // inclusive
    uint8_t Position = 0;  // 0 at start, 1 in the middle, 2 at end
};
using TarrRange = std::vector<TRange>;

class TSegments {
public:
    TSegments(int64_t first, int64_t last) : First(first), Last(last) {}
    // False unless first <= start <= end <= last.
    bool AddUsed(int64_t start, int64_t end);
    void GetFree(TarrRange& list) const;

    int64_t First;
    int64_t Last;
    TarrRange Used;
};

std::u16string PositionText(uint8_t position);
