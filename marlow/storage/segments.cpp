/*
 * Works out which parts of an inclusive sector range stay free: AddUsed collects ranges that lie
 * inside it, and GetFree cuts them out of the whole one after another.
 */
#include "marlow/storage/segments.h"

#include <algorithm>

bool TSegments::AddUsed(int64_t start, int64_t end) {
    if (!(First <= start && start <= end && end <= Last)) return false;
    Used.push_back({start, end, 0});
    return true;
}

void TSegments::GetFree(TarrRange& list) const {
    list.assign(1, {First, Last, 0});
    for (const TRange& used : Used) {
        TarrRange next;
        for (const TRange& f : list) {
            if (used.End < f.Start || used.Start > f.End) {
                next.push_back(f);
                continue;
            }
            // What sticks out on either side survives: 10..19 cut from 0..99 leaves 0..9 and
            // 20..99, and a fully covered piece vanishes.
            if (used.Start > f.Start) next.push_back({f.Start, used.Start - 1, 0});
            if (used.End < f.End) next.push_back({used.End + 1, f.End, 0});
        }
        list = std::move(next);
    }
    if (list.empty()) return;
    int64_t smallest = list[0].Start, largest = list[0].End;
    for (const TRange& r : list) {
        smallest = std::min(smallest, r.Start);
        largest = std::max(largest, r.End);
    }
    // The end is tested first, so a single free piece gets 2.
    for (TRange& r : list) r.Position = r.End == largest ? 2 : (r.Start == smallest ? 0 : 1);
}

std::u16string PositionText(uint8_t position) {
    switch (position) {
        case 0: return u"at start";
        case 1: return u"in the middle";
        case 2: return u"at end";
        default: return {};
    }
}
