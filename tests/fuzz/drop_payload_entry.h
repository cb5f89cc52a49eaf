// The function the drop-payload fuzz target calls on each input, kept in a
// header so the ordinary test suite replays it too: the bytes as a file-list
// block, a process id and a uri-list, and every path they name through the
// work-folder hand-over check (under a base that holds nothing of ours).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ui/main/drop_payload.h"

namespace fuzzentry {

inline bool DropPayloadEntry(std::span<const uint8_t> data) {
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    const std::string base = "/nonexistent-quarnell-base";
    if (auto paths = DecodeFileList(bytes)) {
        // What decodes encodes back to the same list bytes (the header's drop
        // point and flags are not kept).
        if (EncodeFileList(std::nullopt, *paths).substr(kDropBlockHeader) != bytes.substr(kDropBlockHeader))
            return false;
        for (const std::string& path : *paths)
            if (IsAdoptableWorkFolder(path, base)) return false;
    }
    if (auto pid = DecodeProcessId(bytes); pid && EncodeProcessId(*pid) != bytes) return false;
    for (const std::string& path : DecodeUriList(bytes)) {
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
        if (DecodeUriList(EncodeUriList({path})) != std::vector<std::string>{path}) return false;
        if (IsAdoptableWorkFolder(path, base)) return false;
    }
    return true;
}

}  // namespace fuzzentry
