// The attributes and alternate data streams of one file, as the NTFS reader
// lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TUSER_ADS_List_Item {
    std::u16string Name;
    uint32_t Type = 0;  // attribute type
    uint16_t AttributeId = 0;
    uint16_t Flags = 0;
    uint64_t StreamSize = 0;
    bool IsMainOrMeta = false;
    bool FirstOfName = false;
    int32_t Index = 0;
};

using TUSER_ADS_List = std::vector<TUSER_ADS_List_Item>;

void AdsListAdd(TUSER_ADS_List& list, const TUSER_ADS_List_Item& item);
// Copies item i out; false outside the list.
bool AdsListGetItem(const TUSER_ADS_List& list, int i, TUSER_ADS_List_Item& item);
bool AdsListContains(const TUSER_ADS_List& list, uint32_t kind, std::u16string_view name);
