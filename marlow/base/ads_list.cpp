/*
 * Appends, copies out by checked index and searches in order the plain vector that holds one
 * file's streams; a match needs the same type and the exact, case-sensitive name.
 */
#include "marlow/base/ads_list.h"

void AdsListAdd(TUSER_ADS_List& list, const TUSER_ADS_List_Item& item) { list.push_back(item); }

bool AdsListGetItem(const TUSER_ADS_List& list, int i, TUSER_ADS_List_Item& item) {
    if (i < 0 || static_cast<size_t>(i) >= list.size()) return false;
    item = list[static_cast<size_t>(i)];
    return true;
}

bool AdsListContains(const TUSER_ADS_List& list, uint32_t kind, std::u16string_view name) {
    for (const TUSER_ADS_List_Item& item : list)
        if (item.Type == kind && item.Name == name) return true;
    return false;
}
