// File names and paths on the host. Paths are Linux paths: "/" is the
// delimiter and there are no drive letters. Names read from a volume become
// host names only through SanitizeFileNameW.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Allowed characters of names (built once, on first use).
bool FileNameCharA(uint8_t c);
bool FileNameCharW(char16_t c);
bool PrintableCharW(char16_t c);

std::u16string JoinPathW(std::u16string_view folder, std::u16string_view name);
std::u16string JoinPath3W(std::u16string_view folder, std::u16string_view name1, std::u16string_view name2);
std::u16string IncludeTrailingBackslashW(std::u16string_view text);
std::u16string ExcludeTrailingBackslashW(std::u16string_view text);
// Character i (from 1) exists and is the delimiter.
bool IsPathDelimiterW(std::u16string_view text, size_t i);
// Position (from 1) of the last character that is one of the delimiters; 0 when none.
size_t LastDelimiterW(std::u16string_view delimiters, std::u16string_view text);
std::u16string ExtractFilePathW(std::u16string_view path);
std::u16string ExtractFileDirW(std::u16string_view path);
// "//server/share" of a network path; empty otherwise.
std::u16string ExtractFileDriveW(std::u16string_view path);
std::u16string ExtractFileNameW(std::u16string_view path);
std::u16string ExtractFileExtW(std::u16string_view path);
std::u16string ChangeFileExtW(std::u16string_view name, std::u16string_view ext);
bool FileExistsW(std::u16string_view path);
bool DirectoryExistsW(std::u16string_view path);
// Creates the folder and its missing parents; false for an empty path or a failure.
bool ForceDirectoriesW(std::u16string_view path);

// Every character not allowed becomes "_"; in name mode (pathMode false) so do
// "/" and "\", so the result is one path component. SanitizeFileNameW answers
// the position after the last character examined.
std::string SanitizeFileName(std::string_view name, bool pathMode);
size_t SanitizeFileNameW(std::u16string& name, bool pathMode);
std::u16string SanitizedFileNameW(std::u16string_view name, bool pathMode);
// A name that names nothing yet: the path itself, or "stem[n].ext".
std::u16string MakeUniqueFileNameW(std::u16string_view path);
bool IsDotName(std::u16string_view name);
