// VIDEO_TS folders for the DVD-Video tests: ffmpeg's PAL DVD clip authored
// by dvdauthor into one title set or two.
#pragma once

#include <filesystem>

namespace mediatest {

// The VIDEO_TS folder of a disc with titleSets title sets (each the same
// clip), made under folder; empty (and a test failure) when a tool fails.
std::filesystem::path AuthorVideoTs(const std::filesystem::path& folder, int titleSets);

}  // namespace mediatest
