// Desktop entries of our programs as the user's desktop reads them: the
// shipped entry names its program bare ("Exec=marlow %f"); the installed one
// starts the running program by its own path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// A program path as the first word of a desktop entry's Exec value: quoted
// by the Exec rules when it holds a reserved character (specials escaped
// inside the quotes), '%' doubled, and then escaped as any string value of
// the file is (backslash, and line breaks and tabs as \n, \t, \r).
std::string DesktopExecProgram(std::string_view path);

// The shipped entry with every Exec line that starts the bare program
// starting the one at path instead; other lines as they are.
std::string DesktopEntryForProgram(std::string_view shipped, std::string_view program, std::string_view path);

// Longest entry DesktopEntryProgram reads; a longer one is nobody's entry
// of ours.
inline constexpr size_t kMaxDesktopEntryBytes = 64 * 1024;

// The program the [Desktop Entry] group's Exec line starts: its first word
// with the file's string escapes, then the Exec quoting and "%%" undone.
// Empty when the group has no Exec line, the word is malformed (an open
// quote) or the entry is longer than kMaxDesktopEntryBytes.
std::string DesktopEntryProgram(std::string_view entry);

}  // namespace platform
