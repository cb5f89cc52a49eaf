#include "imagemodel/safe_name.h"

std::string MakeHostFileName(std::string_view name) {
    if (name.empty()) return "_";
    if (name == "." || name == "..") return "_" + std::string(name);
    std::string safe(name);
    for (char& c : safe)
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    return safe;
}
