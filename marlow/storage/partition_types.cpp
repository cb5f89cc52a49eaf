/*
 * Translates between the ways a partition's kind is written: the MBR type byte, the file system
 * code from detection, the GPT type GUID and a readable name. The type byte is the common form:
 * detected codes are turned into it, and a few GPT rows supply one when detection finds nothing.
 * The GPT rows are written as GUID text, converted to on-disk byte order and copied once into the
 * table that callers index by row number. Apart from that table, built on first use, nothing here
 * keeps state.
 */
#include "marlow/storage/partition_types.h"

#include <array>
#include <cstdio>

#include "marlow/base/messages.h"
#include "marlow/base/text_format.h"

// Wider than the Ext mapping in PartitionTypeToFsCode: 0xC2, 0xC3 and 0xFD pass here but give
// fsUnknown there. 0x85 is also a container that the MBR walk follows rather than lists.
bool IsLinuxPartitionType(uint8_t t) {
    return t == 0x63 || t == 0x82 || t == 0x83 || t == 0x85 || t == 0xC2 || t == 0xC3 || t == 0xFD;
}
bool IsBitLockerPartitionType(uint8_t t) { return t == 0xF9; }
// Takes in the hidden and volume set variants as well. exFAT (0xFA) is left out and has a file
// system code of its own.
bool IsFatPartitionType(uint8_t t) {
    switch (t) {
        case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E: case 0x11: case 0x14:
        case 0x16: case 0x1B: case 0x1C: case 0x1E: case 0x86: case 0x8B: case 0x8C:
            return true;
        default:
            return false;
    }
}
// Includes 0x27, which PartitionTypeToFsCode does not map to fsNtfs, so the two are not
// interchangeable.
bool IsNtfsPartitionType(uint8_t t) { return t == 0x07 || t == 0x17 || t == 0x27 || t == 0x87; }
// Accepts every type; the parameter is unnamed because its value plays no part.
bool IsSupportedPartitionType(uint8_t) { return true; }

// The FAT types are settled first and share one code, so the FAT width is lost: a detected fsFat32
// becomes 0x0B, and 0x0B comes back as fsFat. Do not count on a round trip through
// FsCodeToPartitionType.
uint8_t PartitionTypeToFsCode(uint8_t t) {
    if (IsFatPartitionType(t)) return fsFat;
    switch (t) {
        case 0x07: case 0x17: case 0x87: return fsNtfs;
        case 0x63: case 0x82: case 0x83: case 0x85: return fsExt2;
        case 0x89: return fsReiser;
        case 0xA8: case 0xAB: case 0xAF: return fsHfs;
        case 0xF7: return fsVmfs;
        case 0xF9: return fsBitLocker;
        case 0xFA: return fsExFat;
        case 0xFE: case 0xFF: return fsCdfs;
        default: return fsUnknown;
    }
}

uint8_t FsCodeToPartitionType(uint8_t code) {
    // The top bit is masked off before the lookup, so a code gives the same type with or without
    // it.
    switch (code & 0x7F) {
        case fsFat12: return 0x01;
        case fsFat16: return 0x04;
        case fsFat32: return 0x0B;
        case fsNtfs: return 0x07;
        case fsExt2: return 0x83;
        case fsHfs: return 0xAF;
        case fsExFat: return 0xFA;
        case fsBitLocker: return 0xF9;
        case fsVmfs: return 0xF7;
        case fsReiser: return 0x89;
        // Zero means no type is known. Callers test for it: ReadPartitionTable then goes on to the
        // tables, and ReadGptEntries falls back on the GUID's type byte.
        default: return 0;
    }
}

// Fixed names come from the switch; a type without one gets a translated message holding its
// number in decimal.
void PartitionTypeName(uint8_t t, std::string& text) {
    const char* name = nullptr;
    switch (t) {
        case 0x00: name = "empty"; break;
        case 0x01: name = "FAT 12"; break;
        case 0x02: name = "Xenix root"; break;
        case 0x03: name = "Xenix /usr"; break;
        case 0x04: name = "FAT 16"; break;
        case 0x06: name = "PARTITION_HUGE"; break;
        case 0x07: name = "NTFS"; break;
        case 0x0B: case 0x0C: name = "FAT 32"; break;
        case 0x0E: name = "FAT 16 lba"; break;
        case 0x11: name = "Hidden FAT 12"; break;
        case 0x14: name = "Hidden FAT 16 (<32)"; break;
        case 0x16: name = "Hidden FAT 16"; break;
        case 0x17: name = "Hidden NTFS, HPFS"; break;
        case 0x1B: name = "Hidden FAT32"; break;
        case 0x1C: name = "Hidden FAT32 LBA"; break;
        case 0x1E: name = "Hidden FAT16 LBA"; break;
        case 0x42: name = "Dynamic Disk"; break;
        case 0x63: name = "Unix File System"; break;
        case 0x82: name = "Linux Swap"; break;
        case 0x83: name = "Linux native"; break;
        case 0x86: name = "FAT16 volume set"; break;
        case 0x87: name = "NTFS volume set"; break;
        case 0x89: name = "ReiserFS"; break;
        case 0x8B: name = "FAT32 volume set"; break;
        case 0x8C: name = "FAT32 LBA volume set"; break;
        case 0xA8: name = "Mac X UFS"; break;
        case 0xAB: name = "Mac X Boot"; break;
        case 0xAF: name = "Mac X HFS"; break;
        case 0xC2: name = "Hidden Linux swap"; break;
        case 0xC3: name = "Hidden Linux native"; break;
        case 0xEE: case 0xEF: name = "EFI"; break;
        case 0xF7: name = "VMFS"; break;
        case 0xF8: name = "Physical drive"; break;
        case 0xF9: name = "BitLocker"; break;
        case 0xFA: name = "exFAT"; break;
        // An empty name is not the same as none: this type yields empty text, while a null name
        // leads to the numbered message.
        case 0xFC: name = ""; break;
        case 0xFD: name = "Linux raid"; break;
        case 0xFE: case 0xFF: name = "CDFS"; break;
        default: break;
    }
    if (name) {
        text = name;
        return;
    }
    // The message is a translatable format with one number; only "%d" is
    // filled, so a language file cannot make it read past the arguments.
    std::string format = GetMessageText(0);
    // With a message of "Type %d", type 0x27 gives "Type 39". A translation that lacks the
    // placeholder is returned unchanged.
    const size_t at = format.find("%d");
    text = at == std::string::npos ? format : format.substr(0, at) + std::to_string(t) + format.substr(at + 2);
}

std::string PartitionTypeName(uint8_t type) {
    std::string text;
    PartitionTypeName(type, text);
    return text;
}

namespace {

// GUID text "AABBCCDD-EEFF-GGHH-IIJJ-KKLLMMNNOOPP" to the stored byte order.
constexpr std::array<uint8_t, 16> G(const char* t) {
    // Setting bit 0x20 folds capitals to lower case, so 'C' and 'c' both give 12. Nothing is
    // validated: the input must be hex digits, as in the literals below.
    auto hex = [](char c) -> uint8_t {
        return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    };
    std::array<uint8_t, 16> text{};
    int n = 0;
    // Each round consumes two digits, the second through the extra increment at the end of the
    // body. Dashes may therefore stand only between whole bytes, and the limit of 16 keeps
    // overlong text from writing past the array.
    for (int i = 0; t[i] && n < 16; ++i) {
        if (t[i] == '-') continue;
        text[n++] = static_cast<uint8_t>(hex(t[i]) << 4 | hex(t[i + 1]));
        ++i;
    }
    // GPT stores the first three groups little-endian and the last two as written. C12A7328-F81F
    // becomes 28 73 2A C1 1F F8, so the result can be compared directly with the bytes of an
    // entry.
    return {text[3], text[2], text[1], text[0], text[5], text[4], text[7], text[6],
            text[8], text[9], text[10], text[11], text[12], text[13], text[14], text[15]};
}

// One line of the table in compact form; BuildDefs turns it into the public definition.
struct Row {
    uint8_t type;
    const char* os;
    const char* name;
    std::array<uint8_t, 16> guid;
};

// Order is part of the contract: partition_table.cpp picks rows 3 and 4 by number, and among rows
// with the same GUID the last one gives the label. A non-zero first column is the type byte used
// when no file system is detected. The array has a fixed size, so adding a row means raising
// kGptTypeCount, and a shortfall would leave null names at the end.
const Row kRows[kGptTypeCount] = {
    {0, "", "MBR partition scheme", G("024DEE41-33E7-11D3-9D69-0008C781F39F")},
    {0, "", "EFI System Partition", G("C12A7328-F81F-11D2-BA4B-00A0C93EC93B")},
    {0, "", "BIOS Boot Partition", G("21686148-6449-6E6F-744E-656564454649")},
    {0, "Windows", "Microsoft Reserved Partition", G("E3C9E316-0B5C-4DB8-817D-F92DF00215AE")},
    {0, "Windows", "Basic Data Partition", G("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7")},
    {0, "Windows", "LDM metadata partition", G("5808C8AA-7E8F-42E0-85D2-E1E90434CFB3")},
    {0, "Windows", "LDM data partition", G("AF9B60A0-1431-4F62-BC68-3311714A69AD")},
    {0, "Windows", "Windows Recovery Environment", G("DE94BBA4-06D1-4D40-A16A-BFD50179D6AC")},
    {0, "HP-UX", "Data partition", G("75894C1E-3AEB-11D3-B7C1-7B03A0000000")},
    {0, "HP-UX", "Service Partition", G("E2A1E728-32E3-11D6-A682-7B03A0000000")},
    {0, "Linux", "Data partition", G("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7")},
    {0, "Linux", "RAID partition", G("A19D880F-05FC-4D3B-A006-743F0F84911E")},
    {0, "Linux", "Swap partition", G("0657FD6D-A4AB-43C4-84E5-0933C84B4F4F")},
    {0, "Linux", "Logical Volume Manager partition", G("E6D6D379-F507-44C2-A23C-238F2A3DF928")},
    {0, "Linux", "Reserved", G("8DA63339-0007-60C0-C436-083AC8230908")},
    {0, "FreeBSD", "Boot partition", G("83BD6B9D-7F41-11DC-BE0B-001560B84F0F")},
    {0, "FreeBSD", "Data partition", G("516E7CB4-6ECF-11D6-8FF8-00022D09712B")},
    {0, "FreeBSD", "Swap partition", G("516E7CB5-6ECF-11D6-8FF8-00022D09712B")},
    {0, "FreeBSD", "Unix File System partition (UFS)", G("516E7CB6-6ECF-11D6-8FF8-00022D09712B")},
    {0, "FreeBSD", "Vinum volume manager partition", G("516E7CB8-6ECF-11D6-8FF8-00022D09712B")},
    {0, "FreeBSD", "ZFS partition", G("516E7CBA-6ECF-11D6-8FF8-00022D09712B")},
    {0xAF, "Mac OS X", "HFS+ partition", G("48465300-0000-11AA-AA11-00306543ECAC")},
    {0xA8, "Mac OS X", "Apple UFS", G("55465300-0000-11AA-AA11-00306543ECAC")},
    {0, "Mac OS X", "ZFS", G("6A898CC3-1DD2-11B2-99A6-080020736631")},
    {0, "Mac OS X", "Apple RAID partition", G("52414944-0000-11AA-AA11-00306543ECAC")},
    {0, "Mac OS X", "Apple RAID partition, offline", G("52414944-5F4F-11AA-AA11-00306543ECAC")},
    {0xAB, "Mac OS X", "Apple Boot partition", G("426F6F74-0000-11AA-AA11-00306543ECAC")},
    {0, "Mac OS X", "Apple Label", G("4C616265-6C00-11AA-AA11-00306543ECAC")},
    {0, "Mac OS X", "Apple TV Recovery partition", G("5265636F-7665-11AA-AA11-00306543ECAC")},
    {0, "Solaris", "Boot partition", G("6A82CB45-1DD2-11B2-99A6-080020736631")},
    {0, "Solaris", "Root partition", G("6A85CF4D-1DD2-11B2-99A6-080020736631")},
    {0, "Solaris", "Swap partition", G("6A87C46F-1DD2-11B2-99A6-080020736631")},
    {0, "Solaris", "Backup partition", G("6A8B642B-1DD2-11B2-99A6-080020736631")},
    {0, "Solaris", "/usr partition", G("6A898CC3-1DD2-11B2-99A6-080020736631")},
    {0, "Solaris", "/var partition", G("6A8EF2E9-1DD2-11B2-99A6-080020736631")},
    {0, "Solaris", "/home partition", G("6A90BA39-1DD2-11B2-99A6-080020736631")},
    {0, "Solaris", "Alternate sector", G("6A9283A5-1DD2-11B2-99A6-080020736631")},
    {0, "Solaris", "Reserved partition", G("6A945A3B-1DD2-11B2-99A6-080020736631")},
    {0, "Solaris", "Reserved partition", G("6A9630D1-1DD2-11B2-99A6-080020736631")},
    {0, "Solaris", "Reserved partition", G("6A980767-1DD2-11B2-99A6-080020736631")},
    {0, "Solaris", "Reserved partition", G("6A96237F-1DD2-11B2-99A6-080020736631")},
    {0, "Solaris", "Reserved partition", G("6A8D2AC7-1DD2-11B2-99A6-080020736631")},
    {0, "NetBSD", "Swap partition", G("49F48D32-B10E-11DC-B99B-0019D1879648")},
    {0, "NetBSD", "FFS partition", G("49F48D5A-B10E-11DC-B99B-0019D1879648")},
    {0, "NetBSD", "LFS partition", G("49F48D82-B10E-11DC-B99B-0019D1879648")},
    {0, "NetBSD", "RAID partition", G("49F48DAA-B10E-11DC-B99B-0019D1879648")},
    {0, "NetBSD", "Concatenated partition", G("2DB519C4-B10F-11DC-B99B-0019D1879648")},
    {0, "NetBSD", "encrypted partition", G("2DB519EC-B10F-11DC-B99B-0019D1879648")},
};

std::array<TGPT_Part_Def, kGptTypeCount> BuildDefs() {
    std::array<TGPT_Part_Def, kGptTypeCount> defs{};
    for (int i = 0; i < kGptTypeCount; ++i) {
        // The GUID starts as zeros here and is filled byte by byte in the inner loop.
        defs[i] = {kRows[i].type, kRows[i].os, kRows[i].name, "", {}};
        for (int k = 0; k < 16; ++k) defs[i].Guid[k] = kRows[i].guid[k];
    }
    return defs;
}

}  // namespace

// An out-of-range row gives row 0 instead of reading outside the table, so a caller cannot tell a
// bad index from the MBR scheme row. The table is built on the first call and lives until the
// program ends, so the reference may be kept.
const TGPT_Part_Def& GptPartitionType(int row) {
    static const std::array<TGPT_Part_Def, kGptTypeCount> defs = BuildDefs();
    return defs[static_cast<size_t>(row < 0 || row >= kGptTypeCount ? 0 : row)];
}

// Undoes the byte order that G produces: stored bytes 28 73 2A C1 print as C12A7328. The pointer
// must give 16 readable bytes, and the digits come out in capitals.
std::string GuidToText(const uint8_t* g) {
    return FormatStr("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2], g[1], g[0],
                     g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
}
