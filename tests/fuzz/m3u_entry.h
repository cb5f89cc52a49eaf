// The entry the playlist fuzz target calls on each input, kept in a header so
// the ordinary suite replays it: the parse must refuse exactly the inputs
// over its limits, and every path it gives is a trimmed, non-empty line
// joined to the playlist's folder when relative.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/m3u_playlist.h"

namespace fuzzentry {

inline bool M3uEntry(std::span<const uint8_t> input) {
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    const std::string folder = "/lists";
    std::vector<std::string> paths;
    const PlaylistResult result = ParsePlaylist(text, folder, paths);
    size_t longest = 0, lines = 0;
    for (size_t start = 0; start <= text.size(); ++lines) {
        const size_t end = std::min(text.find('\n', start), text.size());
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    const bool tooLarge = text.size() > kMaxPlaylistBytes || longest > kMaxPlaylistLineBytes;
    if (tooLarge) return result == PlaylistResult::kTooLarge && paths.empty();
    if (result != PlaylistResult::kOk || paths.size() > lines) return false;
    for (const std::string& path : paths) {
        const auto last = static_cast<unsigned char>(path.empty() ? 0 : path.back());
        if (last <= ' ' || last == 0x7F || path.front() != '/') return false;
    }
    return true;
}

}  // namespace fuzzentry
