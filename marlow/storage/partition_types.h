// MBR partition type bytes, the program's file-system codes and the GPT
// partition type table.
#pragma once

#include <cstdint>
#include <string>

#include "marlow/storage/fs_code.h"

bool IsLinuxPartitionType(uint8_t type);
bool IsBitLockerPartitionType(uint8_t type);
bool IsFatPartitionType(uint8_t type);
bool IsNtfsPartitionType(uint8_t type);
bool IsSupportedPartitionType(uint8_t type);
uint8_t PartitionTypeToFsCode(uint8_t type);
uint8_t FsCodeToPartitionType(uint8_t code);
void PartitionTypeName(uint8_t type, std::string& text);
std::string PartitionTypeName(uint8_t type);

struct TGPT_Part_Def {
    uint8_t TypeByte;  // used when detection finds nothing; 0 = none
    const char* Os;
    const char* Name;
    const char* Spare;
    uint8_t Guid[16];  // as stored in an entry
};

inline constexpr int kGptTypeCount = 48;
const TGPT_Part_Def& GptPartitionType(int row);
// Text form of a stored GUID, upper case, without braces.
std::string GuidToText(const uint8_t* guid);
