// An ISO 9660 image (no Rock Ridge, no Joliet) made by xorriso whose names
// are then patched into hostile ones: the file AXB.TXT becomes "A/B.TXT" and
// the folder PPPPP (holding Q.TXT) becomes "../..".
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/fixtures.h"

namespace documenttest {

inline void PatchAll(std::string& bytes, const std::string& from, const std::string& to) {
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
        bytes.replace(at, to.size(), to);
}

inline std::filesystem::path MakeHostileNamesImage(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    const fs::path src = dir / "hostile-src";
    fs::create_directories(src / "PPPPP");
    testsupport::WriteTextFile(src / "AXB.TXT", "slash\n");
    testsupport::WriteTextFile(src / "PPPPP" / "Q.TXT", "climb\n");
    const fs::path image = dir / "hostile.iso";
    const auto made = testsupport::RunCommand("xorriso -as mkisofs -quiet -V HOSTILE -o " +
                                              testsupport::ShellQuote(image.string()) + " " +
                                              testsupport::ShellQuote(src.string()) + " 2>&1");
    if (made.status != 0) ADD_FAILURE() << "xorriso failed: " << made.output;
    const std::vector<uint8_t> raw = testsupport::ReadFileBytes(image);
    std::string bytes(raw.begin(), raw.end());
    PatchAll(bytes, "AXB.TXT", "A/B.TXT");
    PatchAll(bytes, "PPPPP", "../..");
    testsupport::WriteFileBytes(image, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return image;
}

}  // namespace documenttest
