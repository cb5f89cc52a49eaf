// The program's file-system codes: what detection finds in a boot sector,
// what a partition type byte maps to, and what each reader answers.
#pragma once

#include <cstdint>

enum TFsCode : uint8_t {
    fsUnknown = 0,
    fsFat = 1,
    fsFat12 = 2,
    fsFat16 = 3,
    fsFat32 = 4,
    fsNtfs = 5,
    fsCdfs = 6,
    fsExt2 = 10,
    fsHfs = 11,
    fsExFat = 12,
    fsBitLocker = 13,
    fsVmfs = 14,
    fsReiser = 15,
};
