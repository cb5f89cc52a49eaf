/*
 * Translates names and times between the packed forms of FAT directory entries and ordinary
 * strings and date fields. NeedsLongName decides whether a name can stand as its own 8.3 name, and
 * SlotsForName turns that answer into a count of directory slots. None of the functions keeps
 * state between calls.
 */
#include "boot/fat_names.h"

#include <cctype>
#include <cstring>

#include "boot/fat_layout.h"
#include "platform/text_codec.h"

std::string UnpackShortName(const uint8_t* entry) {
    size_t nameEnd = 8;
    while (nameEnd > 1 && (entry[nameEnd - 1] == ' ' || entry[nameEnd - 1] == 0)) --nameEnd;
    std::string name(reinterpret_cast<const char*>(entry), nameEnd);
    size_t extEnd = 3;
    while (extEnd > 0 && (entry[8 + extEnd - 1] == ' ' || entry[8 + extEnd - 1] == 0)) --extEnd;
    if (extEnd) name += "." + std::string(reinterpret_cast<const char*>(entry + 8), extEnd);
    return name;
}

void PackShortName(const std::string& text, uint8_t* field) {
    std::memset(field, ' ', 11);
    const std::string shown = text.substr(0, 12);
    const size_t dot = shown.find('.');
    const std::string base = shown.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : shown.substr(dot + 1);
    for (size_t i = 0; i < base.size() && i < 8; ++i) field[i] = uint8_t(std::toupper(uint8_t(base[i])));
    for (size_t i = 0; i < ext.size() && i < 3; ++i) field[8 + i] = uint8_t(std::toupper(uint8_t(ext[i])));
    // E5h in the first byte marks a deleted entry, so a live name that starts with it has to be
    // stored differently.
    if (field[0] == fatdisk::kDeletedMark) field[0] = fatdisk::kEscapedE5;
}

uint8_t LongNameChecksum(const uint8_t* entry) {
    uint8_t sum = 0;
    // Rotates right by one bit, then adds, modulo 256: a sum of 01h becomes 80h, and adding 41h
    // gives C1h.
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + entry[i]);
    return sum;
}

size_t Utf16Length(const std::string& name) { return platform::Utf8ToUtf16(name).size(); }

namespace {

bool IsShortNameChar(unsigned char c) {
    // Rejecting 0 here matters, since strchr would match the string's own terminator. Blanks, dots
    // and lower case pass, so callers must deal with them.
    if (c < 0x20 || c >= 0x80) return false;
    return !std::strchr("\"*+,/:;<=>?[\\]|", c);
}

}  // namespace

bool NeedsLongName(const std::string& name) {
    const size_t dot = name.find('.');
    const size_t baseLength = dot == std::string::npos ? name.size() : dot;
    if (baseLength == 0 || baseLength > 8) return true;
    if (dot != std::string::npos && (name.size() - dot - 1 > 3 || name.size() - dot - 1 == 0)) return true;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = uint8_t(name[i]);
        if (i == dot) continue;
        if (c == '.' || c == ' ' || !IsShortNameChar(c) || std::islower(c)) return true;
    }
    return false;
}

uint32_t SlotsForName(const std::string& name) {
    if (!NeedsLongName(name)) return 1;
    // Rounds up: 14 units give 26 / 13 = 2 long-name slots, and the short entry makes 3.
    return 1 + uint32_t((Utf16Length(name) + fatdisk::kLnCharsPerEntry - 1) / fatdisk::kLnCharsPerEntry);
}

std::string ShortNameChars(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = uint8_t(text[i]);
        if (c >= 0x80) {
            // One '_' per character, whatever its UTF-8 length.
            ++i;
            while (i < text.size() && (uint8_t(text[i]) & 0xC0) == 0x80) ++i;
            out += '_';
            continue;
        }
        out += (c == ' ' || IsShortNameChar(c)) ? char(c) : '_';
        ++i;
    }
    return out;
}

void FatTimeToDiskTime(uint16_t date, uint16_t time, DiskTime* out) {
    out->year = uint16_t(1980 + (date >> 9));
    out->month = uint16_t((date >> 5) & 0xF);
    out->day = uint16_t(date & 0x1F);
    out->hour = uint16_t(time >> 11);
    out->minute = uint16_t((time >> 5) & 0x3F);
    out->second = uint16_t((time & 0x1F) * 2);
    // Five bits of two-second units reach 62, so 60 and 62 become 0.
    if (out->second >= 60) out->second = 0;
    out->milliseconds = 0;
    out->dayOfWeek = 0;
}

void DiskTimeToFatTime(const DiskTime& in, uint16_t* time, uint16_t* date) {
    // The year has seven bits, so 1980 + 127 = 2107 is the last. Seconds are halved: 59 is stored
    // as 29 and reads back as 58. Time comes before date in the parameters, the reverse of
    // FatTimeToDiskTime.
    if (in.year < 1980 || in.year > 2107) return;
    *date = uint16_t(((in.year - 1980) << 9) | ((in.month & 0xF) << 5) | (in.day & 0x1F));
    *time = uint16_t(((in.hour & 0x1F) << 11) | ((in.minute & 0x3F) << 5) | ((in.second / 2) & 0x1F));
}
