// Image fixtures for the container tests: a real ISO made by xorriso, and raw
// CD framings of it built here sector by sector.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class CorvinFile;

namespace imagetest {

// An ISO 9660/Joliet/Rock Ridge image of a small folder tree, made by xorriso
// into dir. Empty path when the tool failed (the test has failed then).
std::filesystem::path MakeIso(const std::filesystem::path& dir, const std::string& name = "real.iso");

// Every 2048-byte sector of iso framed as a raw 2352-byte sector of the given
// mode (1, or 2 for Mode 2 Form 1) with sync, header from 00:02:00, and EDC/ECC.
std::vector<uint8_t> FrameRaw(const std::vector<uint8_t>& iso, int mode);

// Everything the image file delivers from position 0 on, read in pieces of
// the given size until a read comes back empty.
std::vector<uint8_t> ReadAll(CorvinFile& file, uint32_t piece = 65536);

int SeekTo(CorvinFile& file, int64_t offset, int origin = 0);

}  // namespace imagetest
