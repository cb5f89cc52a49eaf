// The one way a name read from an image (ISO 9660, Joliet, Rock Ridge, UDF,
// HFS, Xbox ...) becomes a host file or folder name: a single path component
// that always stays inside the folder it is created in.
#pragma once

#include <string>
#include <string_view>

// A copy of `name` in which every '/', '\' and NUL byte becomes '_'; an empty
// name becomes "_", and "." and ".." become "_." and "_..", so the result can
// never name the folder itself, its parent, or a path below it.
std::string MakeHostFileName(std::string_view name);
