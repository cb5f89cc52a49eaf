// What the conversion tests share: a small ISO made by a real tool, audio
// samples, sheet times, and bchunk's reading of a BIN/CUE pair.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace convertfixtures {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunCommand;
using testsupport::WriteFileBytes;
using testsupport::WriteTextFile;

inline constexpr size_t kRawSector = 2352;

inline std::string Q(const fs::path& p) { return testsupport::ShellQuote(p.string()); }

inline std::string ReadText(const fs::path& p) {
    const auto bytes = ReadFileBytes(p);
    return std::string(bytes.begin(), bytes.end());
}

// A small tree made into an ISO by the named tool.
inline std::vector<uint8_t> MakeIso(const fs::path& dir, const std::string& maker) {
    fs::create_directories(dir / "tree/sub");
    WriteTextFile(dir / "tree/readme.txt", "converted\n");
    std::vector<uint8_t> data(300000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + i / 251);
    WriteFileBytes(dir / "tree/sub/a.dat", data);
    const std::string prefix = maker == "xorriso" ? "xorriso -as mkisofs" : "genisoimage";
    const auto made = RunCommand(prefix + " -R -J -quiet -o " + Q(dir / "src.iso") + " " + Q(dir / "tree") + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return ReadFileBytes(dir / "src.iso");
}

// Audio samples that never look like a data sector's sync.
inline std::vector<uint8_t> AudioBytes(size_t sectors) {
    std::vector<uint8_t> audio(sectors * kRawSector);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 7 + 3);
    return audio;
}

inline std::string CueMsf(uint32_t frames) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
    return text;
}

inline bool StartsWith(const std::vector<uint8_t>& whole, const std::vector<uint8_t>& prefix) {
    return whole.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// bchunk's first track as an ISO.
inline std::vector<uint8_t> BchunkIso(const fs::path& bin, const fs::path& cue, const fs::path& base) {
    const auto r = RunCommand("bchunk " + Q(bin) + " " + Q(cue) + " " + Q(base) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    return ReadFileBytes(base.string() + "01.iso");
}

}  // namespace convertfixtures
