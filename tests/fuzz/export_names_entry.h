// Shared by the libFuzzer target and its replay test: arbitrary bytes read as
// a UTF-16 name or "\"-separated tree path, made safe, its folders given
// places and its file created under a target folder. Every part must be one
// real component a host folder entry holds, and what is created must lie
// under the target.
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
    const std::vector<std::string> parts = SafeExportPath(name);
    bool ok = true;
    for (const std::string& part : parts) ok = SafeComponent(part) && ok;
    ok = SafeComponent(SafeExportName(name)) && ok;
    if (parts.empty()) return ok;
    const std::string file = parts.back();
    const std::vector<std::u16string> sources = TreePathParts(name);
    TFolderFd base;
    if (OpenBaseFolder(target.string(), base) != 0) return false;
    const std::string prefix = std::filesystem::canonical(target).string() + "/";
    const auto inside = [&](const std::string& made) {
        char real[PATH_MAX];
        return realpath((target.string() + "/" + made).c_str(), real) != nullptr &&
               std::string(real).compare(0, prefix.size(), prefix) == 0;
    };
    // The folders of the path are given places as a walk gives them, and the
    // path is walked twice over, as by two source folders of the same names:
    // the second ones are numbered beside the first, and a place found again
    // by its path leads to the folder it was given.
    TExportPlaces places;
    for (int walk = 0; walk < 2; ++walk) {
        int32_t place = TExportPlaces::kBase;
        TFolderFd folder(dup(base.Get()));
        std::string shown;
        bool made = true;
        for (size_t i = 0; made && i + 1 < sources.size(); ++i) {
            TFolderFd next;
            std::string used;
            made = places.Give(place, sources[i], {}, true, folder, place, next, used) == 0;
            if (!made) break;
            ok = SafeComponent(used) && places.Known(TExportPlaces::kBase, sources[0]) >= 0 && ok;
            shown += used + "/";
            folder = std::move(next);
        }
        if (!made) continue;
        std::string again;
        for (const std::string& part : places.Parts(place)) again += part + "/";
        ok = again == shown && (shown.empty() || inside(shown)) && ok;
        int fd = -1;
        std::string created;
        // Made twice, so the second is numbered.
        for (int copy = 0; copy < 2 && CreateExportFile(folder, file, fd, created) == 0; ++copy) {
            close(fd);
            ok = SafeComponent(created) && inside(shown + created) && ok;
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(target)) std::filesystem::remove_all(entry);
    return ok;
}

}  // namespace fuzzentry
