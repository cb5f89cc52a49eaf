// The five new floppy kinds: sizes, layout and the fields of their boot
// sectors.
#pragma once

#include <cstdint>
#include <vector>

struct FloppyKind {
    int kind;
    const char* menuText;
    uint32_t imageBytes;
    uint32_t systemBytes;  // boot sector, FATs and root directory
    uint8_t media;
    uint32_t secondFatAt;
    uint8_t sectorsPerCluster;
    uint16_t rootEntries;
    uint16_t totalSectors;
    uint16_t fatSectors;
    uint16_t sectorsPerTrack;
    uint32_t serial;  // the same for every image of a kind
};

inline constexpr FloppyKind kFloppyKinds[] = {
    {0, "1.44 MB", 1474560, 16896, 0xF0, 5120, 1, 224, 2880, 9, 18, 0x40C94BCC},
    {1, "2.88 MB", 2949120, 17408, 0xF0, 5120, 2, 240, 5760, 9, 36, 0x3FD728D6},
    {2, "1.2 MB", 1228800, 14848, 0xF9, 4096, 1, 224, 2400, 7, 15, 0x41043F8C},
    {3, "720 KB", 737280, 7168, 0xF9, 2048, 2, 112, 1440, 3, 9, 0x433C491A},
    {4, "360 KB", 368640, 6144, 0xFD, 1536, 2, 112, 720, 2, 9, 0x4BA707D7},
};

const FloppyKind* FindFloppyKind(int kind);
std::vector<uint8_t> MakeFloppyBootSector(const FloppyKind& row);
