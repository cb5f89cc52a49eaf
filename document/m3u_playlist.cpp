/*
 * Turns playlist text into a list of paths. ReadPlaylist loads the file with a bounded read and
 * hands it, with the file's folder, to ParsePlaylist. Both empty the list first, and a refused
 * playlist leaves it empty; whether the listed files exist is not checked.
 */
#include "document/m3u_playlist.h"

#include <filesystem>
#include <fstream>

namespace {

// Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 letters
// would be trimmed as blanks.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; }

std::string_view Trim(std::string_view line) {
    while (!line.empty() && IsBlankOrControl(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsBlankOrControl(line.back())) line.remove_suffix(1);
    return line;
}

}  // namespace

PlaylistResult ParsePlaylist(std::string_view text, const std::string& folder, std::vector<std::string>& paths) {
    paths.clear();
    if (text.size() > kMaxPlaylistBytes) return PlaylistResult::kTooLarge;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The raw line is measured, so blanks, a trailing '\r' and comments count too.
        if (raw.size() > kMaxPlaylistLineBytes) {
            paths.clear();
            return PlaylistResult::kTooLarge;
        }
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#') continue;
        std::filesystem::path entry{std::string(line)};
        if (entry.is_relative() && !folder.empty()) entry = std::filesystem::path(folder) / entry;
        paths.push_back(entry.string());
    }
    return PlaylistResult::kOk;
}

PlaylistResult ReadPlaylist(const std::string& path, std::vector<std::string>& paths) {
    paths.clear();
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return PlaylistResult::kCannotOpen;
    std::ifstream in(path, std::ios::binary);
    if (!in) return PlaylistResult::kCannotOpen;
    // One byte past the limit tells a playlist that is too large.
    std::string text(kMaxPlaylistBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Reaching the end early sets eof and fail but not bad, so a short file passes here.
    if (in.bad()) return PlaylistResult::kCannotOpen;
    text.resize(static_cast<size_t>(in.gcount()));
    return ParsePlaylist(text, std::filesystem::path(path).parent_path().string(), paths);
}
