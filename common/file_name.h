// Pieces of file names.
#pragma once

#include <cstring>

// The text after the last '.' of a name; empty when there is none.
inline const char* ExtensionOf(const char* name) {
    const char* dot = std::strrchr(name, '.');
    return dot ? dot + 1 : "";
}
