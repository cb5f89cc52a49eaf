// Desktop entries of our programs as the user's desktop reads them: the
// shipped entry names its program bare ("Exec=marlow %f"); the installed one
// starts the running program by its own path.
#pragma once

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

}  // namespace platform
