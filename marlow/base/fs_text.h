// Names and paths as every reader hands them on: the one place where a name
// read from a volume becomes the name of a record.
#pragma once

#include <string>
#include <string_view>

#include "marlow/base/file_record.h"

// On-disk name bytes decoded as UTF-8; each byte that does not start a
// well-formed sequence is taken as one Latin-1 character.
std::u16string DecodeVolumeName(std::string_view bytes);

// A record name from a decoded name: one safe path component (no '\', '/',
// NUL or other character a host name may not hold), never empty, cut to what
// the name field holds without splitting a surrogate pair. Ill-formed UTF-16
// (an unpaired surrogate) becomes U+FFFD first.
std::u16string MakeRecordName(std::u16string_view name);

// Puts a record name into the field, zero-terminated.
void SetRecordName(TFileRecord& record, std::u16string_view name);

// The name field up to its terminator.
std::u16string RecordName(const TFileRecord& record);
// The same text, not copied.
std::u16string_view RecordNameView(const TFileRecord& record);

// A folder path as the trees look it up: with a "\" at its end.
std::u16string WithTrailingBackslash(std::u16string_view path);

// "." or "..": the records of dot entries, never exported.
bool IsDotEntry(const TFileRecord& record);

// Clears the record and sets its identities (readers pass -1, -1 for none).
void InitFileRecord(TFileRecord& record, int64_t id, int64_t parentId);

// Case-insensitive comparison of whole names, and of a prefix.
bool SameTextNoCase(std::u16string_view a, std::u16string_view b);
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix);
