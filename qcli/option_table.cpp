#include "qcli/option_table.h"

#include <climits>

namespace {

using enum QcliOption;
using enum ArgumentShape;

constexpr OptionInfo kOptions[] = {
    {"f", SetFolder, One, false},
    {"a", Add, One, false},
    {"x", Extract, FolderAndWildcard, false},
    {"c", CreateFolder, One, false},
    {"h+", Hide, One, false},
    {"h-", Unhide, One, false},
    {"d", Delete, One, false},
    {"l", Label, One, false},
    {"aj", AddJoliet, None, false},
    {"rj", RemoveJoliet, None, false},
    {"au", AddUdf, None, false},
    {"au+", UdfOnly, None, false},
    {"ru", RemoveUdf, None, false},
    {"ar", AddRockRidge, None, false},
    {"rr", RemoveRockRidge, None, false},
    {"ah", AddHfs, None, false},
    {"rh", RemoveHfs, None, false},
    {"ah+", AddHfsPlus, None, false},
    {"rh+", RemoveHfsPlus, None, false},
    {"l1", IsoLevel1, None, false},
    {"l2", IsoLevel2, None, false},
    {"l3", IsoLevel3, None, false},
    {"k1", UpperCase, None, false},
    {"k2", KeepCase, None, false},
    {"k3", LowerCase, None, false},
    {"rb", RemoveBoot, None, false},
    {"ab", AddBoot, One, false},
    {"py", AnswerAllYes, None, false},
    {"pn", AnswerAllNo, None, false},
    {"cd", ListDrives, None, false},
    {"b", Burn, OptionalNumber, true},
    {"be", EraseAndBurn, OptionalNumber, true},
    {"e", Erase, OptionalNumber, true},
    {"i", ImageFromDisc, DiscNumber, true},
    {"mnt", Mount, MountArguments, true},
    {"umnt", Unmount, DriveId, true},
    {"sdrv", SetDriveCount, Number, true},
    {"vlist", ListVirtualDrives, None, true},
    {"conv", Convert, FormatAndSource, true},
};

}  // namespace

const OptionInfo* FindOption(std::string_view name) {
    for (const OptionInfo& info : kOptions)
        if (name == info.name) return &info;
    return nullptr;
}

int ParseLeadingNumber(std::string_view text) {
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(value);
}
