// FAT names and times: 8.3 fields, the long-name checksum, whether a name
// needs long-name entries, and the packed date and time words.
#pragma once

#include <cstdint>
#include <string>

#include "boot/disk_image.h"

// "NAME.EXT" of an entry's 11 name bytes, trailing blanks dropped.
std::string UnpackShortName(const uint8_t* entry);
// The 11-byte field of "NAME.EXT", upper-cased and blank-padded; a first
// byte E5h is stored as 05h.
void PackShortName(const std::string& text, uint8_t* field);
uint8_t LongNameChecksum(const uint8_t* entry);
// UTF-16 code units of a UTF-8 name: long-name slots are counted in them.
size_t Utf16Length(const std::string& name);
// Whether the name cannot be stored as its own 8.3 name: lower case, a part
// too long, or a character that short names do not carry.
bool NeedsLongName(const std::string& name);
// 1 + one per 13 UTF-16 units when a long name is needed, else 1.
uint32_t SlotsForName(const std::string& name);
// The 8.3 form of a name's characters: blanks kept, anything outside the
// short-name set becomes '_'.
std::string ShortNameChars(const std::string& text);

void FatTimeToDiskTime(uint16_t date, uint16_t time, DiskTime* out);
// Leaves both words alone for years before 1980 or after 2107.
void DiskTimeToFatTime(const DiskTime& in, uint16_t* time, uint16_t* date);
