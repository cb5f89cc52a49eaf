// VIDEO_TS folders for the DVD-Video tests: ffmpeg's PAL DVD clip authored
// by dvdauthor into one title set or two.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace mediatest {

// The VIDEO_TS folder of a disc with titleSets title sets (each the same
// clip), made under folder; with menus, the manager and every set get a
// menu of the clip too. Empty (and a test failure) when a tool fails.
std::filesystem::path AuthorVideoTs(const std::filesystem::path& folder, int titleSets, bool menus = false);

// genisoimage's DVD-Video image of the disc whose VIDEO_TS folder is given
// (an AUDIO_TS folder is added beside it, as players expect one); options
// go to genisoimage too. Empty (and a test failure) when it fails.
std::filesystem::path GenisoimageDvdVideo(const std::filesystem::path& videoTs, const std::filesystem::path& image,
                                          const std::string& options = "");

// A disc of one title set, authored under folder and laid out by
// genisoimage as image; empty (and a test failure) when a tool fails.
std::filesystem::path AuthoredDvdImage(const std::filesystem::path& folder, const std::filesystem::path& image);

// The files of an image's /VIDEO_TS as isoinfo lists them: the name as
// listed (a version such as ";1" kept) and the file's first sector.
std::map<std::string, uint32_t> IsoinfoVideoTs(const std::filesystem::path& image);

// Expects every title set's IFO, menu VOB and first title VOB of the image
// at the sectors that the video manager's IFO and the set's own IFO name,
// and each BUP as its set's last sectors, reading the IFOs from the image
// at the sectors isoinfo lists. A file looked up by name is found with or
// without a version.
void ExpectFilesWhereIfosSay(const std::filesystem::path& image, int titleSets);

// The title lines lsdvd prints for a disc image or a VIDEO_TS folder's parent.
std::vector<std::string> LsdvdTitles(const std::filesystem::path& source);

}  // namespace mediatest
