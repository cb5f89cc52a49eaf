// Sound files for the audio tests, made by sox and lame once per build tree
// (every test process asks for the same few); callers get their own copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mediatest {

// Runs command with $OUT standing for the file to make, keeps the result as
// name and copies it into folder; empty (and a test failure) when the tool
// is missing or fails.
std::filesystem::path MakeSoundClip(const std::filesystem::path& folder, const std::string& name,
                                    const std::string& tool, const std::string& command);

// A CD-audio WAV of the given seconds (a sine sweep, so that misplaced
// samples show).
std::filesystem::path CdWave(const std::filesystem::path& folder, const std::string& name, double seconds);

// A 6-second CD-rate MP3 (lame -b 192) with noiseBytes of noise spliced in
// between two of its frames a quarter of the way in, as a broken download
// has; empty (and a test failure) when lame fails.
std::filesystem::path DamagedMp3(const std::filesystem::path& folder, const std::string& name,
                                 size_t noiseBytes = 3000);

// The 6-second MP3 of DamagedMp3, whole, with tail appended after its last
// frame and, when id3v1 is set, a 128-byte ID3v1 tag after that.
std::filesystem::path Mp3WithTail(const std::filesystem::path& folder, const std::string& name,
                                  const std::string& tail, bool id3v1);
// A Lyrics3 v2 tag holding about lyricBytes of lyrics.
std::string Lyrics3Tag(size_t lyricBytes);

// The 16-bit samples that `mpg123 -w` decodes from an MP3 file (with
// stereo, a mono file's channel on both sides).
std::vector<uint8_t> Mpg123Samples(const std::filesystem::path& folder, const std::filesystem::path& mp3,
                                   bool stereo = false);

// The data chunk of a plain 44-byte-header WAV file.
std::vector<uint8_t> WaveData(const std::filesystem::path& wav);

}  // namespace mediatest
