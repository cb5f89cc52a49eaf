// Shared by the libFuzzer target and its replay test: arbitrary bytes read as
// a UTF-16 name or "\"-separated tree path, made safe and created under a
// target folder. Every part must be one real component a host folder entry
// holds, and what is created must lie under the target.
#pragma once

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <unistd.h>

#include "marlow/devices/export_paths.h"

namespace fuzzentry {

inline bool SafeComponent(const std::string& part) {
    return !part.empty() && part.size() <= 255 && part != "." && part != ".." &&
           part.find('/') == std::string::npos && part.find('\0') == std::string::npos;
}

// `target` is an existing, empty folder; it is emptied again afterwards.
inline bool ExportNamesEntry(std::span<const uint8_t> data, const std::filesystem::path& target) {
    std::u16string name;
    for (size_t i = 0; i + 1 < data.size(); i += 2) name.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    std::vector<std::string> parts = SafeExportPath(name);
    bool ok = true;
    for (const std::string& part : parts) ok = SafeComponent(part) && ok;
    ok = SafeComponent(SafeExportName(name)) && ok;
    if (parts.empty()) return ok;
    const std::string file = parts.back();
    parts.pop_back();
    TFolderFd base;
    TFolderFd folder;
    std::string shown;
    if (OpenBaseFolder(target.string(), base) != 0) return false;
    if (OpenExportFolder(base, parts, folder, shown) == 0) {
        int fd = -1;
        std::string created;
        // Made twice, so the second is numbered.
        for (int copy = 0; copy < 2 && CreateExportFile(folder, file, fd, created) == 0; ++copy) {
            close(fd);
            ok = SafeComponent(created) && ok;
            char real[PATH_MAX];
            const std::string made = target.string() + "/" + shown + created;
            ok = realpath(made.c_str(), real) != nullptr && ok;
            const std::string prefix = std::filesystem::canonical(target).string() + "/";
            ok = std::string(real).compare(0, prefix.size(), prefix) == 0 && ok;
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(target)) std::filesystem::remove_all(entry);
    return ok;
}

}  // namespace fuzzentry
