// The ".m3u" playlists the audio page adds tracks from: one path a line,
// blank lines and '#' comments skipped, each line trimmed of blanks and
// control characters. A relative path is taken from the playlist's folder,
// not from wherever the program happens to run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Longer lines and larger playlists are refused rather than cut.
inline constexpr size_t kMaxPlaylistLineBytes = 4096;
inline constexpr size_t kMaxPlaylistBytes = 1024 * 1024;

enum class PlaylistResult { kOk, kCannotOpen, kTooLarge };

// The paths text lists, relative ones joined to folder (kept as they are
// when folder is empty).
PlaylistResult ParsePlaylist(std::string_view text, const std::string& folder, std::vector<std::string>& paths);
// Reads and parses the playlist file at path.
PlaylistResult ReadPlaylist(const std::string& path, std::vector<std::string>& paths);
