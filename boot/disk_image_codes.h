// Results of the disk-image documents: 0 success, 1 failed or not supported,
// and the codes below, each with the English text its message id carries
// until the language engine supplies the translated one.
#pragma once

#include <cstdint>

enum DiskImageCode : int {
    kDiOk = 0,
    kDiFailed = 1,
    kDiOpenFailed = 0x40002,
    kDiNotFatVolume = 0x40003,
    kDiNotAFolder = 0x40004,
    kDiBadCluster = 0x40005,
    kDiFreeInChain = 0x40006,
    kDiChainTooShort = 0x40007,
    kDiBadFolder = 0x40008,
    kDiNoSpace = 0x40009,
    kDiNoSlots = 0x4000A,
    kDiFileTooLarge = 0x4000B,
    kDiHostMissing = 0x4000C,
};

// The message id of a disk-image code (102 to 110), or 0 for other codes.
int DiskImageTextId(int code);
// The English text of a disk-image code, or nullptr for other codes.
const char* DiskImageCodeText(int code);
